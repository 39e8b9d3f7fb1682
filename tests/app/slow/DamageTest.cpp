// The workspace under damage, as a class: each seed builds a library like a user's (folders,
// cases with judgments, notes and marks, case groups, casting history, a draft, eight-characters
// and tarot records, settings, a backup the user kept beside it), then leaves on it, at random,
// damage of the kinds a tool, a disk or an older version leaves:
// - in a row: a value of another kind (a number, a list, null, bytes), an empty or a huge text, a
//   time far out of range or no time at all, an id that is no UUID, a row a tool removed with
//   foreign keys off;
// - in the data folder: what holds the copies ("backups") and its registries replaced by a plain
//   file, a link, a named pipe or a socket, or a "backups" that may not be written; a named pipe
//   where the lock, the journal or the legacy file belongs;
// - in the start itself: the disk filling at a random write (a file size limit in the start's own
//   process), or the start killed at a random moment of its repair.
// Every start runs in a process of its own under a generous watchdog. At each it checks that
// - the start ends, and opens the library or names in one sentence what is in the way (once the
//   way is freed, a later start opens and repairs);
// - every folder opens and lists what it counts;
// - every text the user wrote that the damage did not take is still in the library;
// - the export of every folder, the reading of what it wrote, a merge and a replace with it, and
//   the guest merge go through, naming every case they leave out;
// - a second start changes nothing.
// A failing seed prints its damage for a replay. SHIYUAN_DAMAGE_SEEDS ("first-last") runs other
// seeds than the fixed ones (scripts/damage-test), and prints the figures.
#include "StoreFixtures.h"

#include "app/BackupProfileMerge.h"
#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "backup/PortableImport.h"
#include "engine/ChartEngine.h"
#include "platform/PathEntries.h"
#include "store/CipherDriver.h"
#include "store/FolderCaseCounts.h"
#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/TextRules.h"
#include "store/WorkspaceIds.h"
#include "support/ChildProcess.h"
#include "support/SpecialFiles.h"
#include "support/TestRegistry.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A start in a process of its own: "plain", "limit:<bytes>" (no file grows past that, as on a
// nearly full disk) or "kill:<step>" (killed at that step of the repair). Tells "told <line>" for
// each line of the start's notice, "postponed <text>", then "opened" or "failed <text>".
int damagedStart(const QStringList& arguments)
{
    store::registerWorkspaceDrivers();
    const QString mode = arguments.value(1);
    if (mode.startsWith(QLatin1String("limit:"))) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = mode.mid(6).toULongLong();
        ::setrlimit(RLIMIT_FSIZE, &limit);
    } else if (mode.startsWith(QLatin1String("kill:"))) {
        const QString step = mode.mid(5);
        Store::observeRepairSteps([step](const QString& reached) {
            if (reached == step) {
                childprocess::reached();
            }
        });
    }
    try {
        Store store(arguments.at(0), nullptr, QByteArray());
        for (const QString& line : store.rowsSetAside()) {
            childprocess::report("told " + line.toUtf8());
        }
        if (!store.repairPostponed().isEmpty()) {
            childprocess::report("postponed " + store.repairPostponed().toUtf8());
        }
        childprocess::report("opened");
    } catch (const std::exception& error) {
        childprocess::report(QByteArray("failed ") + QByteArray(error.what()).replace('\n', ' '));
    }
    return 0;
}

// What a start told, as its lines came.
struct StartSaid {
    QStringList told;
    QString postponed;
    QString failed;
    bool opened = false;
    bool ended = false;
};

// The patience of a start: generous, so that only a start that never ends trips it.
constexpr int kStartPatienceMs = 180000;

StartSaid startInChild(const QString& dataDir, const QString& mode)
{
    childprocess::Child child(QStringLiteral("damagedStart"), {dataDir, mode});
    StartSaid said;
    while (const std::optional<QByteArray> line = child.next(kStartPatienceMs)) {
        const QString text = QString::fromUtf8(*line);
        if (text.startsWith(QLatin1String("told "))) {
            said.told << text.mid(5);
        } else if (text.startsWith(QLatin1String("postponed "))) {
            said.postponed = text.mid(10);
        } else if (text == QLatin1String("opened")) {
            said.opened = said.ended = true;
        } else if (text.startsWith(QLatin1String("failed "))) {
            said.failed = text.mid(7);
            said.ended = true;
        }
        if (said.ended) {
            child.wait(kStartPatienceMs);
            return said;
        }
    }
    return said;
}

// A failure of a seed: what was wrong.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const QString& what)
{
    throw Failure(what.toStdString());
}

void require(bool condition, const QString& what)
{
    if (!condition) {
        fail(what);
    }
}

// A plain connection of the test's own to the workspace file, foreign keys off, as a tool has.
class Tool {
public:
    explicit Tool(const QString& dataDir)
        : name(QStringLiteral("tool-") + QString::number(++counter))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dataDir + QStringLiteral("/workspace.sqlite"));
        require(db.open(), QStringLiteral("the tool cannot open the workspace"));
        run(QStringLiteral("PRAGMA foreign_keys=OFF"));
    }
    ~Tool()
    {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    void run(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery query(QSqlDatabase::database(name, false));
        query.prepare(sql);
        for (const QVariant& value : values) {
            query.addBindValue(value);
        }
        // A statement the schema refuses (a name taken twice) is one a tool could not run either.
        query.exec();
    }
    QVariantList column(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery query(QSqlDatabase::database(name, false));
        query.prepare(sql);
        for (const QVariant& value : values) {
            query.addBindValue(value);
        }
        QVariantList found;
        if (query.exec()) {
            while (query.next()) {
                found << query.value(0);
            }
        }
        return found;
    }

private:
    QString name;
    static inline int counter = 0;
};

const QStringList kScripts{QStringLiteral("问"), QStringLiteral("Вопрос"), QStringLiteral("سؤال"),
        QStringLiteral("प्रश्न"), QStringLiteral("ཞུ་བ"), QStringLiteral("질문"), QStringLiteral("🙂👩🏽‍❤️‍💋‍👨🏿")};

