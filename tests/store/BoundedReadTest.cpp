#include "StoreFixtures.h"

#include "engine/SnapshotCodec.h"
#include "store/BoundedRead.h"
#include "store/CipherDriver.h"
#include "store/LongWriteWait.h"
#include "store/StoreStatistics.h"
#include "store/StoredJson.h"
#include "store/TextRules.h"
#include "store/TitleSortKey.h"
#include "support/EngineHold.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>
#include <stdexcept>
#include <string_view>

using store::readStart;
using store::readTextUnits;

namespace {

const QString kJudgmentChanged = QStringLiteral("断语已在其他窗口修改或卦例已删除，请重新打开");
const QString kNoteChanged = QStringLiteral("批注已在其他窗口修改或删除，请重新打开");

// Megabytes of text as an older version stored them: Chinese, letters with combining marks,
// quotes, backslashes and line ends (escaped in JSON), and characters beyond the BMP.
QString hugeText(const QString& lead)
{
    const QString block = QStringLiteral("天地玄黄 a") + QString(12, QChar(0x0301)) + QStringLiteral("\"引\"\\\n\t")
            + QString::fromUtf8("\xF0\x9F\x80\x84");
    return lead + block.repeated(int(1'000'000 / block.toUtf8().size()));
}

QJsonObject cutAll(const QJsonValue& value);

QJsonValue cutValue(const QJsonValue& value)
{
    if (value.isString()) {
        return readStart(value.toString());
    }
    if (value.isArray()) {
        QJsonArray cut;
        for (const QJsonValue& item : value.toArray()) {
            cut.append(cutValue(item));
        }
        return cut;
    }
    return value.isObject() ? QJsonValue(cutAll(value)) : value;
}

// The object with every string (keys too) cut as a bounded read cuts it.
QJsonObject cutAll(const QJsonValue& value)
{
    QJsonObject cut;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        cut.insert(readStart(it.key()), cutValue(it.value()));
    }
    return cut;
}

QByteArray cutInPieces(const QByteArray& json, qsizetype pieceSize)
{
    store::JsonStringCut cut;
    for (qsizetype at = 0; at < json.size(); at += pieceSize) {
        cut.feed(std::string_view(json.constData() + at, size_t(std::min(pieceSize, json.size() - at))));
    }
    return cut.take();
}

QJsonObject rowOf(const QJsonArray& rows, const QString& id)
{
    for (const QJsonValue& row : rows) {
        if (row.toObject().value("id").toString() == id || row.toObject().value("historyId").toString() == id) {
            return row.toObject();
        }
    }
    return {};
}

// A workspace with a case, a note and a history entry holding megabytes of text each, written
// straight into the tables (the store's writers refuse such texts now), beside a case and a
// history entry whose huge text hides no damage but whose chart is damaged.
struct HugeRows {
    QTemporaryDir directory;
    std::unique_ptr<Store> store;
    const QString question = hugeText(QStringLiteral("问"));
    const QString judgment = hugeText(QStringLiteral("断"));
    const QString note = hugeText(QStringLiteral("注"));
    const QString historyQuestion = hugeText(QStringLiteral("史"));

    explicit HugeRows(const QByteArray& key)
    {
        store::registerWorkspaceDrivers();
        store = std::make_unique<Store>(directory.path(), nullptr, key);
        fixtures::addFolder(*store, "f", QStringLiteral("大文本"));
        QJsonObject payload = fixtures::recordPayload(singleLineText(question), "2024-03-01T00:00:00.000Z", "verified");
        payload.insert("question", question);
        payload.insert("judgment", judgment);
        QJsonObject damaged = payload;
        damaged.insert("snapshot", QJsonObject{{"_snapshotFormat", 1}});
        damaged.insert("createdAt", "2024-02-01T00:00:00.000Z");
        store->transact([&] {
            store->execute("INSERT INTO records(id,folder,payload,title_key) VALUES(?,?,?,?)",
                    {"big", "f", storedJsonText(payload), titleSortKey(payload.value("title").toString())});
            store->execute("INSERT INTO records(id,folder,payload,title_key) VALUES(?,?,?,?)",
                    {"damaged", "f", storedJsonText(damaged), titleSortKey(payload.value("title").toString())});
            store->execute("INSERT INTO notes(id,record,content,created_at,updated_at) VALUES(?,?,?,?,?)",
                    {"n1", "big", note, "2024-03-02T00:00:00.000Z", "2024-03-02T00:00:00.000Z"});
            const QJsonObject entry{{"question", historyQuestion}, {"judgment", judgment},
                    {"snapshot", engine::compactSnapshot(fixtures::fullSnapshot(1))}};
            store->execute("INSERT INTO history(id,created_at,payload) VALUES(?,?,?)",
                    {"h1", "2024-03-03T00:00:00.000Z", storedJsonText(entry)});
            QJsonObject broken = entry;
            broken.insert("snapshot", QJsonObject{{"_snapshotFormat", 1}});
            store->execute("INSERT INTO history(id,created_at,payload) VALUES(?,?,?)",
                    {"h2", "2024-03-04T00:00:00.000Z", storedJsonText(broken)});
        }, false);
        fixtures::addRecord(*store, "small", "f", QStringLiteral("小"), "2024-01-01T00:00:00.000Z");
    }
};

} // namespace

