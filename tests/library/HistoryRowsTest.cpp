// The cards of the casting-history page: title, badge, time and spoken text
// of saved and unsaved entries.
#include "engine/ChartEngine.h"
#include "chartview/BrowserRole.h"
#include "library/HistoryRows.h"
#include "support/TestRegistry.h"

#include <QDateTime>
#include <QJsonArray>
#include <QListWidgetItem>
#include <QTest>

// One data-driven test. Each row of cards_data gives a question, a case id and a folder id;
// cards() wraps them, with one fixed chart and one fixed time, into a history entry, lets
// fillHistoryItem fill a list item and compares its text, roles and tooltip with the row's
// expectations.
class HistoryRowsTest : public QObject {
    Q_OBJECT

private slots:
    void cards_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("caseId");
        QTest::addColumn<QString>("caseFolder");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("spokenStart");
        QTest::addColumn<QString>("spokenEnd");
        // The tab in the question comes out as a space, in the title and in the spoken text. An
        // empty spokenEnd means that the spoken text must end with the time.
        QTest::newRow("unsaved with question") << "问\t考试" << "" << "" << "问 考试" << "" << "问 考试，" << "";
        QTest::newRow("saved into a known folder") << "问" << "c" << "f1" << "问" << "事业" << "已保存，问，"
                                                  << "，事业";
        // The id "gone" is not in the folder map that cards() passes, so the badge falls back to
        // the plain saved mark and no folder name closes the spoken text.
        QTest::newRow("saved into a folder that is gone") << "问" << "c" << "gone" << "问" << "已保存"
                                                         << "已保存，问，" << "";
        // HEXAGRAMS is a placeholder: the names come from the engine at run time, so cards() puts
        // them in. In the other rows the replacement finds nothing.
        QTest::newRow("no question: the hexagrams are the title") << "" << "" << "" << "HEXAGRAMS" << "" << "HEXAGRAMS"
                                                                  << "";
    }

    void cards()
    {
        QFETCH(QString, question);
        QFETCH(QString, caseId);
        QFETCH(QString, caseFolder);
        QFETCH(QString, title);
        QFETCH(QString, badge);
        QFETCH(QString, spokenStart);
        QFETCH(QString, spokenEnd);
        const QJsonObject snapshot = engine::computeChart(QJsonObject{
                {QStringLiteral("time"), QStringLiteral("2024-01-01T12:00:00")},
                {QStringLiteral("lines"), QJsonArray{7, 8, 9, 7, 6, 7}}});
        const QString primary = snapshot[QStringLiteral("primaryHexagram")][QStringLiteral("name")].toString();
        const QString changed = snapshot[QStringLiteral("changedHexagram")][QStringLiteral("name")].toString();
        const QJsonObject row{{QStringLiteral("question"), question}, {QStringLiteral("snapshot"), snapshot},
                {QStringLiteral("historyId"), QStringLiteral("h")},
                {QStringLiteral("historyTime"), QStringLiteral("2026-03-05T01:02:03.456Z")},
                {QStringLiteral("caseId"), caseId}, {QStringLiteral("caseFolder"), caseFolder}};
        QListWidgetItem item;
        fillHistoryItem(&item, row, {{QStringLiteral("f1"), QStringLiteral("事业")}});
        // The title joins the two names with an arrow, the spoken text with a word, and the arrow
        // is checked to be absent from speech below.
        title.replace(QStringLiteral("HEXAGRAMS"), primary + QStringLiteral(" → ") + changed);
        spokenStart.replace(QStringLiteral("HEXAGRAMS"), primary + QStringLiteral("变") + changed);
        QCOMPARE(item.text(), title);
        QCOMPARE(item.data(BrowserRole::BadgeRole).toString(), badge);
        QCOMPARE(item.data(BrowserRole::IdRole).toJsonObject(), row);
        // Without a question the hexagrams already stand in the title, so the summary must be
        // empty, and only then.
        QCOMPARE(item.data(BrowserRole::SummaryRole).toString().isEmpty(), question.isEmpty());
        // The expected time goes through the local zone, so the test holds wherever it runs: at
        // UTC+8 the stored 01:02 reads 09:02.
        const QString time = QDateTime::fromString(QStringLiteral("2026-03-05T01:02:03.456Z"), Qt::ISODateWithMs)
                                     .toLocalTime()
                                     .toString(QStringLiteral("yyyy年M月d日 HH:mm"));
        QCOMPARE(item.data(BrowserRole::DateRole).toString(), time);
        const QString spoken = item.data(Qt::AccessibleTextRole).toString();
        QVERIFY2(spoken.startsWith(spokenStart) && spoken.endsWith(spokenEnd.isEmpty() ? time : spokenEnd),
                qPrintable(spoken));
        QVERIFY(spoken.contains(time));
        QVERIFY(!spoken.contains(QStringLiteral("、")) && !spoken.contains(QStringLiteral("→")));
        QCOMPARE(item.toolTip(), spoken);
    }
};

SHIYUAN_TEST(HistoryRowsTest)

#include "HistoryRowsTest.moc"