// What a seed did and checked.
struct Figures {
    int seeds = 0;
    int damages = 0;
    int starts = 0;
    int kills = 0;
    int fullDisks = 0;
    int postponed = 0;
    int refused = 0;
    int checks = 0;
};

class Run {
public:
    Run(quint64 seed, Figures& figures)
        : seed(seed), random(seed), figures(figures)
    {
        seedNewIds(seed);
    }
    ~Run() { seedNewIds(std::nullopt); }
    // What the seed did, a line each.
    const QStringList& said() const { return log; }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // The failure with the damage that led to it, or empty.
    QString run()
    {
        try {
            require(scratch.isValid(), QStringLiteral("no scratch folder"));
            dataDir = scratch.path() + QStringLiteral("/data");
            elsewhere = scratch.path() + QStringLiteral("/elsewhere");
            QDir().mkpath(elsewhere);
            build();
            damage();
            startAndCheck();
        } catch (const std::exception& failure) {
            freeTheWay();
            return QStringLiteral("seed %1: %2\n  %3").arg(seed).arg(QString::fromUtf8(failure.what()), log.join(QStringLiteral("\n  ")));
        }
        freeTheWay();
        return {};
    }

private:
    quint64 seed;
    std::mt19937_64 random;
    Figures& figures;
    QTemporaryDir scratch;
    QString dataDir;
    QString elsewhere;
    QStringList log;
    int counter = 0;
    // Every text the user wrote, and those the damage took for good.
    QSet<QString> written;
    QSet<QString> lost;
    QHash<QString, QString> origins;
    // Texts stored beyond the rules by an older version, by their unique start: the library shows
    // their start.
    QSet<QString> longStarts;
    // How the first start runs ("plain", "limit:…", "kill:…"), and what frees the way after it.
    QString startMode = QStringLiteral("plain");
    std::vector<std::function<void()>> freeing;
    bool fileDamage = false;

    int pick(int size) { return size <= 0 ? 0 : int(random() % quint64(size)); }
    bool chance(int percent) { return pick(100) < percent; }

    QString token()
    {
        return QStringLiteral("%1·%2·%3").arg(kScripts.at(pick(kScripts.size()))).arg(seed).arg(++counter);
    }

    QString text(const char* origin)
    {
        const QString made = token();
        written.insert(made);
        origins.insert(made, QString::fromUtf8(origin));
        return made;
    }

    // ---- The library

