/*
 * Checks two decisions about chart snapshots: whether a full snapshot is complete, and whether a
 * stored one can be shown. Both tests work alike: a data row holds a function that alters one
 * thing in a good snapshot, and the test applies it and compares the verdict. The first starts
 * from the full form, the second from the compact form that the codec produces, which has to be
 * expanded before it can be judged.
 */
#include "StoreFixtures.h"
#include "engine/SnapshotCodec.h"
#include "store/SnapshotCheck.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QTest>

#include <functional>

using namespace fixtures;

using Change = std::function<void(QJsonObject&)>;
// Lets a function travel as a test column; addColumn and QFETCH need the type to be known to Qt's
// metatype system.
Q_DECLARE_METATYPE(Change)

namespace {

// Changes one key of one line. The index counts from the bottom starting at 0 and must name an
// existing line, since replace() does not append.
void setLine(QJsonObject& snapshot, int index, const QString& key, const QJsonValue& value)
{
    // Qt's JSON types are values, so these are copies. The line has to go back into the array and
    // the array into the snapshot, or the edit is lost.
    QJsonArray lines = snapshot.value("linesBottomUp").toArray();
    QJsonObject line = lines.at(index).toObject();
    line.insert(key, value);
    lines.replace(index, line);
    snapshot.insert("linesBottomUp", lines);
}

} // namespace

class SnapshotCheckTest : public QObject {
    Q_OBJECT

private slots:
    // Apart from the first two rows, each change breaks one rule, so a failing row points to the
    // check concerned.
    void completeness_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("complete");
        QTest::newRow("complete") << Change([](QJsonObject&) {}) << true;
        // A changed hexagram is accepted with nothing but its six-digit code; the row with a
        // five-digit code is refused.
        QTest::newRow("changed hexagram object")
                << Change([](QJsonObject& s) { s.insert("changedHexagram", QJsonObject{{"codeBottomUp", "111111"}}); })
                << true;
        QTest::newRow("version 6") << Change([](QJsonObject& s) { s.insert("resultSchemaVersion", 6); }) << false;
        // The version has to be a JSON number; the same digit as text does not count.
        QTest::newRow("version as text") << Change([](QJsonObject& s) { s.insert("resultSchemaVersion", "5"); }) << false;
        // The key itself is required, so removing it makes the snapshot incomplete.
        QTest::newRow("no changed hexagram key") << Change([](QJsonObject& s) { s.remove("changedHexagram"); }) << false;
        QTest::newRow("bad changed code")
                << Change([](QJsonObject& s) { s.insert("changedHexagram", QJsonObject{{"codeBottomUp", "11111"}}); })
                << false;
        QTest::newRow("bad primary element") << Change([](QJsonObject& s) {
            s.insert("primaryHexagram", QJsonObject{{"codeBottomUp", "101010"}, {"palaceElement", "Fire"}});
        }) << false;
        QTest::newRow("five lines") << Change([](QJsonObject& s) {
            QJsonArray lines = s.value("linesBottomUp").toArray();
            lines.removeLast();
            s.insert("linesBottomUp", lines);
        }) << false;
        QTest::newRow("branch case") << Change([](QJsonObject& s) { setLine(s, 0, "branch", "Zi"); }) << false;
        // Index 0 is the bottom line, so claiming position 2 there contradicts its place in the
        // array.
        QTest::newRow("wrong order") << Change([](QJsonObject& s) { setLine(s, 0, "position", 2); }) << false;
        // Marking one more line breaks the rule of a single shi; the next row clears the mark of
        // the ying line, leaving none.
        QTest::newRow("two shi") << Change([](QJsonObject& s) { setLine(s, 5, "isShi", true); }) << false;
        QTest::newRow("no ying") << Change([](QJsonObject& s) { setLine(s, 3, "isYing", false); }) << false;
        // A default QJsonValue is null, so the key stays present but no longer holds a usable
        // value.
        QTest::newRow("hidden spirits missing") << Change([](QJsonObject& s) { setLine(s, 2, "hiddenSpirits", QJsonValue()); })
                                                << false;
        QTest::newRow("bad yin yang") << Change([](QJsonObject& s) { setLine(s, 1, "yinYang", "moving"); }) << false;
        // Replaces the whole calendar object, which leaves the day pillar key and drops the month
        // branch.
        QTest::newRow("month branch missing") << Change([](QJsonObject& s) {
            s.insert("calendar", QJsonObject{{"dayPillar", QJsonObject()}});
        }) << false;
        // The check judges the full form only; a compact snapshot has to be expanded first.
        QTest::newRow("compact stored form") << Change([](QJsonObject& s) {
            s = QJsonObject{{"_snapshotFormat", "zeduza2"}, {"primaryHexagram", 12}};
        }) << false;
    }

    void completeness()
    {
        QFETCH(Change, change);
        QFETCH(bool, complete);
        QJsonObject snapshot = completeSnapshot();
        change(snapshot);
        QCOMPARE(isCompleteSnapshot(snapshot), complete);
    }

    // Whether a chart as the workspace stores it can be shown: it expands, and what it expands to
    // is complete. Damage that leaves valid JSON fails as well as a stored form the codec refuses.
    void storedChartsShown_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("shown");
        QTest::newRow("stored form") << Change([](QJsonObject&) {}) << true;
        // A chart stored in full is shown as well, without having gone through the compact form.
        QTest::newRow("full form") << Change([](QJsonObject& s) { s = chartSnapshot(); }) << true;
        // Without the mark the compact data is taken as it stands, and that is not a complete
        // chart.
        QTest::newRow("stored form without its mark")
                << Change([](QJsonObject& s) { s.remove("_snapshotFormat"); }) << false;
        QTest::newRow("a line short") << Change([](QJsonObject& s) {
            QJsonArray lines = s.value("linesBottomUp").toArray();
            lines.removeLast();
            s.insert("linesBottomUp", lines);
        }) << false;
        QTest::newRow("unknown form") << Change([](QJsonObject& s) { s.insert("_snapshotFormat", "zeduza9"); }) << false;
        QTest::newRow("empty") << Change([](QJsonObject& s) { s = QJsonObject(); }) << false;
    }

    void storedChartsShown()
    {
        QFETCH(Change, change);
        QFETCH(bool, shown);
        QJsonObject stored = engine::compactSnapshot(chartSnapshot());
        // Makes sure the start is really the compact form; otherwise the rows that remove or
        // replace the mark would prove nothing.
        QCOMPARE(stored.value("_snapshotFormat").toString(), QStringLiteral("zeduza2"));
        change(stored);
        const std::optional<QJsonObject> chart = shownSnapshot(stored);
        QCOMPARE(chart.has_value(), shown);
        // Refused rows have no chart to compare. Both accepted rows must yield the same full
        // chart, whichever form they were stored in.
        if (chart) {
            QCOMPARE(*chart, chartSnapshot());
        }
    }
};

SHIYUAN_TEST(SnapshotCheckTest)
#include "SnapshotCheckTest.moc"
