/*
 * Checks the forms a backup takes between disk and store: a single text line, a parsed record, a
 * case in compact and full shape, and a workspace built from a draft. A last test covers the
 * threaded pipeline that processes items in order. Refusals are compared by exact message through
 * errorOf, where an empty string stands for a call that did not throw. Most refusal cases start
 * from an input that is accepted elsewhere and change one detail, so the message can be tied to
 * that detail.
 */
#include "store/PortableCase.h"
#include "backup/OrderedSteps.h"
#include "backup/PortableLine.h"
#include "store/PortableRecordCheck.h"
#include "backup/WorkspaceDraftCodec.h"
#include "engine/ChartEngine.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using shiyuan::test::errorOf;

namespace {

const QString generic = QStringLiteral("备份内容无效或版本不支持，原资料未改动");
const QString draftError = QStringLiteral("备份中的排盘历史或草稿无效，原资料未改动");

// Malformed text yields an empty object rather than an error, so a typo in a literal shows up only
// in the results of the tests that use it.
QJsonObject parse(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// The chart time 00:30 on 10 February and the stored 16:30Z on 9 February are the same instant at
// UTC+8. Only question and judgment vary, because empty values there change what the compact form
// holds.
QJsonObject fullCase(const QString& question, const QString& judgment)
{
    const QJsonObject chart = engine::computeChart(QJsonObject{{"time", "2024-02-10T00:30:00"},
                                                               {"lines", QJsonArray{7, 8, 6, 9, 7, 8}}});
    return backup::toPortableCase(QJsonObject{{"id", "3f2b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e6f"},
                                              {"folder", "8b0f6a52-1c3d-4e5f-8a7b-9c0d1e2f3a4b"},
                                              {"title", "事业"},
                                              {"question", question},
                                              {"judgment", judgment},
                                              {"createdAt", "2024-02-09T16:30:00.000Z"},
                                              {"updatedAt", "2024-02-09T16:30:00.000Z"},
                                              {"snapshot", chart}});
}

// The first four line values cover 6 to 9, and 0 and 10 fall just outside that range on either
// side, so one draft exercises both valid and unusable lines.
QJsonObject draft()
{
    return QJsonObject{{"id", "draft-1"},
                       {"request", QJsonObject{{"time", "2024-02-10T00:30:00"}, {"lines", QJsonArray{7, 8, 9, 6, 0, 10}}}},
                       {"question", "问事"},
                       {"updatedAt", "2024-02-09T16:30:00.000Z"}};
}

} // namespace

// Qt Test runs a slot once for each row of the matching _data function. The names given to QFETCH
// must equal those given to addColumn.
class PortableFormsTest : public QObject {
    Q_OBJECT

private slots:
    void lineSyntax_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("accepted");
        // The outer object counts as the first level: 1 brace plus 63 brackets makes 64, the
        // deepest nesting accepted. The next literal adds one bracket pair to reach 65.
        const QByteArray deep64 = QByteArray("{\"a\":") + QByteArray(63, '[') + QByteArray(63, ']') + "}";
        const QByteArray deep65 = QByteArray("{\"a\":") + QByteArray(64, '[') + QByteArray(64, ']') + "}";
        QTest::newRow("64 levels") << deep64 << true;
        QTest::newRow("65 levels") << deep65 << false;
        // The string holds an escaped quote between its brackets. A depth counter that took that
        // quote for the end of the string would start counting the brackets after it.
        QTest::newRow("brackets inside strings") << QByteArray("{\"a\":\"]]}}\\\"[[{{\"}") << true;
        QTest::newRow("closing bracket first") << QByteArray("]{}") << false;
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF{}") << false;
        // The byte 0xC0 can never occur in valid UTF-8, so this line is refused although its JSON
        // structure is sound.
        QTest::newRow("invalid byte in a string") << QByteArray("{\"a\":\"\xC0\"}") << false;
        QTest::newRow("array") << QByteArray("[1]") << false;
        QTest::newRow("text after the object") << QByteArray("{} {}") << false;
    }
    void lineSyntax()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, accepted);
        QCOMPARE(errorOf([&] { backup::parsePortableLine(line); }), accepted ? QString() : generic);
    }

    void itemRules_data()
    {
        // The member name selects the rules: a record accepted under one name can be refused under
        // another.
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("error");
        // A chart the import can keep (versions and pillars), so that each row meets its own rule.
        const char* base = R"({"id":"1b9d6bcd-bbfd-1b2d-9b5d-ab8dfbbd4bed","kind":"chart","data":{"snapshot":{)"
                           R"("calendarVersion":"calendar-1.5.0","engineVersion":"1.0.0","ruleVersion":"bazi-cn-v1",)"
                           R"("pillars":[{"name":"甲子"},{"name":"丙寅"},{"name":"戊辰"},{"name":"庚申"}],"schemaVersion":1,)"
                           R"("solarVersion":"noaa-meeus-eot-v1","timeDataVersion":"iana-2025c"}},)"
                           R"("schemaVersion":2,"parentId":null,"createdAt":1,"updatedAt":9007199254740991})";
        // Parses the base again on each call, so an edit made for one row cannot leak into the
        // next. Inserting an existing key replaces its value.
        auto with = [&](const char* key, const QJsonValue& value) {
            QJsonObject record = parse(base);
            record.insert(key, value);
            return record;
        };
        QTest::newRow("eight-characters chart v2 without parent") << "bazi.ndjson" << parse(base) << QString();
        QTest::newRow("eight-characters chart v1 without parent") << "bazi.ndjson" << with("schemaVersion", 1) << generic;
        QTest::newRow("tarot group") << "tarot.ndjson"
                                     << with("kind", "group") << generic;
        // Unlike the refused group above, this one has schema version 1 and a parent, and it
        // passes.
        QJsonObject tarotGroup = with("kind", "group");
        tarotGroup.insert("schemaVersion", 1);
        tarotGroup.insert("parentId", "2b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed");
        QTest::newRow("tarot group under a parent") << "tarot.ndjson" << tarotGroup << QString();
        QTest::newRow("eight-characters group") << "bazi.ndjson" << with("kind", "group") << generic;
        // The base carries an explicit null parentId. Removing the key tests absence, which is a
        // different case from null.
        QJsonObject folder = with("kind", "folder");
        folder.remove("parentId");
        QTest::newRow("folder without parentId") << "bazi.ndjson" << folder << generic;
        QJsonObject tarotNote = tarotGroup;
        tarotNote.insert("kind", "note");
        tarotNote.insert("_recordFormat", "tarot1");
        QTest::newRow("tarot note as tarot1") << "tarot.ndjson" << tarotNote << generic;
        // The base already uses 2^53 - 1 as updatedAt and passes, so this row is one above the
        // largest accepted value. From 2^53 on, a double can no longer tell every integer from its
        // neighbour.
        QTest::newRow("epoch 2^53") << "bazi.ndjson" << with("updatedAt", 9007199254740992.0) << generic;
        QTest::newRow("upper-case id") << "bazi.ndjson" << with("id", "1B9D6BCD-BBFD-1B2D-9B5D-AB8DFBBD4BED") << generic;
        // The id inserted here equals the base's own, so the record is the one accepted in the
        // first row; only the member name differs.
        QTest::newRow("version-1 folder id") << "folders.ndjson" << with("id", "1b9d6bcd-bbfd-1b2d-9b5d-ab8dfbbd4bed") << generic;
        QTest::newRow("eight-characters chart without its chart")
            << "bazi.ndjson" << with("data", QJsonObject()) << QStringLiteral("备份中的八字资料无效");
        // QJsonObject lookups return copies, so the edited snapshot must be put back into data,
        // and data into the record. Without both inserts the row would test the unchanged base.
        QJsonObject luck = parse(base);
        QJsonObject luckData = luck.value("data").toObject();
        QJsonObject luckSnapshot = luckData.value("snapshot").toObject();
        luckSnapshot.insert("luck", QJsonObject{{"_ex", QJsonArray{9}}});
        luckData.insert("snapshot", luckSnapshot);
        luck.insert("data", luckData);
        QTest::newRow("eight-characters chart with an unreadable luck wording")
            << "bazi.ndjson" << luck << QStringLiteral("备份中的八字资料无效");
        QTest::newRow("undecodable eight-characters chart")
            << "bazi.ndjson" << with("_recordFormat", "bazi9") << QStringLiteral("备份中的八字资料无效");
    }
    void itemRules()
    {
        QFETCH(QString, member);
        QFETCH(QJsonObject, record);
        QFETCH(QString, error);
        QCOMPARE(errorOf([&] { backup::validatePortableRecord(member, record); }), error);
    }

    // Compact and full forms of a case give each other back; the payload round trip keeps
    // unmodelled keys and drops the group.
    void caseForms()
    {
        // Both texts are empty so that the compact form can leave them out; expanding must still
        // give back an equal object.
        const QJsonObject full = fullCase(QString(), QString());
        const QJsonObject compact = backup::compactPortableCase(full);
        QCOMPARE(compact.value("_recordFormat").toString(), QStringLiteral("zeduza4"));
        QVERIFY(!compact.contains("question") && !compact.contains("judgment") && !compact.contains("guaTimeUtc"));
        QCOMPARE(backup::expandPortableCase(compact), full);

        QJsonObject lacking = full;
        lacking.remove("judgment");
        lacking.remove("question");
        const QJsonObject expanded = backup::expandPortableCase(lacking);
        QCOMPARE(expanded.value("judgment").toString(), QString());
        QVERIFY(!expanded.contains("question"));

        // Only the format marker differs from a compact case that expands correctly, so the error
        // comes from the unknown marker.
        QJsonObject odd = compact;
        odd.insert("_recordFormat", "zeduza9");
        QCOMPARE(errorOf([&] { backup::expandPortableCase(odd); }), QStringLiteral("保存的卦盘格式无效"));

        QJsonObject grouped = fullCase("问", "断");
        grouped.insert("caseGroup", QJsonObject{{"id", "x"}});
        grouped.insert("color", 3);
        grouped.insert("titleSortKey", "k");
        const QJsonObject payload = backup::fromPortableCase(grouped);
        // The inner parentheses are needed because the preprocessor splits macro arguments at
        // commas inside braces, but not at those inside parentheses.
        QCOMPARE(payload.value("backupExtras").toObject(), QJsonObject({{"color", 3}, {"titleSortKey", "k"}}));
        QJsonObject back = backup::toPortableCase(payload);
        // color comes back from the extras, while titleSortKey is carried in them but not written
        // out again. Both it and the group must therefore leave the expected value.
        grouped.remove("caseGroup");
        grouped.remove("titleSortKey");
        QCOMPARE(back, grouped);
        QVERIFY(!backup::fromPortableCase(fullCase("问", "断")).contains("backupExtras"));
    }

    void draftCodec()
    {
        QCOMPARE(backup::nameBasedId("zeduzaDraft", "x"), backup::nameBasedId("zeduzaDraft", "x"));
        QVERIFY(backup::nameBasedId("zeduzaDraft", "x") != backup::nameBasedId("zeduzaHistory", "x"));
        // In UUID text without braces, index 14 is the version digit: 8 digits, a hyphen, 4 digits
        // and a hyphen come before it. Version 5 is the name-based SHA-1 kind.
        QCOMPARE(backup::nameBasedId("zeduzaDraft", "x").at(14), QChar(u'5'));

        const QJsonObject built = backup::backupWorkspaceFromDraft(draft());
        // Traced from the draft: 7 is still yang, 8 still yin, 9 moving yang and 6 moving yin,
        // while 0 and 10 become null. The array keeps six entries, so positions stay aligned.
        const QJsonArray lines = built.value("data").toObject().value("lines").toArray();
        QCOMPARE(lines, QJsonArray({QJsonObject{{"yinYang", "yang"}, {"isMoving", false}},
                                    QJsonObject{{"yinYang", "yin"}, {"isMoving", false}},
                                    QJsonObject{{"yinYang", "yang"}, {"isMoving", true}},
                                    QJsonObject{{"yinYang", "yin"}, {"isMoving", true}}, QJsonValue(), QJsonValue()}));
        QCOMPARE(built.value("data").toObject().value("lastEntryMode").toString(), QStringLiteral("manual"));
        // This is 2024-02-09T16:30:00Z in milliseconds. It is read as a double because it exceeds
        // a 32-bit int.
        QCOMPARE(built.value("updatedAtUtcMs").toDouble(), 1707496200000.0);

        // Applies one edit to a fresh draft and returns the resulting message, so the cases do not
        // affect each other.
        auto failure = [](const std::function<void(QJsonObject&)>& edit) {
            QJsonObject d = draft();
            edit(d);
            return errorOf([&] { backup::backupWorkspaceFromDraft(d); });
        };
        // The returned lambda copies the pointer, since the parameter is gone by the time it runs.
        // The text itself must outlive it, as string literals do.
        auto setTime = [](const char* time) {
            return [=](QJsonObject& d) {
                QJsonObject r = d.value("request").toObject();
                r.insert("time", time);
                d.insert("request", r);
            };
        };
        QCOMPARE(failure([](QJsonObject& d) { d.remove("updatedAt"); }), QString());
        QCOMPARE(failure([](QJsonObject& d) {
                     QJsonObject r = d.value("request").toObject();
                     r.remove("time");
                     d.insert("request", r);
                 }),
                 draftError);
        // 500 characters is the longest question accepted; 501 gets its own message instead of the
        // general draft error.
        QCOMPARE(failure([](QJsonObject& d) { d.insert("question", QString(501, u'问')); }),
                 QStringLiteral("所问何事不能超过500个字符"));
        QCOMPARE(failure([](QJsonObject& d) { d.insert("question", QString(500, u'问')); }), QString());
        // These times lie just outside the years 1900 to 2100: one second before the start and the
        // first second after the end.
        QCOMPARE(failure(setTime("1899-12-31T23:59:59")), draftError);
        QCOMPARE(failure(setTime("2101-01-01T00:00:00")), draftError);
        // Well formed, but no such day exists, even in the leap year 2024.
        QCOMPARE(failure(setTime("2024-02-30T00:00:00")), draftError);
        QCOMPARE(failure([](QJsonObject& d) {
                     QJsonObject r = d.value("request").toObject();
                     r.insert("manual", QJsonObject());
                     d.insert("request", r);
                 }),
                 QString());

        // Ids are held to one spelling: the same UUID in capitals or in braces is refused.
        QJsonObject upper = built;
        upper.insert("id", built.value("id").toString().toUpper());
        QCOMPARE(errorOf([&] { backup::normaliseBackupWorkspace(upper); }), draftError);
        QJsonObject braces = built;
        braces.insert("id", "{" + built.value("id").toString() + "}");
        QCOMPARE(errorOf([&] { backup::normaliseBackupWorkspace(braces); }), draftError);

        const QJsonObject tarotData{{"schemaVersion", 1}, {"kind", "history"}, {"parentId", QJsonValue()},
                                    {"id", "6f2b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e6f"}, {"data", QJsonObject()},
                                    {"createdAt", 1}, {"updatedAt", 2}};
        // The outer id is derived from the kind and the inner record's id, so changing either
        // means computing it again.
        const QJsonObject tarot{{"id", backup::nameBasedId("tarotHistory", tarotData.value("id").toString())},
                                {"kind", "tarotHistory"}, {"data", tarotData}};
        QCOMPARE(errorOf([&] { backup::normaliseBackupWorkspace(tarot); }), QString());
        QJsonObject noParent = tarotData;
        noParent.remove("parentId");
        QJsonObject tarotWithout = tarot;
        tarotWithout.insert("data", noParent);
        QCOMPARE(errorOf([&] { backup::normaliseBackupWorkspace(tarotWithout); }), draftError);

        // The size limit counts the whole compact object.
        QJsonObject big = tarot;
        // The empty value goes in first so that the key, quotes and comma are already counted.
        // Each x then adds exactly one byte, which brings the object to 262144 bytes, and one more
        // x exceeds the limit.
        big.insert("desktop", "");
        const int room = 262144 - int(backup::compactJson(big).size());
        big.insert("desktop", QString(room, u'x'));
        QCOMPARE(errorOf([&] { backup::normaliseBackupWorkspace(big); }), QString());
        big.insert("desktop", QString(room + 1, u'x'));
        QCOMPARE(errorOf([&] { backup::normaliseBackupWorkspace(big); }), draftError);
    }

    // The worker pool hands items back in the order they went in, across many batches; a failed
    // step is thrown at its own turn, after every earlier item was taken and before any later one;
    // a failing take stops the run.
    void orderedStepsKeepOrderAndTurns()
    {
        struct Item {
            int index = 0;
            qint64 square = 0;
        };
        // Passing -1 disables a failure, as no index matches it. The list is filled through a
        // reference, so it can still be inspected after run throws.
        const auto run = [](int count, int failingStep, int failingTake, QList<int>& taken) {
            taken.clear();
            backup::OrderedSteps<Item> steps(
                [&](Item& item) {
                    // Steps may run on several threads at once, so each touches only its own item.
                    if (item.index == failingStep)
                        throw std::runtime_error("step");
                    item.square = qint64(item.index) * item.index;
                },
                [&](Item& item) {
                    if (item.index == failingTake)
                        throw std::runtime_error("take");
                    // Shows that an item's step has finished before the item is taken. A failed
                    // QCOMPARE returns from this lambda only, leaving the index out of the list.
                    QCOMPARE(item.square, qint64(item.index) * item.index);
                    taken.append(item.index);
                });
            for (int i = 0; i < count; ++i)
                steps.add(Item{i, 0});
            // Needed so that items still in the pipeline are taken before the caller compares the
            // list.
            steps.finish();
        };
        QList<int> taken;
        QList<int> expected;
        for (int i = 0; i < 5000; ++i)
            expected.append(i);
        QCOMPARE(errorOf([&] { run(5000, -1, -1, taken); }), QString());
        QCOMPARE(taken, expected);
        // The step failure at 3001 comes before the take failure at 4000, so it is the one
        // reported, with items 0 to 3000 taken.
        QCOMPARE(errorOf([&] { run(5000, 3001, 4000, taken); }), QStringLiteral("step"));
        QCOMPARE(taken, expected.mid(0, 3001));
        // Here the take fails first: items 0 to 16 are taken, and the step failure at 4000 must
        // not replace the error.
        QCOMPARE(errorOf([&] { run(5000, 4000, 17, taken); }), QStringLiteral("take"));
        QCOMPARE(taken, expected.mid(0, 17));
        // A short run whose last item fails: the error must still surface, after items 0 and 1
        // were taken.
        QCOMPARE(errorOf([&] { run(3, 2, -1, taken); }), QStringLiteral("step"));
        QCOMPARE(taken, expected.mid(0, 2));
    }
};

SHIYUAN_TEST(PortableFormsTest)
#include "PortableFormsTest.moc"