    QJsonObject chart()
    {
        QJsonArray lines;
        for (int i = 0; i < 6; ++i) {
            lines.append(6 + pick(4));
        }
        const QDateTime at(QDate(1950 + pick(100), 1 + pick(12), 1 + pick(28)), QTime(pick(24), pick(60)), Qt::UTC);
        return engine::computeChart(QJsonObject{{QStringLiteral("time"), at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))},
                {QStringLiteral("lines"), lines}});
    }

    void build()
    {
        Store store(dataDir, nullptr, QByteArray());
        QStringList folders;
        for (int i = 0, count = 1 + pick(3); i < count; ++i) {
            folders << store.addFolder(QStringLiteral("分类%1·%2").arg(seed).arg(i));
        }
        const QStringList statuses{QStringLiteral("verified"), QStringLiteral("failed"), QString()};
        QMap<QString, QStringList> casesOf;
        for (int i = 0, count = 3 + pick(8); i < count; ++i) {
            const QString folder = folders.at(pick(folders.size()));
            const QJsonObject snapshot = chart();
            const QString question = text("a case's question");
            QJsonObject record{{QStringLiteral("folder"), folder}, {QStringLiteral("question"), question},
                    {QStringLiteral("snapshot"), snapshot}};
            QString history;
            if (chance(40)) {
                history = store.appendHistory(QJsonObject{{QStringLiteral("snapshot"), snapshot},
                        {QStringLiteral("question"), question}});
            }
            QString joinTarget;
            QString groupName;
            bool targetIsGroup = false;
            if (!casesOf.value(folder).isEmpty() && chance(35)) {
                joinTarget = casesOf.value(folder).at(pick(casesOf.value(folder).size()));
                const QString group = store.groupOfRecord(joinTarget);
                if (!group.isEmpty()) {
                    joinTarget = group;
                    targetIsGroup = true;
                } else {
                    groupName = QStringLiteral("组%1·%2").arg(seed).arg(++counter);
                }
            }
            const QString id = store.addRecord(record, history, joinTarget, targetIsGroup, groupName);
            casesOf[folder] << id;
            if (chance(70)) {
                // Now and then the longest judgment a user may write.
                QString judgment = text("a judgment");
                if (chance(5)) {
                    written.remove(judgment);
                    judgment += QString(9000, QChar(0x65ad));
                    written.insert(judgment);
                    origins.insert(judgment, QStringLiteral("a long judgment"));
                }
                store.saveJudgment(id, judgment, {});
            }
            if (const QString status = statuses.at(pick(statuses.size())); !status.isEmpty()) {
                store.manageRecords({id}, folder, Store::RecordAction::SetVerification, status, false, {});
            }
            for (int n = 0, notes = pick(4); n < notes; ++n) {
                store.saveNote(id, text("a note"), {});
            }
        }
        for (int i = 0, count = pick(3); i < count; ++i) {
            store.appendHistory(QJsonObject{{QStringLiteral("snapshot"), chart()}, {QStringLiteral("question"), text("a casting's question")}});
        }
        if (chance(50)) {
            QJsonObject draft{{QStringLiteral("id"), QStringLiteral("current")}, {QStringLiteral("folder"), folders.first()},
                    {QStringLiteral("question"), text("the draft's question")}, {QStringLiteral("snapshot"), chart()}};
            store.saveDraft(draft);
        }
        if (chance(60)) {
            addItems(store);
        }
        store.setPreference(QStringLiteral("showNaJia"), chance(50));
        if (chance(30)) {
            // A backup the user keeps beside the copies.
            QDir().mkpath(dataDir + QStringLiteral("/backups"));
            exportPortable(store)->write(dataDir + QStringLiteral("/backups/我的备份.syq"));
        }
        store.flushEdits();
    }

    // Eight-characters and tarot records: a folder, a chart under it, a note under the chart.
    void addItems(Store& store)
    {
        const auto id = [](const char* version) {
            QString made = newId();
            made[14] = QLatin1Char(*version);
            return made;
        };
        const QString folder = id("1");
        const QString chartId = id("4");
        const QString note = id("4");
        const auto item = [](const QString& itemId, const char* kind, const QJsonValue& parent, const QJsonObject& data) {
            return QJsonObject{{"id", itemId}, {"kind", kind}, {"parentId", parent}, {"data", data}, {"schemaVersion", 1},
                    {"createdAt", 1700000000000.0}, {"updatedAt", 1700000000000.0}};
        };
        const QString name = text("an eight-characters folder's name");
        const QString noteText = text("an eight-characters note");
        const QJsonObject baziChart = QJsonDocument::fromJson(
                R"({"snapshot":{"schemaVersion":1,"engineVersion":"1.0.0","ruleVersion":"bazi-cn-v1",
                    "calendarVersion":"calendar-1.5.0","timeDataVersion":"iana-2025c","solarVersion":"noaa-meeus-eot-v1",
                    "pillars":[{"name":"甲子"},{"name":"丙寅"},{"name":"戊辰"},{"name":"庚申"}],
                    "extra":{"神煞关系版本":"bazi-annotations-v4"}}})")
                                              .object();
        const QList<std::pair<QString, QJsonObject>> rows{
                {QStringLiteral("portable.bazi.ndjson."), item(folder, "folder", QJsonValue::Null, {{"name", name}})},
                {QStringLiteral("portable.bazi.ndjson."), item(chartId, "chart", folder, baziChart)},
                {QStringLiteral("portable.bazi.ndjson."), item(note, "note", chartId, {{"text", noteText}})},
                {QStringLiteral("portable.tarot.ndjson."),
                        item(id("4"), "note", QJsonValue::Null, {{"text", text("a tarot note")}})},
        };
        store.transact([&] {
            for (const auto& [prefix, value] : rows) {
                store.execute(QStringLiteral("INSERT INTO metadata VALUES(?,?)"),
                        {prefix + value.value("id").toString(),
                                QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact))});
            }
        }, false);
    }

    // ---- The damage

    void damage()
    {
        const int count = 1 + pick(3);
        // The files after the rows: a tool writes the rows on a data folder as it stands.
        int files = 0;
        for (int i = 0; i < count; ++i) {
            const int kind = pick(100);
            if (kind < 60) {
                damageRow();
            } else if (kind < 82) {
                ++files;
            } else if (kind < 91) {
                startMode = QStringLiteral("limit:%1").arg(16384 + pick(int(2 * QFileInfo(dataDir + "/workspace.sqlite").size())));
                log << QStringLiteral("the disk fills at the start (%1)").arg(startMode);
            } else {
                static const QStringList steps{QStringLiteral("copying"), QStringLiteral("copy written"),
                        QStringLiteral("copied"), QStringLiteral("applied"), QStringLiteral("committed")};
                startMode = chance(30) ? QStringLiteral("kill:after %1").arg(pick(400))
                                       : QStringLiteral("kill:") + steps.at(pick(steps.size()));
                log << QStringLiteral("the start is killed (%1)").arg(startMode);
            }
            ++figures.damages;
        }
        // What replaces "backups" itself comes after what is done inside it.
        std::vector<int> kinds;
        for (int i = 0; i < files; ++i) {
            kinds.push_back(pick(13));
        }
        std::stable_sort(kinds.begin(), kinds.end(), [](int a, int b) { return (a >= 5 && a <= 8) < (b >= 5 && b <= 8); });
        for (const int kind : kinds) {
            damageFile(kind);
        }
    }

    // A random row of a table, by rowid; none when the table is empty.
    std::optional<qint64> anyRow(Tool& tool, const QString& table)
    {
        const QVariantList rows = tool.column(QStringLiteral("SELECT rowid FROM %1 ORDER BY rowid").arg(table));
        if (rows.isEmpty()) {
            return std::nullopt;
        }
        return rows.at(pick(int(rows.size()))).toLongLong();
    }

    // The texts a row holds, which a damage of it takes.
    void takeTexts(Tool& tool, const QString& table, qint64 rowid, const QStringList& members = {})
    {
        if (table == QLatin1String("notes")) {
            for (const QVariant& content : tool.column(QStringLiteral("SELECT content FROM notes WHERE rowid=?"), {rowid})) {
                lost.insert(content.toString());
            }
            return;
        }
        if (table == QLatin1String("records") || table == QLatin1String("drafts")) {
            for (const QString& member : members.isEmpty() ? QStringList{"question", "judgment"} : members) {
                for (const QVariant& value : tool.column(QStringLiteral("SELECT json_extract(payload,'$.%1') FROM %2 WHERE rowid=?")
                                                                 .arg(member, table),
                             {rowid})) {
                    lost.insert(value.toString());
                }
            }
        }
    }

    void damageRow()
    {
        Tool tool(dataDir);
        static const QStringList values{QStringLiteral("5"), QStringLiteral("1.5e300"), QStringLiteral("json('[1]')"),
                QStringLiteral("json('{}')"), QStringLiteral("json('null')"), QStringLiteral("json('true')"),
                QStringLiteral("''"), QStringLiteral("char(1)")};
        static const QStringList times{QStringLiteral("9999-12-31T00:00:00.000Z"), QStringLiteral("+275760-09-13T00:00:00.000Z"),
                QStringLiteral("0001-01-01T00:00:00.000Z"), QStringLiteral("1800-06-01T00:00:00.000Z"),
                QStringLiteral("2099-01-01T00:00:00.000Z"), QString(), QStringLiteral("不是时间")};
        switch (pick(12)) {
        case 0: { // a member of a case's payload replaced by a value of another kind
            const auto row = anyRow(tool, QStringLiteral("records"));
            if (!row) {
                return;
            }
            static const QStringList members{QStringLiteral("question"), QStringLiteral("judgment"), QStringLiteral("title"),
                    QStringLiteral("verificationStatus"), QStringLiteral("source"), QStringLiteral("createdAt"),
                    QStringLiteral("updatedAt"), QStringLiteral("snapshot")};
            const QString member = members.at(pick(members.size()));
            const QString value = values.at(pick(values.size()));
            if (member == QLatin1String("question") || member == QLatin1String("judgment")) {
                takeTexts(tool, QStringLiteral("records"), *row, {member});
            }
            tool.run(QStringLiteral("UPDATE records SET payload=json_set(payload,'$.%1',%2) WHERE rowid=?").arg(member, value), {*row});
            log << QStringLiteral("a case's %1 becomes %2").arg(member, value);
            return;
        }
        case 1: { // a column stored as bytes (its text kept) or as another value
            static const QStringList columns{QStringLiteral("folders.id"), QStringLiteral("records.id"),
                    QStringLiteral("records.folder"), QStringLiteral("notes.id"), QStringLiteral("notes.record"),
                    QStringLiteral("notes.content"), QStringLiteral("notes.created_at"), QStringLiteral("case_groups.id"),
                    QStringLiteral("case_groups.folder"), QStringLiteral("case_groups.name"),
                    QStringLiteral("case_group_members.record"), QStringLiteral("case_group_members.group_id"),
                    QStringLiteral("history.record"), QStringLiteral("case_groups.updated_at"), QStringLiteral("notes.updated_at")};
            const QStringList column = columns.at(pick(columns.size())).split(QLatin1Char('.'));
            const auto row = anyRow(tool, column.at(0));
            if (!row) {
                return;
            }
            const bool bytes = chance(60);
            const QString value = bytes ? QStringLiteral("CAST(%1 AS BLOB)").arg(column.at(1)) : values.at(pick(values.size()));
            if (!bytes && column.at(1) == QLatin1String("content")) {
                takeTexts(tool, QStringLiteral("notes"), *row);
            }
            tool.run(QStringLiteral("UPDATE %1 SET %2=%3 WHERE rowid=?").arg(column.at(0), column.at(1), value), {*row});
            log << QStringLiteral("%1 of a row becomes %2").arg(column.join(QLatin1Char('.')), value);
            return;
        }
        case 2: { // every id and link of a table stored as bytes
            static const QStringList statements{
                    QStringLiteral("UPDATE folders SET id=CAST(id AS BLOB)"),
                    QStringLiteral("UPDATE records SET id=CAST(id AS BLOB),folder=CAST(folder AS BLOB)"),
                    QStringLiteral("UPDATE notes SET id=CAST(id AS BLOB),record=CAST(record AS BLOB)"),
                    QStringLiteral("UPDATE case_groups SET id=CAST(id AS BLOB),folder=CAST(folder AS BLOB)"),
                    QStringLiteral("UPDATE case_group_members SET record=CAST(record AS BLOB),group_id=CAST(group_id AS BLOB)")};
            const QString statement = statements.at(pick(statements.size()));
            tool.run(statement);
            log << statement;
            return;
        }
        case 3: { // a time far out of range, or none
            static const QStringList places{QStringLiteral("records.createdAt"), QStringLiteral("records.updatedAt"),
                    QStringLiteral("folders.createdAt"), QStringLiteral("folders.updatedAt"),
                    QStringLiteral("notes.created_at"), QStringLiteral("notes.updated_at"),
                    QStringLiteral("case_groups.updated_at")};
            const QStringList place = places.at(pick(places.size())).split(QLatin1Char('.'));
            const auto row = anyRow(tool, place.at(0));
            if (!row) {
                return;
            }
            const QString time = times.at(pick(times.size()));
            if (place.at(1).contains(QLatin1Char('_'))) {
                tool.run(QStringLiteral("UPDATE %1 SET %2=? WHERE rowid=?").arg(place.at(0), place.at(1)), {time, *row});
            } else {
                tool.run(QStringLiteral("UPDATE %1 SET payload=json_set(payload,'$.%2',?) WHERE rowid=?").arg(place.at(0), place.at(1)),
                        {time, *row});
            }
            log << QStringLiteral("%1 of a row becomes \"%2\"").arg(place.join(QLatin1Char('.')), time);
            return;
        }
        case 4: { // an id that is no UUID, its links left as they were or carried along
            static const QStringList tables{QStringLiteral("folders"), QStringLiteral("records"), QStringLiteral("notes"),
                    QStringLiteral("case_groups")};
            const QString table = tables.at(pick(tables.size()));
            const auto row = anyRow(tool, table);
            if (!row) {
                return;
            }
            const QString old = tool.column(QStringLiteral("SELECT id FROM %1 WHERE rowid=?").arg(table), {*row}).value(0).toString();
            const QString id = chance(50) ? old.toUpper() : chance(50) ? QStringLiteral("not-a-uuid-%1").arg(++counter)
                                                                       : QString(1000 + pick(100000), QLatin1Char('x'));
            tool.run(QStringLiteral("UPDATE %1 SET id=? WHERE rowid=?").arg(table), {id, *row});
            const bool carried = chance(50);
            if (carried) {
                for (const auto& [child, link, parent] :
                        {std::tuple{"records", "folder", "folders"}, {"case_groups", "folder", "folders"},
                                {"drafts", "folder", "folders"}, {"notes", "record", "records"},
                                {"case_group_members", "record", "records"}, {"history", "record", "records"},
                                {"case_group_members", "group_id", "case_groups"}}) {
                    if (table == QLatin1String(parent)) {
                        tool.run(QStringLiteral("UPDATE %1 SET %2=? WHERE %2=?").arg(QLatin1String(child), QLatin1String(link)),
                                {id, old});
                    }
                }
            }
            log << QStringLiteral("a row of %1 gets the id \"%2\"%3").arg(table, id.left(40), carried ? " (links carried)" : "");
            return;
        }
        case 5: { // a row removed with foreign keys off
            static const QStringList tables{QStringLiteral("folders"), QStringLiteral("records"), QStringLiteral("case_groups"),
                    QStringLiteral("folders"), QStringLiteral("records")};
            const QString table = tables.at(pick(tables.size()));
            const auto row = anyRow(tool, table);
            if (!row) {
                return;
            }
            takeTexts(tool, table, *row);
            tool.run(QStringLiteral("DELETE FROM %1 WHERE rowid=?").arg(table), {*row});
            log << QStringLiteral("a row of %1 removed").arg(table);
            return;
        }
        case 6: { // an empty text
            const auto row = anyRow(tool, QStringLiteral("notes"));
            if (row && chance(50)) {
                takeTexts(tool, QStringLiteral("notes"), *row);
                tool.run(QStringLiteral("UPDATE notes SET content='' WHERE rowid=?"), {*row});
                log << QStringLiteral("a note's text emptied");
                return;
            }
            const auto record = anyRow(tool, QStringLiteral("records"));
            if (record) {
                takeTexts(tool, QStringLiteral("records"), *record, {QStringLiteral("question")});
                tool.run(QStringLiteral("UPDATE records SET payload=json_set(payload,'$.question','') WHERE rowid=?"), {*record});
                log << QStringLiteral("a case's question emptied");
            }
            return;
        }
        case 7: { // a huge text an older version stored
            const QString start = token();
            const QString huge = start + QString(350000, QChar(0x6ce8));
            longStarts.insert(start);
            const auto row = anyRow(tool, QStringLiteral("notes"));
            if (row && chance(50)) {
                takeTexts(tool, QStringLiteral("notes"), *row);
                tool.run(QStringLiteral("UPDATE notes SET content=? WHERE rowid=?"), {huge, *row});
                log << QStringLiteral("a note of 350,000 characters");
                return;
            }
            const auto record = anyRow(tool, QStringLiteral("records"));
            if (record) {
                takeTexts(tool, QStringLiteral("records"), *record, {QStringLiteral("judgment")});
                tool.run(QStringLiteral("UPDATE records SET payload=json_set(payload,'$.judgment',?) WHERE rowid=?"), {huge, *record});
                log << QStringLiteral("a judgment of 350,000 characters");
            }
            return;
        }
        case 8: { // a note whose case a tool removed, under an id of its own kind
            const auto row = anyRow(tool, QStringLiteral("notes"));
            if (!row) {
                return;
            }
            const QString id = chance(50) ? QStringLiteral("not-a-uuid") : newId().toUpper();
            tool.run(QStringLiteral("UPDATE notes SET record=? WHERE rowid=?"), {id, *row});
            log << QStringLiteral("a note's case becomes \"%1\"").arg(id);
            return;
        }
        case 9: { // a settings row or a sync row cut short
            if (chance(50)) {
                tool.run(QStringLiteral("INSERT OR REPLACE INTO metadata VALUES('portable.settings','{\"showNaJia\":true,\"x\":')"));
                log << QStringLiteral("the settings row cut short");
            } else {
                tool.run(QStringLiteral("INSERT OR REPLACE INTO metadata VALUES('sync.outbox.zeduza.0000000000000001','{')"));
                log << QStringLiteral("a sync row cut short");
            }
            return;
        }
        case 10: { // an eight-characters or tarot record of another kind of value
            const QVariantList keys = tool.column(QStringLiteral("SELECT key FROM metadata WHERE key LIKE 'portable.%.ndjson.%'"));
            if (keys.isEmpty()) {
                return;
            }
            const QString key = keys.at(pick(int(keys.size()))).toString();
            for (const QVariant& value : tool.column(QStringLiteral("SELECT value FROM metadata WHERE key=?"), {key})) {
                const QJsonObject data = QJsonDocument::fromJson(value.toString().toUtf8()).object().value("data").toObject();
                lost.insert(data.value("text").toString());
                lost.insert(data.value("name").toString());
            }
            const QString value = values.at(pick(values.size()));
            tool.run(QStringLiteral("UPDATE metadata SET value=json_set(value,'$.createdAt',%1) WHERE key=?").arg(value), {key});
            log << QStringLiteral("an item's time becomes %1").arg(value);
            return;
        }
        default: { // a draft of another kind of value
            const auto row = anyRow(tool, QStringLiteral("drafts"));
            if (!row) {
                return;
            }
            takeTexts(tool, QStringLiteral("drafts"), *row, {QStringLiteral("question")});
            tool.run(QStringLiteral("UPDATE drafts SET payload=json_set(payload,'$.question',1e999) WHERE rowid=?"), {*row});
            log << QStringLiteral("the draft's question beyond the reader");
            return;
        }
        }
    }

    static bool makeSpecial(const QString& path, bool socket)
    {
        return shiyuan::test::makeSpecialFile(path, socket);
    }

    // Whatever stands at path goes (an earlier damage may have left a folder there).
    static void clearPath(const QString& path)
    {
        const QFileInfo entry(path);
        if (entry.isDir() && !entry.isSymLink()) {
            QDir(path).removeRecursively();
        } else {
            QFile::remove(path);
        }
    }

    // What holds the copies, kept apart while "backups" is something else, and put back once the way is freed.
    void moveBackupsAway()
    {
        const QString backups = dataDir + QStringLiteral("/backups");
        const QString kept = elsewhere + QStringLiteral("/kept-backups");
        if (QFileInfo(backups).isDir() && !QFileInfo(kept).exists()) {
            QDir().rename(backups, kept);
        }
    }

    void damageFile(int kind)
    {
        fileDamage = true;
        const QString backups = dataDir + QStringLiteral("/backups");
        if (platform::entryKind(backups) == platform::EntryKind::Missing) {
            QDir().mkpath(backups);
        }
        if (platform::entryKind(backups) != platform::EntryKind::Folder && kind != 9 && kind != 10 && kind != 11) {
            // An earlier damage replaced "backups" already.
            return;
        }
        const QString registry = backups + QStringLiteral("/.temporary-backups");
        const QString exports = backups + QStringLiteral("/.user-exports");
        switch (kind) {
        case 0:
            clearPath(registry);
            fixtures::writeFile(registry, "{");
            log << QStringLiteral("the copies' registry is not JSON");
            return;
        case 1:
            clearPath(registry);
            QDir().mkpath(registry);
            log << QStringLiteral("the copies' registry is a folder");
            return;
        case 2:
            clearPath(registry);
            QFile::link(elsewhere, registry);
            log << QStringLiteral("the copies' registry is a link");
            return;
        case 3:
        case 4: {
            const QString path = pick(2) == 0 ? registry : exports;
            clearPath(path);
            const bool socket = chance(30);
            makeSpecial(path, socket);
            log << QStringLiteral("%1 is a %2").arg(QFileInfo(path).fileName(), socket ? "socket" : "named pipe");
            return;
        }
        case 5:
            moveBackupsAway();
            clearPath(backups);
            fixtures::writeFile(backups, "用户的文件");
            freeing.push_back([backups] { QFile::remove(backups); });
            log << QStringLiteral("\"backups\" is a plain file");
            return;
        case 6:
            moveBackupsAway();
            clearPath(backups);
            QFile::link(elsewhere, backups);
            log << QStringLiteral("\"backups\" is a link");
            return;
        case 7:
            moveBackupsAway();
            clearPath(backups);
            makeSpecial(backups, false);
            log << QStringLiteral("\"backups\" is a named pipe");
            return;
        case 8: {
            const bool unreadable = chance(50);
            QFile::setPermissions(backups, unreadable ? QFileDevice::Permissions() : QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            freeing.push_back([backups] {
                QFile::setPermissions(backups, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            });
            log << QStringLiteral("\"backups\" %1").arg(unreadable ? "unreadable" : "read-only");
            return;
        }
        case 9:
            QFile::remove(dataDir + QStringLiteral("/workspace.lock"));
            makeSpecial(dataDir + QStringLiteral("/workspace.lock"), false);
            log << QStringLiteral("the lock is a named pipe");
            return;
        case 10:
            makeSpecial(dataDir + QStringLiteral("/workspace.sqlite-wal"), false);
            log << QStringLiteral("the journal is a named pipe");
            return;
        case 11:
            makeSpecial(dataDir + QStringLiteral("/workspace.json"), false);
            log << QStringLiteral("the legacy file is a named pipe");
            return;
        default: {
            const QString folder = backups + QStringLiteral("/.zeduza-backup-x%1").arg(seed);
            QDir().mkpath(folder);
            makeSpecial(folder + QStringLiteral("/.copy-in-progress"), false);
            log << QStringLiteral("a scratch folder's mark is a named pipe");
            return;
        }
        }
    }

    // Puts back what a damage took away from the way (and the user would): also after a failure,
    // so that the scratch folder can be removed.
    void freeTheWay()
    {
        for (const auto& free : std::exchange(freeing, {})) {
            free();
        }
        QDirIterator it(scratch.path(), QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile::setPermissions(it.next(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    }

    // ---- The starts and the checks

    void startAndCheck()
    {
        StartSaid first = start(startMode);
        if (first.postponed.isEmpty() && first.ended && first.opened && startMode == QLatin1String("plain")) {
            // Opened with its repair (or nothing to repair): the checks run on it.
        } else {
            // Opened without its repair, refused, or killed: the library still opens and lists, and
            // once the way is freed a later start repairs.
            if (first.opened) {
                ++figures.postponed;
                checkFolders(QStringLiteral("while the repair waits"));
            }
            freeTheWay();
            first = start(QStringLiteral("plain"));
            require(first.opened, QStringLiteral("the start after the way was freed did not open: ") + first.failed);
            require(first.postponed.isEmpty(), QStringLiteral("the repair still waits once the way is free: ") + first.postponed);
        }
        const QStringList before = fixtures::dumpWorkspace(dataDir);
        const QStringList filesBefore = dataFolderFiles();
        {
            Store store(dataDir, nullptr, QByteArray());
            require(store.repairPostponed().isEmpty(), QStringLiteral("a second start postpones: ") + store.repairPostponed());
            require(fixtures::dumpWorkspace(dataDir) == before, QStringLiteral("a second start changed the workspace"));
            require(dataFolderFiles() == filesBefore,
                    QStringLiteral("a second start changed the data folder: %1 → %2")
                            .arg(filesBefore.join(QLatin1Char(',')), dataFolderFiles().join(QLatin1Char(','))));
            ++figures.checks;
            checkFolders(store, QStringLiteral("after the repair"));
            checkTexts(store);
            checkBackups(store);
        }
        checkGuestMerge();
    }

    StartSaid start(const QString& mode)
    {
        ++figures.starts;
        if (mode.startsWith(QLatin1String("kill:after "))) {
            // Killed after a random while, wherever the start is then.
            ++figures.kills;
            childprocess::Child child(QStringLiteral("damagedStart"), {dataDir, QStringLiteral("plain")});
            QThread::msleep(mode.mid(11).toULong());
            child.kill();
            return StartSaid{};
        }
        if (mode.startsWith(QLatin1String("kill:"))) {
            ++figures.kills;
            if (!childprocess::killAtPoint(QStringLiteral("damagedStart"), {dataDir, mode})) {
                // The step was never reached (nothing to repair): the start ran whole.
                log << QStringLiteral("(the kill's step was not reached)");
            }
            return StartSaid{};
        }
        if (mode.startsWith(QLatin1String("limit:"))) {
            ++figures.fullDisks;
        }
        const StartSaid said = startInChild(dataDir, mode);
        require(said.ended, QStringLiteral("the start (%1) did not end within %2 s").arg(mode).arg(kStartPatienceMs / 1000));
        if (!said.failed.isEmpty()) {
            ++figures.refused;
            log << QStringLiteral("(the start refused: %1)").arg(said.failed);
            // What is in the way, in one sentence the user can read.
            require(!said.failed.contains(QLatin1Char('\n')) && said.failed.count(QStringLiteral("。")) <= 1
                            && std::any_of(said.failed.begin(), said.failed.end(), [](QChar c) { return c.unicode() > 0x7f; }),
                    QStringLiteral("the start (%1) refused with no sentence of the user's: ").arg(mode) + said.failed);
            require(mode != QLatin1String("plain") || fileDamage,
                    QStringLiteral("rows alone kept the library closed: ") + said.failed);
        }
        return said;
    }

    // The files of the data folder and of "backups", as a start leaves them.
    QStringList dataFolderFiles() const
    {
        QStringList files;
        QDirIterator it(dataDir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = QDir(dataDir).relativeFilePath(path);
            if (name.startsWith(QLatin1String("workspace.sqlite")) || name == QLatin1String("workspace.lock")) {
                continue;
            }
            files << name;
        }
        files.sort();
        return files;
    }

    void checkFolders(const QString& when)
    {
        Store store(dataDir, nullptr, QByteArray());
        checkFolders(store, when);
    }

    // Every folder opens and lists what it counts; every case listed reads (or lists as a row
    // that cannot be read).
    void checkFolders(Store& store, const QString& when)
    {
        try {
            const QHash<QString, qint64> counts = folderCaseCounts(store);
            for (const QJsonValue& value : store.folders()) {
                const QString folder = value.toObject().value("id").toString();
                QSet<QString> groups;
                for (const QJsonValue& group : store.caseGroups(folder)) {
                    groups.insert(group.toObject().value("id").toString());
                }
                const QJsonArray page = store.entryPage(folder, groups, 0, 100000, false);
                int cases = 0;
                for (const QJsonValue& entry : page) {
                    if (!entry.toObject().value("groupHeader").toBool()) {
                        ++cases;
                        if (!isUnreadableRow(entry.toObject())) {
                            store.shownRecord(entry.toObject().value("id").toString());
                        }
                        store.shownNotes(entry.toObject().value("id").toString());
                    }
                }
                require(store.entryCount(folder, groups, false) == page.size(),
                        QStringLiteral("a folder counts %1 entries and lists %2 (%3)")
                                .arg(store.entryCount(folder, groups, false)).arg(page.size()).arg(when));
                require(counts.value(folder) == cases && store.recordCount(folder) == cases,
                        QStringLiteral("a folder counts %1 cases and lists %2 (%3)").arg(counts.value(folder)).arg(cases).arg(when));
                ++figures.checks;
            }
        } catch (const Failure&) {
            throw;
        } catch (const std::exception& error) {
            fail(QStringLiteral("a folder does not open (%1): %2").arg(when, QString::fromUtf8(error.what())));
        }
    }

    // Every text the user wrote that no damage took is in the library, where the windows read it
    // (a case listed as a row that cannot be read holds its texts in its row).
    void checkTexts(Store& store)
    {
        QSet<QString> readable;
        QStringList shownStarts;
        for (const QJsonValue& value : store.folders()) {
            const QString folder = value.toObject().value("id").toString();
            for (const QString& id : store.recordIds(folder, false)) {
                try {
                    const QJsonObject record = store.shownRecord(id);
                    readable << record.value("question").toString() << record.value("judgment").toString();
                    shownStarts << record.value("judgment").toString().left(60);
                } catch (const std::exception&) {
                    // A case listed as a row that cannot be read: its texts are read from its row below.
                }
                for (const QJsonValue& note : store.shownNotes(id)) {
                    readable << note.toObject().value("content").toString();
                    shownStarts << note.toObject().value("content").toString().left(60);
                }
                QSqlQuery raw = store.execute(QStringLiteral("SELECT json_extract(payload,'$.question'),"
                                                             "json_extract(payload,'$.judgment') FROM records WHERE id=? AND "
                                                             "json_valid(payload)"),
                        {id});
                while (raw.next()) {
                    readable << raw.value(0).toString() << raw.value(1).toString();
                    shownStarts << raw.value(1).toString().left(60);
                }
            }
        }
        for (const QJsonValue& draft : store.drafts()) {
            readable << draft.toObject().value("question").toString();
        }
        for (const QJsonValue& entry : store.history()) {
            readable << entry.toObject().value("question").toString();
        }
        QSqlQuery items = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key LIKE 'portable.%.ndjson.%'"));
        while (items.next()) {
            const QJsonObject data = QJsonDocument::fromJson(items.value(0).toString().toUtf8()).object().value("data").toObject();
            readable << data.value("text").toString() << data.value("name").toString();
        }
        QStringList missing;
        for (const QString& text : written) {
            if (!lost.contains(text) && !readable.contains(text)) {
                missing << text + QStringLiteral(" (%1)").arg(origins.value(text));
            }
        }
        for (const QString& start : longStarts) {
            if (std::none_of(lost.begin(), lost.end(), [&](const QString& gone) { return gone.startsWith(start); })
                    && std::none_of(shownStarts.begin(), shownStarts.end(), [&](const QString& shown) { return shown.startsWith(start); })) {
                missing << start + QStringLiteral("…");
            }
        }
        require(missing.isEmpty(), QStringLiteral("texts no longer in the library: ") + missing.join(QStringLiteral(" / ")));
        ++figures.checks;
    }

    // The export of every folder and of the whole goes through; what it writes reads back and
    // merges and replaces; every case of the library is written or named.
    void checkBackups(Store& store)
    {
        QList<ExportNote> notes;
        std::unique_ptr<PortableBackup> whole;
        try {
            whole = exportPortable(store, nullptr, false, &notes);
        } catch (const std::exception& error) {
            fail(QStringLiteral("the export refused: ") + QString::fromUtf8(error.what()));
        }
        QStringList said;
        for (const ExportNote& note : notes) {
            said << note.text;
        }
        const QString path = scratch.path() + QStringLiteral("/part.syq");
        QStringList folders;
        for (const QJsonValue& value : store.folders()) {
            folders << value.toObject().value("id").toString();
        }
        for (const QString& folder : folders + QStringList{QString()}) {
            const bool all = folder.isEmpty();
            try {
                const std::unique_ptr<PortableBackup> part = all ? whole->selected([](QStringView) { return true; }, true, true, true, true)
                                                                 : whole->selected({folder}, true, true, true);
                part->write(path);
                PortableBackup read;
                read.read(path);
                QSet<QString> backed;
                read.forEach(QStringLiteral("cases.ndjson"), [&](const QJsonObject& record) { backed.insert(record.value("id").toString()); });
                for (const QString& id : all ? QStringList() : store.recordIds(folder, false)) {
                    QSqlQuery row = store.execute(QStringLiteral("SELECT json_extract(payload,'$.title') FROM records WHERE id=? "
                                                                 "AND json_valid(payload)"),
                            {id});
                    const QString title = row.next() ? row.value(0).toString() : QString();
                    row.finish();
                    require(backed.contains(id) || std::any_of(said.begin(), said.end(), [&](const QString& note) {
                        return note.contains(QStringLiteral("「%1」").arg(quotedText(title)))
                                || note.contains(QStringLiteral("有一条卦例的资料已损坏")) || note.contains(QStringLiteral("其中的卦例和批注也没有备份"));
                    }),
                            QStringLiteral("a case neither backed up nor named: 「%1」").arg(title));
                }
                fixtures::Workspace merged;
                importPortable(merged.store(), read, false, true, false);
                fixtures::Workspace replaced;
                importPortable(replaced.store(), read, true, true, false);
                if (all) {
                    // A merge of what it wrote into the library itself: every item is found there.
                    // Its safety copy needs "backups": where a plain file stands there, the merge
                    // says so and changes nothing.
                    try {
                        importPortable(store, read, false, false, false);
                    } catch (const std::exception& error) {
                        require(QString::fromUtf8(error.what()).contains(QStringLiteral("“backups”")),
                                QStringLiteral("the merge into the library refused: ") + QString::fromUtf8(error.what()));
                    }
                }
                ++figures.checks;
            } catch (const Failure&) {
                throw;
            } catch (const std::exception& error) {
                fail(QStringLiteral("the backup of %1 did not go through: %2")
                                .arg(all ? QStringLiteral("the whole") : QStringLiteral("a folder"), QString::fromUtf8(error.what())));
            }
        }
    }

    // The guest merge of a copy of the library into an account's: the guest's content goes over
    // or stays named with the guest.
    void checkGuestMerge()
    {
        const QString guestDir = scratch.path() + QStringLiteral("/guest");
        QDir().mkpath(guestDir);
        QFile::copy(dataDir + QStringLiteral("/workspace.sqlite"), guestDir + QStringLiteral("/workspace.sqlite"));
        try {
            Store guest(guestDir, nullptr, QByteArray());
            fixtures::Workspace account;
            app::BackupProfileMerge merge;
            const QString fingerprint = merge.fingerprint(guest);
            merge.importInto(guest, account.store());
            // Every case of the guest went over, or the merge names it (it stays with the guest).
            QSqlQuery cases = guest.execute(QStringLiteral("SELECT id,CASE WHEN json_valid(payload) THEN "
                                                           "json_extract(payload,'$.title') END FROM records"));
            while (cases.next()) {
                const QString title = cases.value(1).toString();
                const QStringList named = merge.leftOut();
                require(account.store().hasRecord(cases.value(0).toString())
                                || std::any_of(named.begin(), named.end(), [&](const QString& note) {
                                       return note.contains(QStringLiteral("「%1」").arg(quotedText(title)))
                                               || note.contains(QStringLiteral("有一条卦例的资料已损坏"))
                                               || note.contains(QStringLiteral("其中的卦例和批注也没有备份"));
                                   }),
                        QStringLiteral("the guest merge neither carried nor named 「%1」").arg(title));
            }
            cases.finish();
            merge.finishGuestMerge(guest, QStringLiteral("0a0b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e6f"), fingerprint);
            ++figures.checks;
        } catch (const Failure&) {
            throw;
        } catch (const std::exception& error) {
            fail(QStringLiteral("the guest merge did not go through: ") + QString::fromUtf8(error.what()));
        }
    }
};

// The seeds a run takes: the fixed ones, or "first-last" from SHIYUAN_DAMAGE_SEEDS.
std::pair<quint64, quint64> seedRange()
{
    const QStringList parts = qEnvironmentVariable("SHIYUAN_DAMAGE_SEEDS").split(QLatin1Char('-'));
    if (parts.size() == 2) {
        return {parts.at(0).toULongLong(), parts.at(1).toULongLong()};
    }
    return {1, 0};
}

} // namespace

SHIYUAN_TEST_CHILD(damagedStart)

class DamageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { store::registerWorkspaceDrivers(); }

    void aDamagedLibraryOpensAndKeepsWhatTheUserWrote_data()
    {
        QTest::addColumn<quint64>("seed");
        const auto [first, last] = seedRange();
        if (first <= last) {
            QTest::newRow("seeds asked for instead") << quint64(0);
            return;
        }
        for (quint64 seed = 1; seed <= 24; ++seed) {
            QTest::addRow("seed %llu", static_cast<unsigned long long>(seed)) << seed;
        }
    }

    void aDamagedLibraryOpensAndKeepsWhatTheUserWrote()
    {
        QFETCH(quint64, seed);
        if (seed == 0) {
            QSKIP("the seeds asked for run in askedSeeds");
        }
        Figures figures;
        const QString failure = Run(seed, figures).run();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // The seeds asked for in the environment, each on its own; every failing seed is printed with
    // its damage, and a line of figures at the end.
    void askedSeeds()
    {
        const auto [first, last] = seedRange();
        if (first > last) {
            QSKIP("no seeds asked for");
        }
        Figures figures;
        int failed = 0;
        for (quint64 seed = first; seed <= last; ++seed) {
            ++figures.seeds;
            Run run(seed, figures);
            const QString failure = run.run();
            if (!failure.isEmpty()) {
                ++failed;
                std::fprintf(stderr, "FAILED %s\n", qPrintable(failure));
            } else if (qEnvironmentVariableIsSet("SHIYUAN_DAMAGE_TRACE")) {
                std::fprintf(stderr, "PASSED seed %llu\n  %s\n", static_cast<unsigned long long>(seed),
                        qPrintable(run.said().join(QStringLiteral("\n  "))));
            }
        }
        std::fprintf(stdout, "DAMAGE seeds=%d failed=%d damages=%d starts=%d kills=%d fulldisks=%d postponed=%d refused=%d checks=%d\n",
                figures.seeds, failed, figures.damages, figures.starts, figures.kills, figures.fullDisks, figures.postponed,
                figures.refused, figures.checks);
        QCOMPARE(failed, 0);
    }
};

SHIYUAN_TEST(DamageTest)
#include "DamageTest.moc"
