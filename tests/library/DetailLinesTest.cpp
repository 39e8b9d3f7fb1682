// Detail roles that carry their own line breaks (the statistics rows put the
// folder line under the date) are laid out line by line on rows and cards.
#include "chartview/BrowserRole.h"
#include "chartview/BrowserRows.h"
#include "support/TestRegistry.h"

#include <QStandardItemModel>
#include <QTest>

class DetailLinesTest : public QObject {
    Q_OBJECT

private slots:
    void explicitBreaksStartNewLines_data()
    {
        QTest::addColumn<bool>("cards");
        QTest::newRow("rows") << false;
        QTest::newRow("cards") << true;
    }

    void explicitBreaksStartNewLines()
    {
        QFETCH(bool, cards);
        QStandardItemModel model;
        auto* item = new QStandardItem;
        item->setData(QStringLiteral("2026年12月13日 08:15\n分类：事业，卦例组：跳槽"), BrowserRole::DateRole);
        model.appendRow(item);
        const QStringList lines = detailLines(model.index(0, 0), BrowserRole::DateRole, QFont(), 2000, cards);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1], QStringLiteral("分类：事业，卦例组：跳槽"));
        for (const QString& line : lines) {
            QVERIFY(!line.contains(QLatin1Char('\n')));
        }
    }
};

SHIYUAN_TEST(DetailLinesTest)

#include "DetailLinesTest.moc"
