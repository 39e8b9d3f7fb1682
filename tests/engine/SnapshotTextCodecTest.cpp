/*
 * Runs the text codec, the tree codec and the QJsonObject wrappers over tables of snapshots and
 * compares their results with those of the document forms in engine::documentroad. Both sides go
 * through outcome(), which turns a result or an exception into bytes, so a refusal has to match as
 * closely as a success. One table starts from full snapshots, one from stored forms, many of them
 * altered, and one from raw texts whose spelling is what matters. A last test pins the refusal
 * message itself. The helpers before the class alter copies, so rows can share one base chart.
 */
#include "engine/ChartEngine.h"
#include "engine/QtJsonText.h"
#include "engine/SnapshotCodec.h"
#include "engine/SnapshotDocumentRoad.h"
#include "engine/SnapshotTextCodec.h"
#include "engine/SnapshotTreeCodec.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTest>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string_view>

// The text forms and the QJsonObject wrappers against the codec worked on Qt documents alone: the
// same bytes, or the same error, for every snapshot of the table.
namespace {

// Has to equal, byte for byte in UTF-8, the prefix that outcome() adds followed by the message
// that qtObject() throws.
const QByteArray snapshotError = QByteArrayLiteral("error: 保存的卦盘格式无效");

// The view borrows the bytes of the array, so the QByteArray must outlive each use of the view.
std::string_view viewOf(const QByteArray& text)
{
    // Qt's size is signed, and the braces would reject the narrowing conversion without the cast.
    return {text.constData(), static_cast<std::size_t>(text.size())};
}

// The bytes a call gives, or "error: " and its message.
QByteArray outcome(const std::function<QByteArray()>& call)
{
    // Only exceptions derived from std::exception become bytes; others leave this function.
    try {
        return call();
    } catch (const std::exception& error) {
        // The message takes part in the comparison, so two roads that both refuse but word it
        // differently still fail the test.
        return QByteArray("error: ") + error.what();
    }
}

// Parse errors are not looked at: a text that does not parse gives an empty object, so this suits
// only literals known to be valid.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// The object Qt reads from a text, or the codec's error for a text that is no JSON object.
QJsonObject qtObject(const QByteArray& text)
{
    // A text such as "[1,2]" parses without an error and still is no object, so both the error and
    // the kind of document are checked.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw std::runtime_error("保存的卦盘格式无效");
    return document.object();
}

// Rows built on this follow what the engine derives now, not a recorded snapshot, so a change of
// the derivation moves both sides of a comparison together.
QJsonObject chart(const QJsonObject& request)
{
    return engine::computeChart(request);
}

// Works on its own copy of the object, so a base chart can serve many rows. An existing member is
// replaced, a missing one is added.
QJsonObject withMember(QJsonObject object, const QString& key, const QJsonValue& value)
{
    object.insert(key, value);
    return object;
}

// An index past the end gives an empty object and no error, because Qt answers it with an
// undefined value.
QJsonObject lineAt(const QJsonObject& snapshot, int index)
{
    return snapshot.value("linesBottomUp").toArray().at(index).toObject();
}

// Index 0 is the bottom line. The index must exist, since replace() does not extend the array.
QJsonObject withLine(QJsonObject snapshot, int index, const QJsonValue& line)
{
    // Qt hands out nested arrays and objects by value, so the changed array has to be put back
    // under its key.
    QJsonArray lines = snapshot.value("linesBottomUp").toArray();
    lines.replace(index, line);
    snapshot.insert("linesBottomUp", lines);
    return snapshot;
}

// Changes only the states in the input. The lines and hexagrams keep what was derived from the old
// states, which leaves the snapshot at odds with itself.
QJsonObject withStates(QJsonObject snapshot, const QJsonValue& states)
{
    QJsonObject input = snapshot.value("input").toObject();
    input.insert("lineStatesBottomUp", states);
    snapshot.insert("input", input);
    return snapshot;
}

// Line values 6..9 for the primary hexagram h (bit k: line k+1 yang) with moving lines spread over
// the patterns.
QJsonArray linesOf(int h)
{
    QJsonArray lines;
    for (int k = 0; k < 6; ++k) {
        // Bits above the sixth are ignored, so h = 64, which the manual rows reach, gives the same
        // lines as h = 0.
        const bool yang = (h >> k) & 1;
        const bool moving = (h * 5 + k * 3) % 4 == 0;
        lines.append(yang ? (moving ? 9 : 7) : (moving ? 6 : 8));
    }
    return lines;
}

// Every escape Qt writes, and characters it writes as they are.
QString awkwardText()
{
    QString text = QStringLiteral("quote\" backslash\\ slash/ \b\f\n\r\t del\x7f é 中 \u2028 \uffff ");
    // Together with the loop below this puts in the 32 control characters U+0000 to U+001F, which
    // JSON may hold only as escapes.
    text += QChar(0);
    for (char16_t c = 1; c < 0x20; ++c)
        text += QChar(c);
    // The face lies beyond U+FFFF, so the QString holds it as a surrogate pair that has to come
    // out as one character in UTF-8.
    text += QString::fromUtf8("😀 end");
    return text;
}

// The text forms against the document forms on the object Qt reads from the same text; the
// QJsonObject forms against the document forms on the object itself (the two differ only for a
// number JSON cannot hold, which the text holds as null).
void compareCompaction(const QJsonObject& full)
{
    // The text is Qt's own writing of the object, so this half tests the codec on regular
    // spelling; irregular spellings have their own table.
    const QByteArray text = engine::compactQtJson(full);
    QCOMPARE(outcome([&] { return engine::compactSnapshotText(viewOf(text)); }),
             outcome([&] { return engine::compactQtJson(engine::documentroad::compactSnapshot(qtObject(text))); }));
    QCOMPARE(outcome([&] { return engine::compactQtJson(engine::compactSnapshot(full)); }),
             outcome([&] { return engine::compactQtJson(engine::documentroad::compactSnapshot(full)); }));
}

// Also called with full snapshots and with refused forms, where the two roads must agree on what
// comes back or on the error.
void compareExpansion(const QJsonObject& stored)
{
    // As in compareCompaction(), the text comparison reads its object back from the text, while
    // the wrapper comparison uses the object as given.
    const QByteArray text = engine::compactQtJson(stored);
    QCOMPARE(outcome([&] { return engine::expandSnapshotText(viewOf(text)); }),
             outcome([&] { return engine::compactQtJson(engine::documentroad::expandSnapshot(qtObject(text))); }));
    QCOMPARE(outcome([&] { return engine::compactQtJson(engine::expandSnapshot(stored)); }),
             outcome([&] { return engine::compactQtJson(engine::documentroad::expandSnapshot(stored)); }));
}

// The known stored form is a second input here. Both arguments are written to text and read back
// for the text comparison, so a number JSON cannot hold becomes null on both sides.
void compareKnownCompaction(const QJsonObject& full, const QJsonObject& stored)
{
    const QByteArray text = engine::compactQtJson(full);
    const QByteArray storedText = engine::compactQtJson(stored);
    QCOMPARE(outcome([&] { return engine::compactExpandedSnapshotText(viewOf(text), viewOf(storedText)); }),
             outcome([&] {
                 return engine::compactQtJson(
                     engine::documentroad::compactExpandedSnapshot(qtObject(text), qtObject(storedText)));
             }));
    QCOMPARE(outcome([&] { return engine::compactQtJson(engine::compactExpandedSnapshot(full, stored)); }),
             outcome([&] { return engine::compactQtJson(engine::documentroad::compactExpandedSnapshot(full, stored)); }));
}

// Whether the tree road compacts the full snapshot and expands the result again itself, without
// leaving either to the document forms.
bool takesTheTreeRoad(const QJsonObject& full)
{
    const QByteArray text = engine::compactQtJson(full);
    // The document stays in this optional for the whole function, since compact() is given both
    // its root and the document itself.
    std::optional<engine::jsontree::Document> document = engine::jsontree::Document::readObject(viewOf(text));
    if (!document)
        return false;
    try {
        // Written before compact() gets the document, because it is an argument of that call and
        // later the yardstick for the expansion.
        const std::string snapshotText = engine::jsontree::written(document->root);
        const std::optional<std::string> compact = engine::snapshottree::compact(document->root, snapshotText, *document, nullptr);
        // No result means the tree road left the snapshot alone, which counts as not taking it,
        // just as a thrown Declined does below.
        if (!compact)
            return false;
        // The compact text is read afresh, so the round trip passes through bytes and cannot lean
        // on the first tree.
        std::optional<engine::jsontree::Document> stored = engine::jsontree::Document::readObject(*compact);
        return stored && engine::snapshottree::expand(stored->root, *stored) == snapshotText;
    } catch (const engine::snapshottree::Declined&) {
        return false;
    }
}

// Whether the consistency check judges the snapshot by its quick comparison alone.
bool holdsItsPartsAsDerived(const QJsonObject& full)
{
    // An object whose text the tree reader does not accept counts as not derived.
    const QByteArray text = engine::compactQtJson(full);
    const std::optional<engine::jsontree::Document> document = engine::jsontree::Document::readObject(viewOf(text));
    return document && engine::snapshottree::partsAsDerived(document->root);
}

} // namespace