class BoundedReadTest : public QObject {
    Q_OBJECT

private slots:
    void readStartKeepsWholeCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("kept");
        const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");
        QTest::newRow("shorter") << QStringLiteral("卦") << qsizetype(1);
        QTest::newRow("exactly the bound") << QString(readTextUnits, u'a') << readTextUnits;
        QTest::newRow("one more") << QString(readTextUnits + 1, u'a') << readTextUnits;
        QTest::newRow("pair across the bound") << QString(readTextUnits - 1, u'a') + pair + u'b' << readTextUnits + 1;
        QTest::newRow("pair ending at the bound") << QString(readTextUnits - 2, u'a') + pair + u'b' << readTextUnits;
    }
    void readStartKeepsWholeCharacters()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, kept);
        const QString start = readStart(text);
        QCOMPARE(start.size(), kept);
        QVERIFY(text.startsWith(start));
        // A view cuts the start exactly where it cuts the whole text.
        QCOMPARE(shownText(start), shownText(text));
        QCOMPARE(isCutWhenShown(start), isCutWhenShown(text));
    }

    // Whatever the pieces a JSON text comes in (escapes and characters split between them), the
    // cut reads as the whole text with its strings cut by readStart.
    void jsonStringsAreCutAsReadStartCuts_data()
    {
        QTest::addColumn<QString>("text");
        const QString n(readTextUnits - 1, u'a');
        QTest::newRow("short") << QStringLiteral("卦\"\\");
        QTest::newRow("exactly the bound") << QString(readTextUnits, QChar(0x5366));
        QTest::newRow("pair across the bound") << n + QString::fromUtf8("\xF0\x9F\x98\x80") + u'b';
        QTest::newRow("escapes at the bound") << n + QStringLiteral("\"\\\n\t/xyz");
        QTest::newRow("control escape at the bound") << n + QStringLiteral("\u0001\u0002 tail");
        QTest::newRow("quotes and backslashes left out")
                << QString(readTextUnits, u'a') + QStringLiteral("\\\"").repeated(3000) + QStringLiteral("\"}");
        QTest::newRow("combining marks") << (u'a' + QString(40, QChar(0x0301))).repeated(2000);
    }
    void jsonStringsAreCutAsReadStartCuts()
    {
        QFETCH(QString, text);
        const QJsonObject whole{{"a", text}, {"b", QJsonArray{1, text, QJsonObject{{text, -1.5e3}}}}, {"c", true},
                {"d", QJsonValue()}};
        const QByteArray json = QJsonDocument(whole).toJson(QJsonDocument::Compact);
        for (const qsizetype piece : {qsizetype(1), qsizetype(3), qsizetype(7), json.size()}) {
            const QByteArray cut = cutInPieces(json, piece);
            QJsonParseError error;
            const QJsonDocument read = QJsonDocument::fromJson(cut, &error);
            QCOMPARE(error.error, QJsonParseError::NoError);
            QCOMPARE(read.object(), cutAll(whole));
        }
    }

    void textsThatAreNotPlainJsonAreRefused_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("comment hiding a quote") << QByteArray("{\"a\":\"x\"/" "*\"*/}");
        QTest::newRow("single-quoted string") << QByteArray("{\"a\":'\"'}");
        QTest::newRow("ends inside a string") << QByteArray("{\"a\":\"x");
        QTest::newRow("ends inside a left-out string")
                << QByteArray("{\"a\":\"") + QByteArray(readTextUnits + 10, 'x');
    }
    void textsThatAreNotPlainJsonAreRefused()
    {
        QFETCH(QByteArray, json);
        QVERIFY(cutInPieces(json, 5).isNull());
    }

    // Every read the windows make of a row holding megabytes of text gives its texts as far as a
    // window shows them, on a plain and an encrypted workspace; the reads that export or compare
    // still give them whole, and a damaged chart behind a huge text is still found.
    void hugeRowsAreReadAsFarAsShown_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("plain") << QByteArray();
        QTest::newRow("encrypted") << fixtures::key('h');
    }
    void hugeRowsAreReadAsFarAsShown()
    {
        QFETCH(QByteArray, key);
        HugeRows rows(key);
        Store& store = *rows.store;

        const QJsonObject whole = store.record("big");
        QCOMPARE(whole.value("question").toString(), rows.question);
        QCOMPARE(whole.value("judgment").toString(), rows.judgment);
        for (const QJsonObject& shown : {store.shownRecord("big"), store.writtenRecord("big")}) {
            QCOMPARE(shown.value("question").toString(), readStart(rows.question));
            QCOMPARE(shown.value("judgment").toString(), readStart(rows.judgment));
            QCOMPARE(shown.value("title"), whole.value("title"));
            QCOMPARE(shown.value("snapshot"), whole.value("snapshot"));
            QCOMPARE(shown.value("folder").toString(), QStringLiteral("f"));
        }
        QCOMPARE(store.shownRecord("small"), store.record("small"));
        QCOMPARE(fixtures::errorOf<std::runtime_error>([&] { store.shownRecord("damaged"); }), QStringLiteral("资料格式损坏"));

        const QJsonArray listed = store.recordPage("f", 0, 50);
        const QJsonArray entries = store.entryPage("f", {}, 0, 50, false);
        const QJsonArray statistics = store.statisticsPage({}, {}, {}, 0, 50);
        for (const QJsonArray& page : {listed, entries, statistics}) {
            QCOMPARE(page.size(), 3);
            const QJsonObject big = rowOf(page, "big");
            QCOMPARE(big.value("question").toString(), readStart(rows.question));
            QCOMPARE(big.value("title"), whole.value("title"));
            QCOMPARE(big.value("verificationStatus").toString(), QStringLiteral("verified"));
            QCOMPARE(big.value("snapshot").toObject().value("primaryHexagram"),
                    whole.value("snapshot").toObject().value("primaryHexagram"));
            QVERIFY(isUnreadableRow(rowOf(page, "damaged")));
            QCOMPARE(rowOf(page, "small").value("question").toString(), QStringLiteral("小？"));
        }
        // The statistics read each long row's status and stamp from its start too.
        const StatisticsCounts counts = store.statisticsCounts({}, {});
        QCOMPARE((QList<qint64>{counts.total, counts.verified, counts.unknown}), (QList<qint64>{3, 2, 1}));
        QCOMPARE(store.statisticsCounts({}, QStringLiteral("202403")).verified, 1);
        QCOMPARE(rowOf(store.statisticsPage({}, QStringLiteral("202403"), QStringLiteral("verified"), 0, 50), "big")
                         .value("question")
                         .toString(),
                readStart(rows.question));
        QCOMPARE(rowOf(listed, "big").value("createdAt").toString(), QStringLiteral("2024-03-01T00:00:00.000Z"));
        QCOMPARE(rowOf(listed, "big").value("chartDate"), rowOf(listed, "small").value("chartDate"));

        QCOMPARE(store.shownNotes("big").at(0).toObject().value("content").toString(), readStart(rows.note));
        QCOMPARE(store.notes("big").at(0).toObject().value("content").toString(), rows.note);

        const QJsonArray history = store.history();
        QCOMPARE(rowOf(history, "h1").value("question").toString(), readStart(rows.historyQuestion));
        QCOMPARE(rowOf(history, "h1").value("judgment").toString(), readStart(rows.judgment));
        QVERIFY(!rowOf(history, "h1").value("snapshot").toObject().isEmpty());
        QVERIFY(isUnreadableRow(rowOf(history, "h2")));
    }

    // A row read in pieces is read again once it changed, by the program or by a tool beside it,
    // though the query before named it in several of its columns.
    void shownReadsFollowChangesOfTheRow()
    {
        HugeRows rows({});
        Store& store = *rows.store;
        const auto shownQuestion = [&] {
            return rowOf(store.statisticsPage({}, {}, {}, 0, 50), "big").value("question").toString();
        };
        QCOMPARE(shownQuestion(), readStart(rows.question));
        store.transact([&] {
            store.execute("UPDATE records SET payload=json_set(payload,'$.question','改'||json_extract(payload,"
                          "'$.question')) WHERE id='big'");
        }, false);
        QCOMPARE(shownQuestion(), readStart(QStringLiteral("改") + rows.question));
        {
            QSqlDatabase tool = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tool"));
            tool.setDatabaseName(rows.directory.filePath("workspace.sqlite"));
            tool.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
            QVERIFY(tool.open());
            QSqlQuery change(tool);
            QVERIFY2(change.exec("UPDATE records SET payload=json_set(payload,'$.question','另'||json_extract(payload,"
                                 "'$.question')) WHERE id='big'"),
                    qPrintable(change.lastError().text()));
            change.finish();
            tool.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("tool"));
        QCOMPARE(shownQuestion(), readStart(QStringLiteral("另改") + rows.question));
    }

    // Rows read in pieces keep the place their whole payloads give them in every order of a
    // folder, listed straight from the records or through the folder's copied keys.
    void hugeRowsKeepTheirPlaceInEveryOrder_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("order");
        QTest::newRow("newest first") << "time_desc" << "json_extract(payload,'$.createdAt') DESC,id";
        QTest::newRow("oldest first") << "time_asc" << "json_extract(payload,'$.createdAt'),id";
        QTest::newRow("title") << "title_asc" << "title_key,json_extract(payload,'$.createdAt') DESC,id";
        QTest::newRow("title backwards") << "title_desc"
                                         << "title_key DESC,json_extract(payload,'$.createdAt') DESC,id";
    }
    void hugeRowsKeepTheirPlaceInEveryOrder()
    {
        QFETCH(QString, mode);
        QFETCH(QString, order);
        HugeRows rows({});
        Store& store = *rows.store;
        fixtures::addRecord(store, "same-title", "f", QStringLiteral("小"), "2024-02-15T00:00:00.000Z");
        store.setFolderSort("f", mode);
        QStringList expected;
        QSqlQuery reference = store.execute("SELECT id FROM records WHERE folder='f' ORDER BY " + order);
        while (reference.next()) {
            expected.append(reference.value(0).toString());
        }
        QCOMPARE(expected.size(), 4);
        for (const QJsonArray& page : {store.recordPage("f", 0, 50), store.entryPage("f", {}, 0, 50, false)}) {
            QStringList listed;
            for (const QJsonValue& row : page) {
                listed.append(row.toObject().value("id").toString());
            }
            QCOMPARE(listed, expected);
        }
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(store.recordOffset("f", expected.at(i)), i);
            QCOMPARE(store.recordPage("f", i, 1).at(0).toObject().value("id").toString(), expected.at(i));
        }
    }

    // A judgment or note read only as far as a window shows it is replaced or deleted against
    // that read; one changed meanwhile within what was read is refused and left as it is.
    void editsOfHugeTextsCompareWhatWasRead()
    {
        HugeRows rows({});
        Store& store = *rows.store;
        const QString shownJudgment = store.shownRecord("big").value("judgment").toString();
        const QJsonObject shownNote = store.shownNotes("big").at(0).toObject();

        store.transact([&] {
            store.execute("UPDATE records SET payload=json_set(payload,'$.judgment','另'||json_extract(payload,"
                          "'$.judgment')) WHERE id='big'");
            store.execute("UPDATE notes SET content='另'||content WHERE id='n1'");
        }, false);
        QCOMPARE(fixtures::errorOf<std::runtime_error>([&] { store.saveJudgment("big", QStringLiteral("新断"), shownJudgment); }),
                kJudgmentChanged);
        QCOMPARE(fixtures::errorOf<std::runtime_error>([&] { store.saveNote("big", QStringLiteral("新注"), shownNote); }),
                kNoteChanged);
        QCOMPARE(fixtures::errorOf<std::runtime_error>([&] { store.removeNote("big", shownNote); }), kNoteChanged);
        QCOMPARE(store.record("big").value("judgment").toString(), QStringLiteral("另") + rows.judgment);
        QCOMPARE(store.notes("big").at(0).toObject().value("content").toString(), QStringLiteral("另") + rows.note);

        store.saveJudgment("big", QStringLiteral("新断"), store.shownRecord("big").value("judgment").toString());
        QCOMPARE(store.record("big").value("judgment").toString(), QStringLiteral("新断"));
        const QJsonObject current = store.shownNotes("big").at(0).toObject();
        store.saveNote("big", QStringLiteral("新注"), current);
        QCOMPARE(store.notes("big").at(0).toObject().value("content").toString(), QStringLiteral("新注"));
        store.removeNote("big", store.shownNotes("big").at(0).toObject());
        QVERIFY(store.notes("big").isEmpty());
    }

    // A save of an edit to a case whose row holds megabytes runs beside the caller, which waits
    // meanwhile; an edit made during that wait is written by the next save, and a save asked for
    // from the wait leaves the running one alone.
    // Work that keeps its caller answering (case documents) reads a case or note of megabytes
    // whole beside the calling thread, which may read the workspace meanwhile.
    void wholeReadsBesideTheCaller()
    {
        HugeRows rows({});
        Store& store = *rows.store;
        EngineHold engine(store);
        QJsonObject readMeanwhile;
        const std::function<void()> waiting = [&] {
            engine.waiting()();
            if (engine.waits == 1) {
                readMeanwhile = store.shownRecord("small");
            }
        };
        engine.hold();
        const QJsonObject big = store.record("big", waiting);
        QVERIFY(engine.waits > 0);
        QCOMPARE(readMeanwhile.value("title").toString(), QStringLiteral("小"));
        QCOMPARE(big, store.record("big"));
        QCOMPARE(big.value("question").toString(), rows.question);
        QCOMPARE(big.value("judgment").toString(), rows.judgment);
        QCOMPARE(big.value("folder").toString(), QStringLiteral("f"));

        engine.hold();
        const QJsonArray notes = store.notes("big", waiting);
        QVERIFY(engine.waits > 0);
        QCOMPARE(notes, store.notes("big"));
        QCOMPARE(notes.first().toObject().value("content").toString(), rows.note);

        // A short row is read as it always was; a case that is not there reads as nothing.
        engine.hold();
        QCOMPARE(store.record("small", waiting), store.record("small"));
        QCOMPARE(store.notes("small", waiting), QJsonArray());
        QCOMPARE(engine.waits, 0);
        QVERIFY(store.record("gone", waiting).isEmpty());

        // A staged edit is laid over the row read beside, as over the row read whole.
        engine.hold();
        store.setRecordField("big", "question", QStringLiteral("新问"));
        QCOMPARE(store.record("big", waiting).value("question").toString(), QStringLiteral("新问"));
        QVERIFY(engine.waits > 0);
        QCOMPARE(store.record("big", waiting).value("judgment").toString(), rows.judgment);
    }

    void aSaveOfAHugeRowWaitsBesideTheCaller()
    {
        HugeRows rows({});
        Store& store = *rows.store;
        struct CountedWait : LongWriteWait {
            std::function<void()> first;
            int* waits;
            explicit CountedWait(int* waits, std::function<void()> first) : first(std::move(first)), waits(waits) {}
            void wait() override
            {
                if ((*waits)++ == 0 && first) {
                    first();
                }
            }
        };
        int waits = 0;
        int made = 0;
        bool nestedSaved = true;
        std::function<void()> duringWait = [&] {
            store.setRecordField("big", "question", QStringLiteral("再问"));
            store.setRecordField("small", "judgment", QStringLiteral("小断"));
            nestedSaved = store.flushEdits();
        };
        store.setLongWriteWaits([&] {
            ++made;
            return std::make_unique<CountedWait>(&waits, std::exchange(duringWait, {}));
        });

        store.setRecordField("small", "question", QStringLiteral("小问"));
        QVERIFY2(store.flushEdits(), qPrintable(store.lastError()));
        QCOMPARE(waits, 0);

        store.setRecordField("big", "question", QStringLiteral("新问"));
        QVERIFY2(store.flushEdits(), qPrintable(store.lastError()));
        QVERIFY(waits > 0);
        QVERIFY(!nestedSaved);
        const QJsonObject written = store.writtenRecord("big");
        QCOMPARE(written.value("question").toString(), QStringLiteral("新问"));
        QCOMPARE(written.value("title").toString(), QStringLiteral("新问"));
        QCOMPARE(store.record("big").value("judgment").toString(), rows.judgment);
        QVERIFY(store.hasPendingEdits("big"));
        QVERIFY(store.hasPendingEdits("small"));

        QVERIFY2(store.flushEdits(), qPrintable(store.lastError()));
        QVERIFY(!store.hasPendingEdits());
        QCOMPARE(store.record("big").value("question").toString(), QStringLiteral("再问"));
        QCOMPARE(store.record("big").value("judgment").toString(), rows.judgment);
        QCOMPARE(store.record("small").value("judgment").toString(), QStringLiteral("小断"));
        QCOMPARE(store.record("small").value("question").toString(), QStringLiteral("小问"));

        // A judgment replaced whole is written beside the caller too, the row being that long (the
        // write gets a wait; whether it lasts long enough to be waited on is the machine's).
        const int before = made;
        store.saveJudgment("big", QStringLiteral("新断"), store.shownRecord("big").value("judgment").toString());
        QVERIFY(made > before);
        QCOMPARE(store.record("big").value("judgment").toString(), QStringLiteral("新断"));
    }
};

SHIYUAN_TEST(BoundedReadTest)
#include "BoundedReadTest.moc"
