#include "casting/HistoryDetail.h"
#include "chartview/WindowHold.h"
#include "engine/ChartEngine.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QJsonArray>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <memory>

using namespace shiyuan::test;

namespace {

struct HistoryFixture {
    HistoryFixture()
    {
        store = std::make_unique<Store>(folder.path(), nullptr, QByteArray());
        const QJsonObject snapshot = engine::computeChart(
                QJsonObject{{"time", "2024-01-01T12:00:00"}, {"lines", QJsonArray{7, 8, 9, 6, 7, 8}}});
        first = store->appendHistory(QJsonObject{{"question", "问一"}, {"judgment", ""}, {"source", "manual"},
                {"snapshot", snapshot}});
        second = store->appendHistory(QJsonObject{{"question", ""}, {"judgment", "旧断"}, {"source", "manual"},
                {"snapshot", snapshot}});
        detail = std::make_unique<HistoryDetail>(*store, nullptr);
        detail->resize(900, 600);
        detail->show();
    }
    ~HistoryFixture() { detail.reset(); }

    QJsonObject entry(const QString& id)
    {
        for (const QJsonValue& value : store->history()) {
            if (value.toObject().value("historyId").toString() == id) {
                return value.toObject();
            }
        }
        return {};
    }
    QTextEdit* editor() const { return findNamed<QTextEdit>(detail.get(), QStringLiteral("historyJudgment")); }
    QLabel* state() const { return findNamed<QLabel>(detail.get(), QStringLiteral("historySaveState")); }

    QTemporaryDir folder;
    std::unique_ptr<Store> store;
    QString first;
    QString second;
    std::unique_ptr<HistoryDetail> detail;
};

} // namespace

class HistoryDetailTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { store::registerWorkspaceDrivers(); }
    void cleanup() { closeAllWindows(); }

    // Typing is written after the pause; a change from elsewhere shows
    // without marking the editor dirty.
    void judgmentIsWrittenBack()
    {
        HistoryFixture fixture;
        QVERIFY(fixture.detail->setHistory(fixture.entry(fixture.first)));
        QCOMPARE(findNamed<QLabel>(fixture.detail.get(), "historyQuestion")->accessibleName(),
                QStringLiteral("所问何事，问一"));
        fixture.editor()->setPlainText(QStringLiteral("新断"));
        QTRY_COMPARE(fixture.entry(fixture.first).value("judgment").toString(), QStringLiteral("新断"));
        QVERIFY(fixture.detail->saveJudgment(true));

        fixture.store->updateHistoryText(fixture.first, QJsonObject{{"judgment", "同步来的断语"}});
        QCOMPARE(fixture.editor()->toPlainText(), QStringLiteral("同步来的断语"));
        QTest::qWait(800);
        QCOMPARE(fixture.entry(fixture.first).value("judgment").toString(), QStringLiteral("同步来的断语"));

        // An entry without a question hides the question label.
        QVERIFY(fixture.detail->setHistory(fixture.entry(fixture.second)));
        QVERIFY(findNamed<QLabel>(fixture.detail.get(), "historyQuestion")->isHidden());
        QCOMPARE(fixture.editor()->toPlainText(), QStringLiteral("旧断"));
    }

    // A save that falls due while an import or a long read holds the program (an import's
    // writes share one transaction) waits for the hold's end, then writes.
    void aSaveDueDuringAHoldWaitsForIt()
    {
        HistoryFixture fixture;
        QVERIFY(fixture.detail->setHistory(fixture.entry(fixture.first)));
        {
            const WindowHold hold;
            fixture.editor()->setPlainText(QStringLiteral("等待中的断语"));
            QTest::qWait(2300);
            QCOMPARE(fixture.entry(fixture.first).value("judgment").toString(), QString());
        }
        QTRY_COMPARE(fixture.entry(fixture.first).value("judgment").toString(), QStringLiteral("等待中的断语"));
    }

    // A judgment the store refuses stays in the editor; switching entries is
    // refused with a warning, and the next good save clears the notice.
    void refusedJudgmentStays()
    {
        HistoryFixture fixture;
        QVERIFY(fixture.detail->setHistory(fixture.entry(fixture.first)));
        const QString tooLong(10001, QChar(0x65ad));
        fixture.editor()->setPlainText(tooLong);
        QTRY_VERIFY(fixture.state()->isVisibleTo(fixture.detail.get()));
        QCOMPARE(fixture.state()->text(), QStringLiteral("断语保存失败，内容仍保留在编辑框中"));
        {
            MessageBoxCatcher boxes;
            QVERIFY(!fixture.detail->setHistory(fixture.entry(fixture.second)));
            QCOMPARE(boxes.seen().size(), std::size_t(1));
            QCOMPARE(boxes.seen().front().title, QStringLiteral("断语保存失败"));
        }
        QCOMPARE(fixture.detail->shownEntry().value("historyId").toString(), fixture.first);
        QCOMPARE(fixture.editor()->toPlainText(), tooLong);
        QCOMPARE(fixture.entry(fixture.first).value("judgment").toString(), QString());

        fixture.editor()->setPlainText(QStringLiteral("短断"));
        QVERIFY(fixture.detail->saveJudgment(true));
        QVERIFY(fixture.state()->isHidden());
        QVERIFY(fixture.detail->setHistory(fixture.entry(fixture.second)));
    }
};

SHIYUAN_TEST(HistoryDetailTest)
#include "HistoryDetailTest.moc"