// Each table-driven slot has a partner ending in _data, which Qt Test runs first to fill the rows;
// the column names there must match the QFETCH names in the test. Q_OBJECT in a source file is why
// the generated moc file is included at the end.
class SnapshotTextCodecTest : public QObject {
    Q_OBJECT

private slots:
    void fullSnapshotsGoBothWaysAsTheDocumentForms_data()
    {
        QTest::addColumn<QJsonObject>("full");
        QTest::addColumn<bool>("treeRoad"); // common enough that the tree road must take it
        QTest::addColumn<bool>("quickCheck"); // parts written exactly as the engine derives them
        // Every primary hexagram with moving lines spread over them, at dates across the range.
        const char* const times[] = {"1900-03-01T00:00:00", "1949-10-01T15:00:00", "1984-02-04T23:30:00",
                                     "2000-01-01T00:00:00", "2024-02-04T16:27:00", "2024-02-10T23:30:00",
                                     "2023-03-22T12:00:00", "2061-07-15T05:59:59", "2100-11-30T23:59:00"};
        // The nine times are dealt out by h % 9, so h = 10 gets the second one,
        // 1949-10-01T15:00:00.
        for (int h = 0; h < 64; ++h) {
            const char* time = times[h % std::size(times)];
            QJsonObject request{{"time", time}, {"lines", linesOf(h)}};
            // Holds for h = 1, 6, 11 and so on up to 61, which makes 13 of the 64 rows.
            if (h % 5 == 1)
                request.insert("distinguish", false);
            // The row name carries both h and the time, so a failing row can be rebuilt by hand.
            QTest::addRow("derived %d %s", h, time) << chart(request) << true << true;
        }
        // Pillars by hand, some of them left out or without a stem.
        const char* const manual[] = {
            R"({"monthPillar":{"stem":"ding","branch":"mao"},"dayPillar":{"stem":"jia","branch":"zi"}})",
            R"({"monthPillar":{"stem":null,"branch":"yin"},"dayPillar":{"stem":"jia","branch":"zi"}})",
            R"({"yearPillar":{"stem":"gui","branch":"mao"},"monthPillar":{"stem":"jia","branch":"yin"},
                "dayPillar":{"stem":"ren","branch":"xu"},"hourPillar":{"stem":"geng","branch":"zi"}})",
            R"({"monthPillar":{"stem":null,"branch":"wu"},"dayPillar":{"stem":"gui","branch":"hai"},
                "hourPillar":{"stem":null,"branch":"wu"}})",
        };
        for (int i = 0; i < 4; ++i) {
            // Adding i shifts the line pattern from one set of pillars to the next, so the sixteen
            // rows do not just repeat four line sets.
            for (int h : {0, 21, 42, 63}) {
                QTest::addRow("manual %d %d", i, h) << chart(QJsonObject{
                    {"time", "2024-01-01T12:00:00"}, {"lines", linesOf(h + i)}, {"manual", json(manual[i])}}) << true << true;
            }
        }

        // The shared base of the rows below. Its lines hold each of the values 6, 7, 8 and 9, so
        // moving and resting lines of both kinds are present.
        const QJsonObject base = chart(QJsonObject{{"time", "2024-03-15T09:30:00"}, {"lines", QJsonArray{7, 8, 9, 6, 7, 8}}});
        const QString awkward = awkwardText();
        // The awkward text stands in a key as well as in values, because keys need escaping too.
        QTest::newRow("awkward texts") << withMember(withMember(base, "note", awkward), "a\"\\/\n key", awkward) << true << true;
        QJsonObject line = lineAt(base, 2);
        // An unknown line member holding nested values. The tree road must still carry it, but the
        // line is no longer written exactly as derived, so the quick check has to say no.
        line.insert("extra", QJsonArray{awkward, QJsonValue(), true, false, -17, 0, QJsonObject{{"k", awkward}}});
        QTest::newRow("awkward line member") << withLine(base, 2, line) << true << false;
        // The flying spirit keeps the old text: stored in full.
        line.insert("ganZhiText", awkward);
        QTest::newRow("awkward line text") << withLine(base, 2, line) << false << false;
        // From here on, false in the first column only means that the tree road is not required;
        // the test does not demand that it declines. The second column is compared in both
        // directions.
        QTest::newRow("key outside ASCII") << withMember(base, "备注", "文字") << false << false;
        QTest::newRow("fraction") << withMember(base, "weight", 1.5) << false << false;
        // Written without a fraction, as 2, so it counts as a whole number, unlike 1.5 above.
        QTest::newRow("whole double") << withMember(base, "weight", 2.0) << true << true;
        // The object holds NaN while its text holds null, so the two halves of compareCompaction()
        // work on different values here.
        QTest::newRow("not a finite number") << withMember(base, "weight", std::numeric_limits<double>::quiet_NaN()) << false << true;
        QTest::newRow("stored form, not a finite number")
            << withMember(engine::documentroad::compactSnapshot(base), "weight", std::numeric_limits<double>::infinity()) << false << false;
        // This is 2^53 + 1, the first whole number a double cannot hold. The next row stays at
        // -(2^53 - 1), which a double holds exactly.
        QTest::newRow("beyond 2^53") << withMember(base, "big", QJsonValue(qint64(9007199254740993LL))) << false << false;
        QTest::newRow("large negative") << withMember(base, "small", QJsonValue(qint64(-9007199254740991LL))) << false << true;
        // Half of a surrogate pair has no valid UTF-8 form, so the written text cannot give the
        // same string back.
        QTest::newRow("lone surrogate") << withMember(base, "note", QString(QChar(0xd800)) + "x") << false << false;
        QTest::newRow("not a chart") << json(R"({"linesBottomUp":3,"note":"x"})") << false << false;
        QTest::newRow("empty") << QJsonObject() << false << false;
        QTest::newRow("line not an object") << withLine(base, 4, 3) << false << false;
        QTest::newRow("five lines") << withStates(base, QJsonArray{"youngYang", "youngYang", "youngYang", "youngYang", "youngYang"}) << false << false;
        QTest::newRow("unknown state") << withStates(base, QJsonArray{"youngYang", "youngYang", "youngYang", "youngYang", "youngYang", "x"}) << false << false;
        QTest::newRow("other rule profile") << withMember(base, "ruleProfile", "other") << false << true;
        // The step x % 6 + 1 stays within 1 to 6 and always changes a position in that range: 3
        // becomes 4, and 6 becomes 1.
        QTest::newRow("world line moved")
            << withMember(base, "primaryHexagram",
                          withMember(base.value("primaryHexagram").toObject(), "shiPosition",
                                     base.value("primaryHexagram").toObject().value("shiPosition").toInt() % 6 + 1)) << false << false;
        QTest::newRow("no spirit stars") << withMember(base, "shenSha", QJsonArray()) << false << false;
        // Hands an already compact form to the compactor, once as it is and once under an unknown
        // format name.
        QJsonObject compact = engine::documentroad::compactSnapshot(base);
        QTest::newRow("stored form") << compact << false << false;
        QTest::newRow("stored form, unknown") << withMember(compact, "_snapshotFormat", "zeduza3") << false << false;
    }

    void fullSnapshotsGoBothWaysAsTheDocumentForms()
    {
        QFETCH(QJsonObject, full);
        QFETCH(bool, treeRoad);
        QFETCH(bool, quickCheck);
        // One-sided on purpose: a row marked false may still take the tree road.
        if (treeRoad)
            QVERIFY(takesTheTreeRoad(full));
        // Unlike the line above, this fails when the quick check is too strict as well as when it
        // is too lenient.
        QCOMPARE(holdsItsPartsAsDerived(full), quickCheck);
        compareCompaction(full);
        // Expands a snapshot that was never compacted, so the forms must also agree on input
        // without a format mark.
        compareExpansion(full);
        try {
            // The stored form comes from the document forms, so an error in the tested codec
            // cannot slip into its own reference. Compacting against a known stored form needs a
            // snapshot that expands from it, hence the expansion two lines below.
            const QJsonObject stored = engine::documentroad::compactSnapshot(full);
            compareExpansion(stored);
            compareKnownCompaction(engine::documentroad::expandSnapshot(stored), stored);
        } catch (const std::exception&) {
            // Refused by the document forms: compared above.
        }
    }

    void storedFormsExpandAsTheDocumentForms_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        const QJsonObject derived = chart(QJsonObject{{"time", "2024-02-10T00:30:00"}, {"lines", QJsonArray{7, 8, 6, 9, 7, 8}}});
        const QJsonObject compact = engine::documentroad::compactSnapshot(derived);
        // The rows below alter members of the compact form and would test something else if the
        // base had been kept in full.
        QCOMPARE(compact.value("_snapshotFormat").toString(), QStringLiteral("zeduza2"));
        QTest::newRow("as stored") << compact;

        // The first state no longer agrees with the hexagrams and lines stored beside it. The next
        // two rows use numbers that are no line value at all: one out of range, one with a
        // fraction.
        QTest::newRow("line state 7 to 6") << withStates(compact, QJsonArray{6, 8, 6, 9, 7, 8});
        QTest::newRow("line state 10") << withStates(compact, QJsonArray{10, 8, 6, 9, 7, 8});
        QTest::newRow("line state 7.5") << withStates(compact, QJsonArray{7.5, 8, 6, 9, 7, 8});
        // Empties the whole input object, so its other members are gone as well.
        QTest::newRow("line states missing") << withMember(compact, "input", QJsonObject());
        QJsonObject primary = compact.value("primaryHexagram").toObject();
        QTest::newRow("world line moved")
            << withMember(compact, "primaryHexagram", withMember(primary, "shiPosition", primary.value("shiPosition").toInt() % 6 + 1));
        // Wraps within 1 to 64, so the wrong number is still a possible one: 64 becomes 1.
        QTest::newRow("hexagram number off")
            << withMember(compact, "primaryHexagram", withMember(primary, "name", primary.value("name").toInt() % 64 + 1));
        QTest::newRow("trigram 9") << withMember(compact, "primaryHexagram", withMember(primary, "lowerTrigram", 9));
        // The key stays here with the value null, while the next row removes the key; the two must
        // not be taken for the same thing unless the document forms do so.
        QTest::newRow("changed hexagram dropped") << withMember(compact, "changedHexagram", QJsonValue());
        QTest::newRow("changed hexagram missing") << [&] { QJsonObject c = compact; c.remove("changedHexagram"); return c; }();

        const QJsonObject line = lineAt(compact, 2);
        const int number = line.value("_gz").toInt();
        // Twelve steps along the cycle of sixty keep the branch and change the stem. Number 1
        // becomes 13, and 50 becomes (49 + 12) % 60 + 1 = 2.
        QTest::newRow("stem shifted") << withLine(compact, 2, withMember(line, "_gz", (number - 1 + 12) % 60 + 1));
        // Numbers just outside 1 to 60, a fraction, a string, and markers that stand beside
        // another marker or beside a member they would have to produce.
        for (const char* marker : {R"({"_gz":0})", R"({"_gz":61})", R"({"_gz":1.5})", R"({"_gz":"x"})",
                                   R"({"_gz":1,"_pz":1})", R"({"_gz":1,"stem":"jia"})", R"({"_pz":1,"text":"甲子"})"}) {
            QJsonObject bad = line;
            // The line's own marker goes first, so that only the members of the tried marker are
            // in play.
            bad.remove("_gz");
            const QJsonObject extra = json(marker);
            for (auto it = extra.begin(); it != extra.end(); ++it)
                bad.insert(it.key(), it.value());
            QTest::addRow("line marker %s", marker) << withLine(compact, 2, bad);
        }
        // The marker stays while a text is given beside it. This stem and branch never meet in the
        // cycle of sixty, so no number could stand for the pair.
        QTest::newRow("line text kept") << withLine(compact, 2, withMember(line, "ganZhiText", "甲丑"));
        QTest::newRow("line text awkward") << withLine(compact, 2, withMember(line, "ganZhiText", awkwardText()));
        QTest::newRow("line member added") << withLine(compact, 2, withMember(line, "note", "x"));
        QTest::newRow("line not an object") << withLine(compact, 2, "x");
        QTest::newRow("hidden spirits not a list") << withLine(compact, 2, withMember(line, "hiddenSpirits", 3));
        QTest::newRow("changed line null") << withLine(compact, 2, withMember(line, "changedLine", QJsonValue()));

        QJsonObject calendar = compact.value("calendar").toObject();
        // The shifted number stays within 1 to 60, with 60 becoming 1, so the marker is well
        // formed and only disagrees with the rest of the chart.
        QJsonObject dayPillar = calendar.value("dayPillar").toObject();
        QTest::newRow("day pillar shifted")
            << withMember(compact, "calendar", withMember(calendar, "dayPillar", withMember(dayPillar, "_pz", dayPillar.value("_pz").toInt() % 60 + 1)));
        QTest::newRow("void branches off")
            << withMember(compact, "calendar", withMember(calendar, "xunKongBranches", QJsonArray{"zi", "chou"}));
        QTest::newRow("calendar missing") << [&] { QJsonObject c = compact; c.remove("calendar"); return c; }();

        // compactSnapshot() gave "zeduza2" above, so a "zeduza1" form is put together here from
        // the converted full snapshot and its format name.
        QTest::newRow("first form") << [&] {
            QJsonObject first = derived;
            engine::validateSnapshotInput(first, false);
            first = engine::convertGanZhiFields(first, false).toObject();
            first.insert("_snapshotFormat", "zeduza1");
            return first;
        }();
        QTest::newRow("format 3") << withMember(compact, "_snapshotFormat", "zeduza3");
        QTest::newRow("format number") << withMember(compact, "_snapshotFormat", 2);
        // Has a marker with an impossible number but no format name, which shows whether markers
        // are looked at before the format is known.
        QTest::newRow("no format") << json(R"({"linesBottomUp":3,"_gz":0})");
        QTest::newRow("marker at the top") << withMember(compact, "_sz", 5);
    }

    void storedFormsExpandAsTheDocumentForms()
    {
        // The stored form is also given to the compactor, which must treat it as the document
        // forms do, whether or not it can be expanded.
        QFETCH(QJsonObject, stored);
        compareExpansion(stored);
        compareCompaction(stored);
        try {
            // Throws for rows the document forms refuse, which skips the two comparisons that need
            // an expansion.
            const QJsonObject expanded = engine::documentroad::expandSnapshot(stored);
            compareKnownCompaction(expanded, stored);
            compareCompaction(expanded);
        } catch (const std::exception&) {
            // Refused above, by both.
        }
    }

    // However the text spells the object, the result is what Qt's reading of it gives.
    void textsAreReadAsQtReadsThem_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("canonical"); // read as exactly the text its tree writes
        const QJsonObject derived = chart(QJsonObject{{"time", "2024-02-10T00:30:00"}, {"lines", QJsonArray{7, 8, 6, 9, 7, 8}}});
        // Written by Qt with sorted keys and without spaces, so this text and the stored one count
        // as canonical.
        const QByteArray full = engine::compactQtJson(derived);
        const QByteArray stored = engine::compactQtJson(engine::documentroad::compactSnapshot(derived));
        QTest::newRow("full") << full << true;
        QTest::newRow("stored") << stored << true;
        QTest::newRow("indented") << QJsonDocument(derived).toJson(QJsonDocument::Indented) << false;
        QTest::newRow("stored indented") << QJsonDocument(qtObject(stored)).toJson(QJsonDocument::Indented) << false;
        QTest::newRow("keys out of order") << QByteArray(R"({"z":1,"a":{"y":[1,2],"b":null},"_snapshotFormat":"zeduza2"})") << false;
        // Works on a copy, because replace() changes its array in place. The key still reads as
        // ruleProfile, but the value now reads as zeduza/cn-v1, so the rule profile is a different
        // one.
        QTest::newRow("escaped letters") << QByteArray(full).replace("\"ruleProfile\"", "\"rule\\u0050rofile\"").replace("zeduza-cn-v1", "zeduza\\/cn-v1") << false;
        // In a raw string the backslashes reach the JSON parser, so these are JSON escapes and not
        // C++ ones.
        QTest::newRow("escaped surrogate pair") << QByteArray(R"({"note":"\ud83d\ude00 \u4e2d \u0000 \/"})") << false;
        QTest::newRow("lone surrogate escape") << QByteArray(R"({"note":"\ud800"})") << false;
        QTest::newRow("repeated key") << QByteArray(full).replace("{\"calendar\"", "{\"engineVersion\":\"0\",\"calendar\"") << false;
        QTest::newRow("exponent") << QByteArray(R"({"n":1e2,"_snapshotFormat":"zeduza2"})") << false;
        QTest::newRow("minus zero") << QByteArray(R"({"n":-0})") << false;
        QTest::newRow("raw control character") << QByteArray("{\"n\":\"a\tb\"}") << false;
        QTest::newRow("invalid UTF-8") << QByteArray("{\"n\":\"a\xff\xfe b\"}") << false;
        // C0 AF would spell "/" in two bytes, which UTF-8 forbids. The rows after it do the like
        // with three bytes: a surrogate, an overlong form, a sequence cut short and a wrong second
        // byte.
        QTest::newRow("overlong UTF-8") << QByteArray("{\"n\":\"\xc0\xaf\"}") << false;
        QTest::newRow("UTF-8 surrogate") << QByteArray("{\"n\":\"\xe4\xb8\xad\xed\xa0\x80\"}") << false;
        QTest::newRow("overlong three bytes") << QByteArray("{\"n\":\"\xe4\xb8\xad\xe0\x80\xaf\"}") << false;
        QTest::newRow("cut three bytes") << QByteArray("{\"n\":\"\xe4\xb8\xad\xe4\xb8\"}") << false;
        QTest::newRow("three bytes, bad follower") << QByteArray("{\"n\":\"\xe4\xb8\xad\xe4\x38\xad\"}") << false;
        // Valid neighbours of the refused forms: U+0800, U+D7FF, U+E000 and U+FFFF. A decoder
        // whose limits are off by one fails here.
        QTest::newRow("three-byte edges") << QByteArray("{\"n\":\"\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xe4\xb8\xad\"}") << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("truncated") << stored.left(stored.size() / 2) << false;
        QTest::newRow("array") << QByteArray("[1,2]") << false;
        QTest::newRow("trailing text") << stored + " x" << false;
        QTest::newRow("leading zero") << QByteArray(R"({"n":01})") << false;
        // Byte order and Qt's UTF-16 order of these two keys differ.
        QTest::newRow("keys outside ASCII") << QByteArray("{\"\xef\xbd\xa1\":1,\"\xf0\x9f\x98\x80\":2}") << false;
        // In UTF-8 the first key sorts lower, EF before F0; in UTF-16 the second does, D83D before
        // FF61. Here the same two keys come as escapes.
        QTest::newRow("escaped keys outside ASCII") << QByteArray(R"({"\uff61":1,"\ud83d\ude00":2})") << false;
        QTest::newRow("space after a colon") << QByteArray(R"({"a": 1})") << false;
        // DEL, the slash and characters outside ASCII are written raw, so a text holding them
        // unescaped is canonical.
        QTest::newRow("raw DEL and characters") << QByteArray("{\"a\":\"\x7f \xe4\xb8\xad / \xf0\x9f\x98\x80\",\"b\":[-3,true,null]}") << true;
        // Two thousand nested arrays, deeper than Qt's parser accepts, so the reader needs a limit
        // that leads to the same outcome.
        QTest::newRow("deep") << QByteArray(2000, '[').prepend("{\"n\":").append(QByteArray(2000, ']')).append('}') << false;
    }

    void textsAreReadAsQtReadsThem()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, canonical);
        // The reader's word that a text is canonical lets it stand in for the written tree.
        const std::optional<engine::jsontree::Document> document = engine::jsontree::Document::readObject(viewOf(text));
        // Also guards the next check: on a mismatch QCOMPARE leaves the test, so the document is
        // dereferenced only when there is one.
        QCOMPARE(document && document->canonical, canonical);
        if (canonical)
            QCOMPARE(QByteArray::fromStdString(engine::jsontree::written(document->root)), text);
        // The reference reads the text with Qt, applies a document form and writes the result, so
        // a text Qt refuses gives the codec's error here.
        const auto reference = [&](const std::function<QJsonObject(const QJsonObject&)>& form) {
            return outcome([&] { return engine::compactQtJson(form(qtObject(text))); });
        };
        QCOMPARE(outcome([&] { return engine::compactSnapshotText(viewOf(text)); }),
                 reference([](const QJsonObject& o) { return engine::documentroad::compactSnapshot(o); }));
        QCOMPARE(outcome([&] { return engine::expandSnapshotText(viewOf(text)); }),
                 reference([](const QJsonObject& o) { return engine::documentroad::expandSnapshot(o); }));
    }

    void textThatIsNoObjectIsRefused()
    {
        // The expected error is spelled out here, so a message changed on both roads at once is
        // still noticed. In the third call the stored text is a valid object, which leaves the
        // first argument as the reason for the refusal.
        for (const char* text : {"", "{", "[]", "null", "\"x\"", "{} {}"}) {
            QCOMPARE(outcome([&] { return engine::compactSnapshotText(text); }), snapshotError);
            QCOMPARE(outcome([&] { return engine::expandSnapshotText(text); }), snapshotError);
            QCOMPARE(outcome([&] { return engine::compactExpandedSnapshotText(text, "{}"); }), snapshotError);
        }
    }
};

SHIYUAN_TEST(SnapshotTextCodecTest)
#include "SnapshotTextCodecTest.moc"
