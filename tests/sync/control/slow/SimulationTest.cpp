// Devices of one account in ordinary use, simulated: two or three devices with
// real workspaces and the runtime of the program's window sync through the
// tests' sync server, which at random drops a reply after processing the
// request or fails a request before it arrives. Each seed makes a sequence of
// random user actions (folders, cases, judgments, notes, moves, case groups,
// preferences, the folder order, charts cast into the history, going offline,
// restarting) and runs in a random interleaving, with the roads beside them:
// pulls in pages of a few entries, an action of a user while that device's run
// is under way, and the server restored from a backup, which a device either
// proves by itself or re-syncs from its local data after; rarer, the server's
// record dataset cleared or replaced by another copy (one of its backups, or an
// empty one), onto which every device moves at its next run, keeping under new
// ids the work the server never confirmed; at every quiet point (faults
// off, every review settled as a user would, each device synced twice with no
// new action) it checks that
// - every device holds the same library: folders and their order, cases,
//   notes, case groups, preferences and history; and rests on the server's
//   current dataset;
// - every text written on any device is on every device, or was shown in a
//   review the user settled, or was deleted or replaced by a user on a device
//   that held it, or only a dataset the server cleared or replaced held it:
//   the new copy lacks it, and no device held it as work the server never
//   confirmed when it moved (a device that did keeps it as it moves);
// - no device is stuck: a case made afterwards on any device reaches every other;
// - no review names an entity that only one device changed (what a device
//   re-made as it moved counts as its change; a review made on a replaced
//   dataset meets what changed before it went, and its answer holds nothing);
// - every run ends, and only with success or a review to settle (or, while the
//   server holds a case no device can store, with that case named as set aside).
// Damage comes as actions of its own (SimulationDamage.h); every start opens the
// library and tells what its repair did, and the server never holds what a
// repair made or moved as a change of the user.
// A failing seed prints its actions for a replay. SHIYUAN_SIMULATION_SEEDS
// ("first-last") runs other seeds than the fixed ones and prints what passed;
// SHIYUAN_SIMULATION_TRACE adds to the printed actions, after each, what the
// server holds and what each device waits to send or has to review, and prints
// the actions of a passing seed too.
#include "SimulationDamage.h"
#include "StoreFixtures.h"
#include "store/StartupRepair.h"
#include "store/WorkspaceIds.h"
#include "support/SyncRig.h"
#include "support/SyncServer.h"
#include "support/TestRegistry.h"
#include "sync/control/ReviewTexts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

using syncrig::AccountReply;

// The tests' server behind the session transport in this process; while faults are on, a request
// may fail before it reaches the server or lose its reply after the server processed it.
class FaultyTransport : public session::SyncTransport {
public:
    FaultyTransport(syncserver::SyncServerModel& model, QString account, QString installation, std::mt19937_64& random,
            const bool& faults)
        : server(model), profile{{"profile", QJsonObject{{"id", account}}}}, device(std::move(installation)),
          random(random), faults(faults)
    {
    }

    void request(const QByteArray& method, const QString& path, const QJsonObject& body, QObject* context,
            Done done) override
    {
        const int roll = faults ? int(random() % 100) : 100;
        session::AccountReply reply;
        if (roll < 3) {
            reply = session::AccountReply{{}, QStringLiteral("NETWORK_UNAVAILABLE"), QStringLiteral("网络不可用"), 0};
        } else {
            // A server may answer a pull with fewer entries than the client asked for.
            QJsonObject asked = body;
            if (pageLimit > 0 && path.endsWith(QLatin1String("/pull"))) {
                asked.insert("limit", std::min<qint64>(pageLimit, body.value("limit").toInteger()));
            }
            const syncserver::Answer answer = server.answer(method, path, asked);
            reply = session::AccountReply{answer.body, {}, {}, answer.status};
            if (roll < 6) {
                reply = session::AccountReply{{}, QStringLiteral("NETWORK_TIMEOUT"), QStringLiteral("网络超时"), 0};
            } else if (answer.status >= 300) {
                reply = session::AccountReply{{}, answer.body.value("code").toString(),
                        answer.body.value("message").toString(), answer.status};
            }
        }
        QTimer::singleShot(0, context, [this, path, done = std::move(done), reply] {
            if (beforeReply) {
                beforeReply(path);
            }
            done(reply);
        });
    }
    QJsonObject session() const override { return profile; }
    quint64 requestGeneration() const override { return 1; }
    QString installationId() const override { return device; }

    // The most entries a pull's page carries (0: as many as the client asks for).
    int pageLimit = 0;
    // Called as the reply to a request (path "sync/session/zeduza/push"…) is about to reach the
    // client: the user may act between a request the server processed and its reply.
    std::function<void(const QString& path)> beforeReply;

private:
    syncserver::SyncServerModel& server;
    QJsonObject profile;
    QString device;
    std::mt19937_64& random;
    const bool& faults;
};

using Device = syncrig::RuntimeDevice<FaultyTransport>;

const QStringList installations{QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"),
        QStringLiteral("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb"), QStringLiteral("cccccccc-cccc-4ccc-8ccc-cccccccccccc")};

const QStringList preferenceKeys{QStringLiteral("showNaJia"), QStringLiteral("showAllHiddenSpirits"),
        QStringLiteral("almanacLunarFirst")};

// What a seed did and what it checked.
struct Figures {
    int actions = 0;
    int syncs = 0;
    int checks = 0;
    int reviews = 0;
    int damages = 0;
};

// A failure of the simulation: its message names what was wrong.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Simulation {
public:
    explicit Simulation(quint64 seed)
        : seed(seed), random(seed), faultRandom(seed ^ 0x5deece66dULL), roadRandom(seed ^ 0x2545f4914f6cdd1dULL)
    {
        // The ids the devices make come from the seed too: a replay makes the same ones.
        seedNewIds(seed);
        // SHIYUAN_SIMULATION_SERVER=strict: a server that does only what the protocol asks.
        server.strict = qEnvironmentVariable("SHIYUAN_SIMULATION_SERVER") == QLatin1String("strict");
        const int count = 2 + int(random() % 2);
        // Half the seeds' server answers pulls in pages of one to three entries: every pull of
        // more than that goes page by page.
        const int pageLimit = roadRandom() % 2 == 0 ? 1 + int(roadRandom() % 3) : 0;
        for (int i = 0; i < count; ++i) {
            devices.push_back(std::make_unique<Device>(syncrig::OnClock{std::make_shared<syncrig::SteppedClock>()},
                    server, syncrig::account, installations.at(i), faultRandom, faults));
            devices.back()->transport.pageLimit = pageLimit;
            devices.back()->transport.beforeReply = [this, i](const QString& path) { editInRun(i, path); };
            offline.push_back(0);
        }
        if (pageLimit > 0) {
            log << QStringLiteral("云端每页最多 %1 项").arg(pageLimit);
        }
    }

    ~Simulation() { seedNewIds(std::nullopt); }
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // Runs the seed; the failure's text with the actions that led to it, or empty.
    QString run()
    {
        try {
            Device& first = *devices.front();
            const QString folder = first.store().addFolder(QStringLiteral("默认"));
            (void)folder;
            step(0, QStringLiteral("开启同步"), [&] {
                for (auto& device : devices) {
                    device->runtime->setMode(QStringLiteral("manual"));
                    if (!device->idle()) {
                        throw Failure("the first run never ended");
                    }
                }
            });
            const int actions = 24 + int(random() % 16);
            for (int n = 0; n < actions; ++n) {
                act();
                if (n == actions / 2) {
                    quiet();
                }
            }
            quiet();
        } catch (const std::exception& failure) {
            return QStringLiteral("seed %1: %2\n%3").arg(seed).arg(QString::fromUtf8(failure.what()), log.join('\n'));
        }
        return {};
    }

    Figures figures;
    // The actions taken so far, a line each, as a failing seed prints them.
    QString actions() const { return log.join('\n'); }

private:
    quint64 seed;
    std::mt19937_64 random;
    // The faults draw from a stream of their own: the actions of a seed stay the same however
    // many requests a run makes.
    std::mt19937_64 faultRandom;
    // The roads beside the user's actions (the server's page size, a backup of the server restored,
    // an edit while a run is under way) draw from a stream of their own too.
    std::mt19937_64 roadRandom;
    bool faults = true;
    syncserver::SyncServerModel server;
    simulation::Damage damage{server, seed};
    std::vector<std::unique_ptr<Device>> devices;
    // The backups the service took of itself, oldest first.
    std::vector<syncserver::SyncServerModel::Backup> backups;
    std::vector<int> offline;  // actions each device still stays offline
    QStringList log;
    int counter = 0;
    // Texts written (judgments and notes), and those allowed to be gone: deleted or replaced by a
    // user on a device that held them, or shown in a review the user settled.
    std::set<QString> written;
    std::set<QString> released;
    // Entities (and their parents) each device changed since the last quiet point.
    std::vector<std::set<QString>> touched = std::vector<std::set<QString>>(3);
    // Cases each device holds as the start-up repair's stand-in, which hides what the server holds
    // of them (see simulation::Harm), until the server's case takes its place.
    std::vector<std::set<QString>> hidden = std::vector<std::set<QString>>(3);
    // Cases each device's repair moved out of a folder a tool removed, or made a stand-in of, with
    // the folder the server (or their waiting creation) still holds them in: a change of such a
    // case is one under that folder there.
    std::vector<QMap<QString, QString>> movedFrom = std::vector<QMap<QString, QString>>(3);
    // Entities (and fields) each device changed since its last run that sent everything.
    std::vector<std::set<QString>> pending = std::vector<std::set<QString>>(3);
    // Of those, what each device's user changed while its run was under way: the run that ends
    // may not have sent it.
    std::vector<std::set<QString>> madeInRun = std::vector<std::set<QString>>(3);
    bool editingInRun = false;
    QString failedInRun;
    // What the user's answers to reviews left each entity ("case:id", "note:id", "folder:id",
    // "preferences") holding, until a user changes the entity or a later answer names it.
    struct Answer {
        QString told;     // the answer as the log shows it
        bool present = true;
        QMap<QString, QJsonValue> fields;
        QString caseKey;  // a note's case
    };
    std::map<QString, Answer> answered;
    // The folder a device last held each case in when a user answered a review.
    QMap<QString, QString> lastFolder;
    // The server's record dataset cleared or replaced by another copy: whether each generation the
    // server left behind was cleared (true) or replaced.
    std::map<QString, bool> retiredCleared;
    // What each device changed before the dataset last went, until it moves onto the new one: its
    // reviews made on the old dataset are checked against these too.
    std::vector<std::set<QString>> touchedBeforeDataset = std::vector<std::set<QString>>(3);
    // A device about to move onto the server's new dataset: the generation it leaves, the texts it
    // holds, and of those the texts of the work the server never confirmed, which it must keep.
    struct Moving {
        QString from;
        std::set<QString> held;
        std::set<QString> unconfirmed;
        QStringList queued;  // the entities its outbox held: the move sends them again as its own
        std::map<QString, qint64> serverVersions;  // the server's entities before the run
    };
    std::vector<std::optional<Moving>> moving = std::vector<std::optional<Moving>>(3);
    // Since the dataset last went: the texts a device let go as it moved onto the new one, and the
    // texts each device's last move had to keep.
    std::set<QString> letGo;
    std::vector<std::set<QString>> keptInMove = std::vector<std::set<QString>>(3);
    // Until the next quiet point after the dataset went: what the new copy holds of each folder,
    // case and note, as heldOf reads it, and the entities the devices held that it lacks.
    std::map<QString, QJsonObject> copyHolds;
    std::set<QString> goneWithDataset;

    inline static const QString kNameTaken = QStringLiteral("已有同名分类");

    int pick(int size) { return size <= 0 ? -1 : int(random() % quint64(size)); }
    QString token() { return QStringLiteral("T%1.%2").arg(seed).arg(++counter); }

    // One action of a user; an exception from it fails the seed, save a refusal the action's own
    // rules give with the very text the user reads (a name taken, something gone meanwhile).
    void step(int index, const QString& what, const std::function<void()>& work, const QStringList& refusals = {})
    {
        log << QStringLiteral("%1 %2").arg(QChar('A' + index)).arg(what);
        try {
            work();
        } catch (const Failure&) {
            throw;
        } catch (const std::exception& error) {
            const QString text = QString::fromUtf8(error.what());
            if (!refusals.contains(text)) {
                throw Failure(QStringLiteral("%1 failed: %2").arg(what, text).toStdString());
            }
            log << QStringLiteral("  拒绝：%1").arg(text);
            return;
        }
        if (qEnvironmentVariableIsSet("SHIYUAN_SIMULATION_TRACE")) {
            trace();
        }
    }

    // With SHIYUAN_SIMULATION_TRACE set, the log gains after each action what the server holds of
    // cases and notes and what each device waits to send or has to review.
    void trace()
    {
        for (const auto& [key, entity] : server.entities) {
            const QJsonObject payload = entity.value("payload").toObject();
            if (key.startsWith(QLatin1String("preferences"))) {
                log << QStringLiteral("    server preferences v%1 %2")
                                .arg(entity.value("serverVersion").toInteger())
                                .arg(QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)));
                continue;
            }
            log << QStringLiteral("    server %1 v%2%3 %4 %5 %6")
                            .arg(key.left(13))
                            .arg(entity.value("serverVersion").toInteger())
                            .arg(entity.value("deleted").toBool() ? " deleted" : "")
                            .arg(payload.value("question").toString() + payload.value("name").toString(),
                                    (payload.value("judgment").toString() + payload.value("content").toString()).left(24),
                                    payload.value("folderId").toString().left(8) + payload.value("caseId").toString().left(8));
        }
        const auto rows = server.backup().rows;
        if (rows.count(QStringLiteral("zeduza-groups"))) {
            for (const auto& [id, row] : rows.at(QStringLiteral("zeduza-groups"))) {
                log << QStringLiteral("    server group:%1 %2").arg(id.left(8),
                                QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact)).left(220));
            }
        }
        for (size_t j = 0; j < devices.size(); ++j) {
            if (!devices[j]->runtime) {
                continue;
            }
            // The folders and groups the device holds, with the group's folder and members.
            QSqlQuery shelves = devices[j]->store().execute(QStringLiteral(
                    "SELECT 'folder '||substr(id,1,8)||' '||name FROM folders UNION ALL SELECT 'group '||"
                    "substr(g.id,1,8)||' '||g.name||' in '||substr(g.folder,1,8)||' of '||coalesce((SELECT "
                    "group_concat(substr(m.record,1,8),',') FROM case_group_members m WHERE m.group_id=g.id),'') "
                    "FROM case_groups g ORDER BY 1"));
            QStringList shelved;
            while (shelves.next()) {
                shelved << shelves.value(0).toString();
            }
            log << QStringLiteral("    %1 has %2").arg(QChar('A' + int(j))).arg(shelved.join(QStringLiteral("; ")));
            // The texts the device holds, by case, so that a text's way can be followed.
            QSqlQuery texts = devices[j]->store().execute(QStringLiteral(
                    "SELECT substr(id,1,8),json_extract(payload,'$.judgment') FROM records WHERE "
                    "json_extract(payload,'$.judgment')<>'' UNION ALL SELECT substr(record,1,8),content FROM notes "
                    "ORDER BY 1,2"));
            QStringList held;
            while (texts.next()) {
                held << texts.value(0).toString() + ':' + texts.value(1).toString();
            }
            if (!held.isEmpty()) {
                log << QStringLiteral("    %1 holds %2").arg(QChar('A' + int(j))).arg(held.join(' '));
            }
            QSqlQuery rows = devices[j]->store().execute(QStringLiteral(
                    "SELECT key,CASE WHEN key LIKE 'sync.outbox.zeduza.%' AND json_valid(value) THEN "
                    "json_extract(value,'$.mutation.operation')||' '||json_extract(value,'$.mutation.entityType')||':'||"
                    "substr(json_extract(value,'$.mutation.entityId'),1,8)||' base '||"
                    "json_extract(value,'$.mutation.baseServerVersion')||' '||"
                    "substr(coalesce(json_extract(value,'$.mutation.patch'),''),1,160) ELSE substr(value,1,220) END "
                    "FROM metadata WHERE key LIKE 'sync.outbox.%' OR key LIKE "
                    "'sync.review.zeduza.%' OR key LIKE 'sync.standin.%' OR key='sync.rebuild' "
                    "OR key='sync.entity.zeduza.preferences.preferences' ORDER BY key"));
            while (rows.next()) {
                log << QStringLiteral("    %1 %2 %3").arg(QChar('A' + int(j))).arg(rows.value(0).toString(),
                        rows.value(1).toString());
            }
        }
    }

    // The device's rows as (sort key, id) lists, in an order of the simulation's own making.
    QStringList ids(Device& device, const QString& sql)
    {
        QStringList found;
        QSqlQuery rows = device.store().execute(sql);
        while (rows.next()) {
            found << rows.value(0).toString();
        }
        return found;
    }
    QStringList folders(Device& d) { return ids(d, QStringLiteral("SELECT id FROM folders ORDER BY name")); }
    QStringList cases(Device& d)
    {
        return ids(d, QStringLiteral("SELECT id FROM records ORDER BY json_extract(payload,'$.question'),id"));
    }
    QStringList notes(Device& d) { return ids(d, QStringLiteral("SELECT id FROM notes ORDER BY content,id")); }
    QStringList groups(Device& d) { return ids(d, QStringLiteral("SELECT id FROM case_groups ORDER BY name,id")); }
    QString question(Device& d, const QString& caseId)
    {
        return d.value(QStringLiteral("SELECT json_extract(payload,'$.question') FROM records WHERE id=?"), caseId);
    }
    QString folderOf(Device& d, const QString& caseId)
    {
        return d.value(QStringLiteral("SELECT folder FROM records WHERE id=?"), caseId);
    }

    // Every text of a case with its notes, or of a folder's cases, on the device.
    void release(Device& d, const QString& sql, const QString& id)
    {
        QSqlQuery rows = d.store().execute(sql, {id});
        while (rows.next()) {
            released.insert(rows.value(0).toString());
        }
    }
    void releaseCase(Device& d, const QString& caseId)
    {
        release(d, QStringLiteral("SELECT json_extract(payload,'$.judgment') FROM records WHERE id=?"), caseId);
        release(d, QStringLiteral("SELECT content FROM notes WHERE record=?"), caseId);
    }
    // A change of a user on device i: the entity and the field changed ("*" for the whole entity,
    // as a creation or deletion is).
    void touch(int i, const QString& entity, const QString& field = QStringLiteral("*"))
    {
        for (std::set<QString>* keys : {&touched[size_t(i)], &pending[size_t(i)]}) {
            keys->insert(entity);
            keys->insert(entity + '#' + field);
        }
        if (editingInRun) {
            madeInRun[size_t(i)].insert(entity);
            madeInRun[size_t(i)].insert(entity + '#' + field);
        }
        forgetAnswers(entity);
    }
    void forgetAnswers(const QString& entity)
    {
        std::erase_if(answered, [&](const auto& entry) {
            return entry.first == entity || entry.second.caseKey == entity;
        });
    }
    void touchCase(int i, Device& d, const QString& caseId, const QString& field = QStringLiteral("*"))
    {
        touch(i, "case:" + caseId, field);
        touched[size_t(i)].insert("folder:" + folderOf(d, caseId));
        if (movedFrom[size_t(i)].contains(caseId)) {
            touched[size_t(i)].insert("folder:" + movedFrom[size_t(i)].value(caseId));
        }
        const QString group = d.value(QStringLiteral("SELECT group_id FROM case_group_members WHERE record=?"), caseId);
        if (!group.isEmpty()) {
            touch(i, "group:" + group);
        }
    }

    void touchNotes(int i, Device& d, const QString& caseId)
    {
        for (const QString& note : ids(d, "SELECT id FROM notes WHERE record='" + caseId + "'")) {
            touch(i, "note:" + note);
        }
    }

    // Now and then the user of device i changes the library while its run is under way: after the
    // server processed a push and before its receipt arrives, between the pages of a pull, or
    // between any other two requests. A failure of the edit fails the seed once the run is over.
    void editInRun(int i, const QString& path)
    {
        if (!faults || editingInRun || !failedInRun.isEmpty() || roadRandom() % 100 >= 4) {
            return;
        }
        editingInRun = true;
        log << QStringLiteral("%1 同步中（%2 已处理）：").arg(QChar('A' + i)).arg(path.section('/', 2));
        ++figures.actions;
        try {
            edit(i, 22 + pick(72));
        } catch (const std::exception& failure) {
            failedInRun = QString::fromUtf8(failure.what());
        }
        editingInRun = false;
        noteEditBeforeMove(i);
    }
    // An edit made while the run that moves device i onto the new dataset is under way, before the
    // move: what it wrote is held as the move begins, just as if the user had written it before
    // the run, and is kept or let go by the same rules.
    void noteEditBeforeMove(int i)
    {
        Device& d = *devices[size_t(i)];
        std::optional<Moving>& move = moving[size_t(i)];
        if (!move || ownedGeneration(d) != move->from) {
            return;
        }
        const auto found = retiredCleared.find(move->from);
        move->held.merge(heldTexts(d));
        move->unconfirmed.merge(unconfirmedTexts(d, found != retiredCleared.end() && found->second));
    }
    void rethrowEditInRun()
    {
        if (!failedInRun.isEmpty()) {
            throw Failure(("an edit while the run was under way: " + failedInRun).toStdString());
        }
    }

    void act()
    {
        // The service keeps backups of itself and may be restored from one of them: a road of its
        // own, not while the server holds a case no device can store (whose bookkeeping follows
        // the server's writes, not its restores).
        const int road = int(roadRandom() % 100);
        if (road < 3 && !damage.overLongOnServer()) {
            ++figures.actions;
            backups.push_back(server.backup());
            log << QStringLiteral("云端备份 %1").arg(backups.size());
            return;
        }
        if (road < 6 && !backups.empty() && !damage.overLongOnServer()) {
            ++figures.actions;
            restoreServer(backups.size() - 1 - size_t(roadRandom() % backups.size()));
            return;
        }
        // Rarer still, the service's record dataset is cleared, or replaced by another copy of the
        // account's data (one of the service's backups, or an empty one); not while the server holds
        // a case no device can store either.
        if (road == 6 && !damage.overLongOnServer()) {
            ++figures.actions;
            replaceDataset(roadRandom() % 2 == 0);
            return;
        }
        if (damage.due()) {
            ++figures.actions;
            harm();
            return;
        }
        const int i = pick(int(devices.size()));
        Device& d = *devices[size_t(i)];
        ++figures.actions;
        const int kind = pick(100);
        if (kind < 22) {
            if (offline[size_t(i)] > 0) {
                --offline[size_t(i)];
                return;
            }
            // Now and then the user answers what the last run left to review first, as the dialog
            // does, and the dialog's own run follows.
            if (!openReviews(d).isEmpty() && pick(3) == 0) {
                step(i, QStringLiteral("打开同步差异"), [&] {
                    settle(i);
                    sync(i, false);
                });
                return;
            }
            step(i, QStringLiteral("同步"), [&] { sync(i, false); });
        } else if (kind < 94) {
            edit(i, kind);
        } else if (kind < 97) {
            offline[size_t(i)] = 2 + pick(4);
            step(i, QStringLiteral("离线"), [] {});
        } else {
            step(i, QStringLiteral("重启"), [&] {
                d.close();
                start(i, false);
            });
        }
    }

    // One change of the library by the user of device i, of the kind drawn (22 to 93).
    void edit(int i, int kind)
    {
        Device& d = *devices[size_t(i)];
        const QStringList folderIds = folders(d);
        const QStringList caseIds = cases(d);
        if (kind < 26) {
            const QString name = QStringLiteral("夹%1").arg(++counter);
            step(i, "新建分类 " + name, [&] { touch(i, "folder:" + d.store().addFolder(name)); }, {kNameTaken});
        } else if (kind < 28 && !folderIds.isEmpty()) {
            const QString id = folderIds.at(pick(int(folderIds.size())));
            const QString name = QStringLiteral("改%1").arg(++counter);
            step(i, "分类改名 " + name, [&] {
                d.store().renameFolder(id, name);
                touch(i, "folder:" + id, QStringLiteral("name"));
            }, {kNameTaken});
        } else if (kind < 30 && folderIds.size() > 1) {
            const QString id = folderIds.at(pick(int(folderIds.size())));
            step(i, "删除分类 " + d.value(QStringLiteral("SELECT name FROM folders WHERE id=?"), id), [&] {
                touch(i, "folder:" + id);
                // The folder's cases go with it, and their notes with them.
                for (const QString& caseId : ids(d, "SELECT id FROM records WHERE folder='" + id + "'")) {
                    releaseCase(d, caseId);
                    touchCase(i, d, caseId);
                    touchNotes(i, d, caseId);
                }
                d.store().removeFolder(id);
            });
        } else if (kind < 33 && folderIds.size() > 1) {
            QStringList order = folderIds;
            std::shuffle(order.begin(), order.end(), random);
            step(i, QStringLiteral("调整分类顺序"), [&] {
                d.store().setFolderOrder(order);
                touch(i, QStringLiteral("preferences"), QStringLiteral("folderOrder"));
            }, {QStringLiteral("分类已变化，请重试")});
        } else if (kind < 45 && !folderIds.isEmpty()) {
            const QString folder = folderIds.at(pick(int(folderIds.size())));
            const QString question = QStringLiteral("问%1").arg(++counter);
            step(i, "新建卦例 " + question, [&] {
                const QString id = d.store().addRecord(fixtures::newRecord(folder, question), {}, {}, false, {});
                touchCase(i, d, id);
            });
        } else if (kind < 55 && !caseIds.isEmpty()) {
            const QString id = caseIds.at(pick(int(caseIds.size())));
            const QString text = token();
            step(i, "写断语 " + question(d, id) + ' ' + text, [&] {
                const QString before = d.judgment(id);
                touchCase(i, d, id, QStringLiteral("judgment"));
                d.store().saveJudgment(id, text, before);
                // A write that does not reach the workspace is no refusal: the user was told nothing.
                if (!d.store().flushEdits()) {
                    throw Failure(("the judgment was not written: " + d.store().lastError()).toStdString());
                }
                released.insert(before);
                written.insert(text);
            }, {QStringLiteral("断语已在其他窗口修改或卦例已删除，请重新打开")});
        } else if (kind < 65 && !caseIds.isEmpty()) {
            const QString id = caseIds.at(pick(int(caseIds.size())));
            const QString text = token();
            step(i, "添批注 " + question(d, id) + ' ' + text, [&] {
                touch(i, "note:" + d.store().saveNote(id, text, QJsonObject()));
                touchCase(i, d, id, QStringLiteral("notes"));
                written.insert(text);
            }, {QStringLiteral("每个卦例最多添加100条批注")});
        } else if (kind < 71 && !notes(d).isEmpty()) {
            const QStringList noteIds = notes(d);
            const QString noteId = noteIds.at(pick(int(noteIds.size())));
            const QString caseId = d.value(QStringLiteral("SELECT record FROM notes WHERE id=?"), noteId);
            QJsonObject existing;
            for (const QJsonValue& note : d.store().notes(caseId)) {
                if (note.toObject().value("id").toString() == noteId) {
                    existing = note.toObject();
                }
            }
            const bool remove = pick(3) == 0;
            const QString text = token();
            step(i, (remove ? "删批注 " : "改批注 ") + existing.value("content").toString() + ' ' + text, [&] {
                touch(i, "note:" + noteId, remove ? QStringLiteral("*") : QStringLiteral("content"));
                touchCase(i, d, caseId, QStringLiteral("notes"));
                if (remove) {
                    d.store().removeNote(caseId, existing);
                } else {
                    d.store().saveNote(caseId, text, existing);
                    written.insert(text);
                }
                released.insert(existing.value("content").toString());
            }, {QStringLiteral("批注已在其他窗口修改或删除，请重新打开")});
        } else if (kind < 74 && !caseIds.isEmpty()) {
            const QString id = caseIds.at(pick(int(caseIds.size())));
            step(i, "删除卦例 " + question(d, id), [&] {
                releaseCase(d, id);
                touchCase(i, d, id);
                touchNotes(i, d, id);
                d.store().removeRecord(id);
            });
        } else if (kind < 78 && !caseIds.isEmpty() && folderIds.size() > 1) {
            const QString id = caseIds.at(pick(int(caseIds.size())));
            const QString target = folderIds.at(pick(int(folderIds.size())));
            const QString from = folderOf(d, id);
            if (target == from) {
                return;
            }
            step(i, "移动卦例 " + question(d, id), [&] {
                touchCase(i, d, id, QStringLiteral("folderId"));
                touched[size_t(i)].insert("folder:" + target);
                d.store().manageRecords({id}, from, Store::RecordAction::Move, target, false, {});
            }, {QStringLiteral("所选卦例已被移动或删除，请重新选择；本次未修改任何卦例"), QStringLiteral("目标分类已不存在")});
        } else if (kind < 83 && caseIds.size() > 1) {
            const QString one = caseIds.at(pick(int(caseIds.size())));
            const QString other = caseIds.at(pick(int(caseIds.size())));
            if (one == other || folderOf(d, one) != folderOf(d, other)) {
                return;
            }
            const QString name = QStringLiteral("组%1").arg(++counter);
            step(i, "组成卦例组 " + name + ' ' + question(d, one) + ' ' + question(d, other), [&] {
                touchCase(i, d, one, QStringLiteral("group"));
                touchCase(i, d, other, QStringLiteral("group"));
                touch(i, "group:" + d.store().joinGroup(one, other, false, name));
            }, {QStringLiteral("卦例或卦例组已改变，请重新选择")});
        } else if (kind < 87 && !groups(d).isEmpty()) {
            const QStringList groupIds = groups(d);
            const QString group = groupIds.at(pick(int(groupIds.size())));
            const int how = pick(3);
            const QString name = QStringLiteral("组%1").arg(++counter);
            step(i, how == 0 ? "卦例组改名 " + name : how == 1 ? QStringLiteral("解散卦例组") : QStringLiteral("移出卦例组"),
                    [&] {
                        touch(i, "group:" + group);
                        const QStringList members =
                                ids(d, "SELECT record FROM case_group_members WHERE group_id='" + group + "' ORDER BY record");
                        for (const QString& member : members) {
                            touch(i, "case:" + member, QStringLiteral("group"));
                        }
                        if (how == 0) {
                            d.store().renameGroup(group, name);
                        } else if (how == 1) {
                            d.store().dissolveGroup(group);
                        } else if (!members.isEmpty()) {
                            d.store().detachGroup(members.front());
                        }
                    });
        } else if (kind < 90) {
            const QString key = preferenceKeys.at(pick(int(preferenceKeys.size())));
            const bool value = pick(2) == 1;
            step(i, QStringLiteral("设置 %1=%2").arg(key).arg(value), [&] {
                d.store().setPreference(key, value);
                touch(i, QStringLiteral("preferences"), key);
            });
        } else {
            const QString question = QStringLiteral("起卦%1").arg(++counter);
            step(i, "起卦 " + question, [&] {
                d.store().appendHistory(QJsonObject{{"snapshot", fixtures::chartSnapshot()}, {"question", question}});
            });
        }
    }

    // The service is restored from backup n: it holds again what it held then, under a new epoch.
    // A device that can prove what the lost state had confirmed to it sends that back by itself;
    // one that cannot stops with "云同步暂时暂停" until its user re-syncs from the local data.
    void restoreServer(size_t n)
    {
        const syncserver::SyncServerModel::Backup copy = backups[n];
        backups.resize(n + 1);
        log << QStringLiteral("云端从备份 %1 恢复").arg(n + 1);
        // Texts: what the restored server lost comes back from the devices that hold it, so every
        // text a device holds now must stay. A text that only the lost state held (another client
        // wrote it and no device took it down yet, or the last device to hold it lost it since) has
        // nowhere to come back from: it may go, and only it.
        releaseTextsOnlyTheServerHeld(copy.entities);
        // Everything the restore takes back on the server is a change no device made: a review of
        // it (against the older version now there) is no review of what only one device changed,
        // and what an answer left it holding may be undone where no device holds the answer's side.
        std::set<QString> changed;
        const auto noteEntity = [&](const QString& key, const QJsonObject& entity) {
            const QString type = key.section(':', 0, 0);
            changed.insert(type == QLatin1String("preferences") ? type : key);
            const QJsonObject payload = entity.value("payload").toObject();
            if (payload.value("folderId").isString()) {
                changed.insert("folder:" + payload.value("folderId").toString());
            }
            if (payload.value("caseId").isString()) {
                changed.insert("case:" + payload.value("caseId").toString());
            }
        };
        for (const auto& [key, entity] : server.entities) {
            const auto then = copy.entities.find(key);
            if (then == copy.entities.end() || then->second != entity) {
                noteEntity(key, entity);
                if (then != copy.entities.end()) {
                    noteEntity(key, then->second);
                }
            }
        }
        for (const auto& [key, entity] : copy.entities) {
            if (!server.entities.count(key)) {
                noteEntity(key, entity);
            }
        }
        const auto groupsNow = server.backup().rows["zeduza-groups"];
        const auto groupsThen = copy.rows.count("zeduza-groups") ? copy.rows.at("zeduza-groups")
                                                                  : std::map<QString, QJsonObject>();
        for (const auto* side : {&groupsNow, &groupsThen}) {
            for (const auto& [id, row] : *side) {
                const auto& other = side == &groupsNow ? groupsThen : groupsNow;
                const auto found = other.find(id);
                if (found != other.end() && found->second == row) {
                    continue;
                }
                changed.insert("group:" + id);
                const QByteArray text = QJsonDocument(row).toJson(QJsonDocument::Compact);
                for (const auto& [key, entity] : server.entities) {
                    if (key.startsWith(QLatin1String("case:")) && text.contains(key.mid(5).toUtf8())) {
                        changed.insert(key);
                    }
                }
            }
        }
        for (const QString& key : changed) {
            for (auto& set : touched) {
                set.insert(key);
                set.insert(key + "#*");
            }
            forgetAnswers(key);
        }
        // A device to which the lost state confirmed another content than the backup holds proves
        // it on its next run, and the server takes it back where nothing changed it since the
        // restore: until that run it is a change of that device's waiting to be sent, which an
        // answer given meanwhile about the entity does not outlast.
        for (size_t j = 0; j < devices.size(); ++j) {
            for (const QString& key : changed) {
                const QString entity = key == QLatin1String("preferences") ? QStringLiteral("preferences:preferences") : key;
                const auto then = copy.entities.find(entity);
                const QJsonObject confirmed = QJsonDocument::fromJson(
                        devices[j]->value(QStringLiteral("SELECT value FROM metadata WHERE key=?"),
                                          QStringLiteral("sync.entity.zeduza.%1.%2")
                                                  .arg(entity.section(':', 0, 0), entity.section(':', 1)))
                                .toUtf8()).object();
                if (confirmed.isEmpty()) {
                    continue;
                }
                const bool lost = then == copy.entities.end()
                        || (confirmed.value("serverVersion").toInteger() > then->second.value("serverVersion").toInteger()
                                && confirmed.value("payload") != then->second.value("payload"));
                if (lost) {
                    pending[j].insert(key);
                }
            }
        }
        server.restoreBackup(copy);
    }

    // The texts (judgments and notes) device d holds.
    // The server now holds only the entities given (a backup's, a new copy's): a text written that
    // no device holds and they lack has nowhere to come back from, and may go.
    void releaseTextsOnlyTheServerHeld(const std::map<QString, QJsonObject>& entities)
    {
        std::set<QString> kept;
        for (auto& device : devices) {
            kept.merge(heldTexts(*device));
        }
        for (const auto& [key, entity] : entities) {
            if (!entity.value("deleted").toBool()) {
                const QJsonObject payload = entity.value("payload").toObject();
                kept.insert(payload.value("judgment").toString());
                kept.insert(payload.value("content").toString());
            }
        }
        for (const QString& text : written) {
            if (!kept.count(text)) {
                released.insert(text);
            }
        }
    }

    std::set<QString> heldTexts(Device& d)
    {
        std::set<QString> held;
        QSqlQuery rows = d.store().execute(QStringLiteral(
                "SELECT json_extract(payload,'$.judgment') FROM records UNION SELECT content FROM notes"));
        while (rows.next()) {
            held.insert(rows.value(0).toString());
        }
        return held;
    }

    // The record dataset the library of device d rests on.
    QString ownedGeneration(Device& d)
    {
        return d.value(QStringLiteral("SELECT json_extract(value,'$.generation') FROM metadata WHERE key='sync.local.zeduza'"));
    }

    // The service's record dataset is cleared, or replaced by another copy: a backup the service
    // took of itself, or an empty one. Every device moves onto the new dataset at its next run and
    // keeps the work the server never confirmed, under new ids; what the server had confirmed
    // comes from the new copy alone.
    void replaceDataset(bool clear)
    {
        std::optional<syncserver::SyncServerModel::Backup> copy;
        if (clear) {
            log << QStringLiteral("云端资料清空");
        } else if (backups.empty()) {
            copy = syncserver::SyncServerModel().backup();
            log << QStringLiteral("云端资料换为空白副本");
        } else {
            const size_t n = size_t(roadRandom() % backups.size());
            copy = backups[n];
            log << QStringLiteral("云端资料换为备份 %1").arg(n + 1);
        }
        // A text no device holds and the new copy lacks was the old dataset's alone: it may go.
        // Those a device holds are settled as each device moves (noteMove).
        releaseTextsOnlyTheServerHeld(copy ? copy->entities : std::map<QString, QJsonObject>());
        // The devices hold afterwards what the copy holds, and nothing else of the old dataset.
        copyHolds.clear();
        for (const auto& [key, entity] : copy ? copy->entities : std::map<QString, QJsonObject>()) {
            const QJsonObject payload = entity.value("payload").toObject();
            const QString type = key.section(':', 0, 0);
            if (entity.value("deleted").toBool() || type == QLatin1String("preferences")) {
                continue;
            }
            copyHolds[key] = type == QLatin1String("case")
                    ? QJsonObject{{"judgment", payload.value("judgment").toString()}, {"folderId", payload.value("folderId")}}
                    : type == QLatin1String("note") ? QJsonObject{{"content", payload.value("content")}}
                                                    : QJsonObject{{"name", payload.value("name")}};
        }
        // (A device that never bound its library to a dataset keeps its ids: its first run takes the
        // whole library up as it is.)
        std::erase_if(goneWithDataset, [&](const QString& key) { return copyHolds.count(key) > 0; });
        for (auto& device : devices) {
            if (ownedGeneration(*device).isEmpty()) {
                continue;
            }
            QSqlQuery rows = device->store().execute(QStringLiteral(
                    "SELECT 'case:'||id FROM records UNION SELECT 'note:'||id FROM notes UNION SELECT 'folder:'||id FROM folders"));
            while (rows.next()) {
                if (!copyHolds.count(rows.value(0).toString())) {
                    goneWithDataset.insert(rows.value(0).toString());
                }
            }
        }
        // A device's reviews of the old dataset are checked against what the devices changed before
        // it went until the device moves; after that, reviews name only what changed since.
        for (size_t j = 0; j < devices.size(); ++j) {
            touchedBeforeDataset[j].insert(touched[j].cbegin(), touched[j].cend());
            touched[j].clear();
        }
        // Every entity an answer named is gone with the old dataset, or held again as the new copy
        // holds it (a backup keeps the ids); the side an answer kept here that the server never
        // confirmed comes back under a new id and its texts are checked as every text is.
        answered.clear();
        // A case the repair made again for notes it kept, whose original the new copy lacks, holds
        // the only copy of those notes: it goes up into the new dataset as every local case does,
        // under the new id the move gives it. Only such a case, named by its notes, may.
        std::set<QString> placeholderNotes;
        for (auto& device : devices) {
            const std::set<QString> notes =
                    placeholderNotesOf(*device, [&](const QString& key) { return copyHolds.count(key) > 0; });
            placeholderNotes.insert(notes.cbegin(), notes.cend());
        }
        damage.datasetReplaced(placeholderNotes);
        // The service's backups were of the old dataset.
        backups.clear();
        retiredCleared[server.generation] = clear;
        if (clear) {
            server.clearDataset();
        } else {
            server.replaceDataset(*copy);
        }
    }

    // The texts of what device d would keep as its own work if it moved onto a new dataset now:
    // the cases (with every note of theirs) that a waiting change the server never took or an open
    // review names, or where the dataset was cleared, only the cases made here that the server
    // never confirmed.
    std::set<QString> unconfirmedTexts(Device& d, bool cleared)
    {
        std::set<QString> cases;
        const auto caseOf = [&](const QString& type, const QString& id) {
            return type == QLatin1String("case") ? d.value(QStringLiteral("SELECT id FROM records WHERE id=?"), id)
                    : type == QLatin1String("note") ? d.value(QStringLiteral("SELECT record FROM notes WHERE id=?"), id)
                                                    : QString();
        };
        QSqlQuery outbox = d.store().execute(QStringLiteral(
                "SELECT json_extract(value,'$.mutation.entityType'),json_extract(value,'$.mutation.entityId'),"
                "json_extract(value,'$.mutation.operation'),json_extract(value,'$.mutation.mutationId') FROM metadata "
                "WHERE key LIKE 'sync.outbox.zeduza.%' AND json_valid(value)"));
        while (outbox.next()) {
            const QString type = outbox.value(0).toString();
            const QString id = outbox.value(1).toString();
            const QString operation = outbox.value(2).toString();
            const bool confirmed = d.value(QStringLiteral("SELECT ifnull(json_extract(value,'$.serverVersion'),0) FROM "
                                                          "metadata WHERE key=?"),
                                           "sync.entity.zeduza." + type + '.' + id)
                                           .toLongLong()
                    > 0;
            // A change the old dataset took before it went (its reply lost) was confirmed there: the
            // move may let it go with that dataset.
            const bool taken = server.applied.contains(outbox.value(3).toString());
            if (operation != QLatin1String("delete") && !taken
                    && (!cleared || (operation == QLatin1String("create") && !confirmed))) {
                cases.insert(cleared && type != QLatin1String("case") ? QString() : caseOf(type, id));
            }
        }
        QSqlQuery reviews = d.store().execute(QStringLiteral(
                "SELECT json_extract(value,'$.kind'),json_extract(value,'$.targetId') FROM metadata WHERE key LIKE "
                "'sync.review.zeduza.%' AND json_valid(value)"));
        while (!cleared && reviews.next()) {
            cases.insert(caseOf(reviews.value(0).toString(), reviews.value(1).toString()));
        }
        cases.erase(QString());
        std::set<QString> texts;
        for (const QString& caseId : cases) {
            QSqlQuery rows = d.store().execute(QStringLiteral(
                    "SELECT json_extract(payload,'$.judgment') FROM records WHERE id=? UNION "
                    "SELECT content FROM notes WHERE record=?"), {caseId, caseId});
            while (rows.next()) {
                texts.insert(rows.value(0).toString());
            }
        }
        texts.erase(QString());
        return texts;
    }

    // The contents of the notes in device d's placeholder cases (made by its start-up repair)
    // whose original the dataset lacks, told by holds("case:<id>").
    template <typename Holds>
    static std::set<QString> placeholderNotesOf(Device& d, const Holds& holds)
    {
        std::set<QString> notes;
        QSqlQuery rows = d.store().execute(QStringLiteral(
                "SELECT records.id, notes.content FROM notes JOIN records ON records.id=notes.record "
                "WHERE json_extract(records.payload,'$.question') LIKE '原卦例已不存在%'"));
        while (rows.next()) {
            if (!holds("case:" + rows.value(0).toString())) {
                notes.insert(rows.value(1).toString());
            }
        }
        return notes;
    }

    // Before a run of device i that may move it onto the server's new dataset: what it holds. A
    // placeholder its repair made since the dataset went (while it was still on the old one) moves
    // with it as one made before would.
    void noteMoveAhead(int i)
    {
        Device& d = *devices[size_t(i)];
        const QString owned = ownedGeneration(d);
        moving[size_t(i)].reset();
        if (!owned.isEmpty() && owned != server.generation) {
            const auto found = retiredCleared.find(owned);
            moving[size_t(i)] = Moving{owned, heldTexts(d), unconfirmedTexts(d, found != retiredCleared.end() && found->second),
                    queuedEntities(d), serverVersions()};
            damage.placeholdersMoving(placeholderNotesOf(d, [&](const QString& key) {
                const auto held = server.entities.find(key);
                return held != server.entities.end() && held->second.value("deleted") != QJsonValue(true);
            }));
        }
    }

    // The version of each entity the server's record dataset holds, by "type:id".
    std::map<QString, qint64> serverVersions() const
    {
        std::map<QString, qint64> versions;
        for (const auto& [key, entity] : server.entities) {
            versions[key] = entity.value("serverVersion").toInteger();
        }
        return versions;
    }

    // The entities ("case:id", "preferences:...", "group:id") device d's outbox holds changes of.
    static QStringList queuedEntities(Device& d)
    {
        QSqlQuery outbox = d.store().execute(QStringLiteral(
                "SELECT json_extract(value,'$.mutation.entityType'),json_extract(value,'$.mutation.entityId') FROM "
                "metadata WHERE key LIKE 'sync.outbox.zeduza.%' AND json_valid(value) UNION SELECT 'group',"
                "json_extract(value,'$.request.groupId') FROM metadata WHERE key LIKE 'sync.outbox.groups.%' AND "
                "json_valid(value)"));
        QStringList queued;
        while (outbox.next()) {
            queued << outbox.value(0).toString() + ':' + outbox.value(1).toString();
        }
        return queued;
    }

    // After that run: if device i moved, it still holds every text of the work the server never
    // confirmed (save what its user deleted or replaced meanwhile), and what else it let go may go
    // once every device has moved and none had to keep it. Its stand-ins and the cases its repair
    // moved went with the old dataset; what it re-made under new ids, and every change it queued
    // again, waits to be sent as its own.
    void noteMove(int i)
    {
        Device& d = *devices[size_t(i)];
        if (!moving[size_t(i)] || ownedGeneration(d) == moving[size_t(i)]->from) {
            return;
        }
        const Moving moved = *moving[size_t(i)];
        moving[size_t(i)].reset();
        const std::set<QString> held = heldTexts(d);
        for (const QString& text : moved.unconfirmed) {
            if (!held.count(text) && !released.count(text)) {
                throw Failure(QStringLiteral("%1 lost %2, work the server never confirmed, as it moved onto the new "
                                             "dataset").arg(QChar('A' + i)).arg(text).toStdString());
            }
        }
        for (const QString& text : moved.held) {
            if (!held.count(text)) {
                letGo.insert(text);
            }
        }
        keptInMove[size_t(i)] = moved.unconfirmed;
        log << QStringLiteral("  %1 换用云端新资料").arg(QChar('A' + i));
        hidden[size_t(i)].clear();
        movedFrom[size_t(i)].clear();
        pending[size_t(i)].clear();
        // What it queued before the run goes up again with the move, even where the same run sent
        // it at once and left the outbox empty; so does its work the move made again under new ids,
        // which the server then holds as changed in that run.
        QStringList made = moved.queued + queuedEntities(d);
        for (const auto& [key, version] : serverVersions()) {
            const auto before = moved.serverVersions.find(key);
            if (before == moved.serverVersions.end() || before->second != version) {
                made << key;
            }
        }
        made.removeDuplicates();
        for (const QString& key : made) {
            if (key.startsWith(QLatin1String("case:"))) {
                touchCase(i, d, key.mid(5));
            } else {
                touch(i, key.startsWith(QLatin1String("preferences:")) ? QStringLiteral("preferences") : key);
            }
        }
        finishMoves();
    }

    // Once every device rests on the server's dataset, a text some device let go as it moved and
    // no device's move had to keep was the old dataset's alone.
    void finishMoves()
    {
        for (auto& device : devices) {
            if (!device->runtime || ownedGeneration(*device) != server.generation) {
                return;
            }
        }
        for (const QString& text : letGo) {
            const bool kept = std::any_of(keptInMove.cbegin(), keptInMove.cend(), [&](const auto& texts) {
                return texts.count(text) > 0;
            });
            if (!kept) {
                released.insert(text);
            }
        }
        letGo.clear();
        for (auto& texts : keptInMove) {
            texts.clear();
        }
        for (auto& keys : touchedBeforeDataset) {
            keys.clear();
        }
    }

    // The user of device i takes the data-sync dialog's way out, "以本机资料重新同步".
    AccountReply resync(int i)
    {
        Device& d = *devices[size_t(i)];
        log << QStringLiteral("%1 以本机资料重新同步").arg(QChar('A' + i));
        std::optional<AccountReply> result;
        try {
            d.runtime->resyncFromLocal([&](const AccountReply& reply) { result = reply; });
        } catch (const std::exception& error) {
            throw Failure(("the re-sync did not start: " + QString::fromUtf8(error.what())).toStdString());
        }
        (void)syncrig::stepUntil([&] { return result.has_value(); }, *d.clock, [&] { return d.runtime->busy(); });
        rethrowEditInRun();
        if (!result) {
            throw Failure("a re-sync never ended");
        }
        return *result;
    }

    // Damage of a device's workspace or of the server, drawn from the damage's own stream.
    void harm()
    {
        const int i = damage.pick(int(devices.size()));
        Device& d = *devices[size_t(i)];
        const int kind = damage.pick(100);
        simulation::Harm done;
        bool restart = false;
        if (kind < 40) {
            restart = damage.pick(2) == 0;
            if (restart) {
                d.close();
            }
            done = damage.cutOutboxRow(d.workspace.file());
        } else if (kind < 75) {
            const simulation::Removal removal = damage.planRemoval(d.store());
            if (!removal.statement.isEmpty()) {
                d.close();
                restart = true;
                if (syncrig::writeBeside(d.workspace.file(), removal.statement) == 0) {
                    throw Failure(("a tool could not write " + removal.statement).toStdString());
                }
                done = removal.harm;
            }
        } else if (kind < 90) {
            done = damage.writeOverLong();
        } else {
            done = damage.healOverLong();
        }
        if (!done.line.isEmpty()) {
            ++figures.damages;
            log << QStringLiteral("%1 %2").arg(QChar('A' + i)).arg(done.line);
        }
        released.insert(done.lost.cbegin(), done.lost.cend());
        released.insert(done.replaced.cbegin(), done.replaced.cend());
        written.insert(done.written.cbegin(), done.written.cend());
        for (const QString& key : done.changed) {
            for (auto& set : touched) {
                set.insert(key);
                set.insert(key + "#*");
            }
            forgetAnswers(key);
        }
        hidden[size_t(i)].insert(done.hidden.cbegin(), done.hidden.cend());
        // A case moved or stood in for earlier is still held where the server first kept it.
        for (auto it = done.movedFrom.cbegin(); it != done.movedFrom.cend(); ++it) {
            if (!movedFrom[size_t(i)].contains(it.key())) {
                movedFrom[size_t(i)].insert(it.key(), it.value());
            }
        }
        if (restart) {
            step(i, QStringLiteral("启动"), [&] { start(i, !done.line.isEmpty()); });
        }
    }

    // Device i starts again on its workspace: the library opens at every start, a start after
    // damage tells the user what its repair did, and the server holds nothing the repair did.
    void start(int i, bool damaged)
    {
        Device& d = *devices[size_t(i)];
        ++figures.checks;
        try {
            d.open();
        } catch (const std::exception& error) {
            throw Failure(QStringLiteral("%1 did not open its library: %2")
                                  .arg(QChar('A' + i))
                                  .arg(QString::fromUtf8(error.what()))
                                  .toStdString());
        }
        noteMoveAhead(i);
        const QStringList told = d.store().rowsSetAside();
        if (!told.isEmpty()) {
            log << "  启动修复：" + told.join(QStringLiteral("；"));
            // The user has read the notice.
            store::repairNoticeShown(d.store());
        } else if (damaged) {
            throw Failure(QStringLiteral("%1 started on damage without a word").arg(QChar('A' + i)).toStdString());
        }
        if (!d.idle()) {
            throw Failure("a run after the restart never ended");
        }
        rethrowEditInRun();
        noteMove(i);
        checkServer();
    }

    void checkServer()
    {
        ++figures.checks;
        const QString wrong = damage.checkServer(touched);
        if (!wrong.isEmpty()) {
            throw Failure(wrong.toStdString());
        }
    }

    // One run of device i; while faults are off, it must go through or stop at a review.
    AccountReply sync(int i, bool strict)
    {
        Device& d = *devices[size_t(i)];
        ++figures.syncs;
        madeInRun[size_t(i)].clear();
        noteMoveAhead(i);
        AccountReply reply = d.syncNow();
        rethrowEditInRun();
        noteMove(i);
        // A run that cannot go on by itself after the server was restored: the dialog offers the
        // way out, which the user takes at once or at a later run.
        if (d.runtime->needsResync() && (strict || pick(2) == 0)) {
            reply = resync(i);
            noteMove(i);
        }
        if (reply.code == QLatin1String("TIMEOUT")) {
            throw Failure("a run never ended");
        }
        if (qEnvironmentVariableIsSet("SHIYUAN_SIMULATION_TRACE") && !reply.code.isEmpty()) {
            log << QStringLiteral("    run of %1: %2 %3").arg(QChar('A' + i)).arg(reply.code, reply.message);
        }
        // A case group whose cases wait in a review is held until the review is settled.
        const bool held = reply.code == QLatin1String("SYNC_GROUP_CASES_PENDING") && !d.runtime->reviews().isEmpty();
        if (strict && !reply.code.isEmpty() && reply.code != QLatin1String("SYNC_REVIEW_REQUIRED") && !held
                && !setAside(reply)) {
            throw Failure(QStringLiteral("%1 failed: %2 %3 / %4 %5")
                                  .arg(QChar('A' + i))
                                  .arg(reply.code, reply.message, d.status(), d.detail())
                                  .toStdString());
        }
        if (reply.code.isEmpty() && d.runtime->reviews().isEmpty()) {
            pending[size_t(i)] = madeInRun[size_t(i)];
        }
        checkReviews(i);
        return reply;
    }

    // A run that left out what the server holds and no device can store, naming every such case.
    bool setAside(const AccountReply& reply) const
    {
        return reply.code == QLatin1String("SYNC_ENTITY_SET_ASIDE") && damage.overLongOnServer()
                && damage.namesEverySetAside(reply.message);
    }

    // Every open review of device i names an entity another device changed too; the user settles it.
    void checkReviews(int i)
    {
        Device& d = *devices[size_t(i)];
        const QJsonArray reviews = d.runtime->reviews();
        for (const QJsonValue& value : reviews) {
            const QJsonObject review = value.toObject();
            if (review.value("resolutionId").isString()) {
                continue;
            }
            const QString kind = review.value("kind").toString();
            const QString target = review.value("targetId").toString();
            const QString family = kind == QLatin1String("membership") ? "case:" + target
                    : kind == QLatin1String("group_name")             ? "group:" + target
                    : kind == QLatin1String("preferences")            ? QStringLiteral("preferences")
                                                                      : kind + ':' + target;
            QStringList related{family};
            const QJsonObject own = review.value("request").toObject().value("patch").toObject();
            const QJsonObject cloud = review.value("response").toObject().value("authoritativePayload").toObject();
            const QJsonObject response = review.value("response").toObject();
            const bool fieldReview = review.value("request").toObject().value("operation") != QLatin1String("delete")
                    && !response.value("deleted").toBool() && !response.value("unstorable").isString()
                    && (kind == QLatin1String("case") || kind == QLatin1String("note") || kind == QLatin1String("folder")
                            || kind == QLatin1String("preferences"));
            if (fieldReview) {
                // A difference of fields names what another device changed of those fields (or made
                // or deleted of the entity), nothing else of it or around it; a case's folder meets
                // the deletion of the folder on either side too.
                related = QStringList{family + "#*"};
                for (auto it = own.begin(); it != own.end(); ++it) {
                    if (it.value() != cloud.value(it.key())) {
                        related << family + '#' + it.key();
                    }
                }
                if (own.value("folderId") != cloud.value("folderId")) {
                    related << "folder:" + own.value("folderId").toString() + "#*"
                            << "folder:" + cloud.value("folderId").toString() + "#*";
                }
            }
            // A change meets a deletion of what it hangs on (a note's case, a case's folder) too.
            QString caseId = kind == QLatin1String("case") ? target : own.value("caseId").toString();
            if (caseId.isEmpty()) {
                caseId = cloud.value("caseId").toString();
            }
            // A note's sides carry its case only when it changed; the note this device holds names it.
            if (caseId.isEmpty() && kind == QLatin1String("note")) {
                caseId = d.value(QStringLiteral("SELECT record FROM notes WHERE id=?"), target);
            }
            if (!caseId.isEmpty() && !fieldReview) {
                related << "case:" + caseId << "folder:" + folderOf(d, caseId);
                if (movedFrom[size_t(i)].contains(caseId)) {
                    related << "folder:" + movedFrom[size_t(i)].value(caseId);
                }
            }
            for (const QJsonObject& side : {own, cloud}) {
                if (side.value("folderId").isString() && !fieldReview) {
                    related << "folder:" + side.value("folderId").toString();
                }
            }
            // A case's group is its cases' as well: another device that deleted one of them, or put
            // it in another group, took the group apart under this case.
            if (kind == QLatin1String("membership")) {
                for (const QJsonObject& side : {own, cloud}) {
                    const QJsonObject group = side.value("group").toObject();
                    if (!group.isEmpty()) {
                        related << "group:" + group.value("id").toString();
                    }
                    for (const QJsonValue& member : group.value("caseIds").toArray()) {
                        related << "case:" + member.toString() + "#*" << "case:" + member.toString() + "#group";
                    }
                }
            }
            // A deletion meets what the cloud holds under the entity that this device never held (a
            // case another device or client made in the folder): the review names each.
            for (const QJsonValue& named : review.value("response").toObject().value("unseen").toArray()) {
                related << named.toObject().value("entityType").toString() + ':'
                                + named.toObject().value("entityId").toString();
            }
            // A folder's deletion waits on the cases in it whose own deletion meets a review here:
            // what changed them elsewhere is what holds the folder.
            if (kind == QLatin1String("folder")) {
                for (const QJsonValue& other : reviews) {
                    const QJsonObject held = other.toObject();
                    if (held.value("kind") == QJsonValue("case")
                            && held.value("response").toObject().value("authoritativePayload").toObject().value("folderId")
                                    == QJsonValue(target)) {
                        related << "case:" + held.value("targetId").toString();
                    }
                }
            }
            // A case the server holds in a version another client wrote and no device could store
            // was changed by that client, however long ago: no device has seen that version.
            const QMap<QString, QString> setAside = damage.setAsideCases();
            bool other = std::any_of(related.cbegin(), related.cend(), [&](const QString& key) {
                return key.startsWith(QLatin1String("case:")) && setAside.contains(key.mid(5));
            });
            // A review made on a dataset the server has since replaced meets what the devices
            // changed before it went as well.
            const bool onOldDataset = ownedGeneration(d) != server.generation;
            for (size_t j = 0; j < devices.size(); ++j) {
                for (const QString& key : related) {
                    other = other || (int(j) != i && touched[j].count(key) > 0)
                            || (int(j) != i && onOldDataset && touchedBeforeDataset[j].count(key) > 0);
                }
            }
            // What the user wrote in a stand-in meets the server's case where that holds a judgment
            // the stand-in (which shows none) did not show, or where the server's case went
            // meanwhile (a folder deletion kept here named it): the stand-in never showed either.
            const bool cloudDeleted = review.value("response").toObject().value("deleted").toBool();
            other = other
                    || (kind == QLatin1String("case") && hidden[size_t(i)].count("case:" + target) > 0
                            && (!cloud.value("judgment").toString().isEmpty() || cloudDeleted));
            // A folder's deletion meets a case the server keeps in that folder while this device
            // shows only the stand-in of it, in the repair's folder: the stand-in hid that the
            // case is there, and the review names it.
            // So does one of a folder that held the stand-in here, deleted with it (a stand-in's
            // deletion is never sent): the server still keeps the case in that folder.
            if (kind == QLatin1String("folder")) {
                for (const QJsonValue& named : review.value("response").toObject().value("unseen").toArray()) {
                    other = other
                            || (named.toObject().value("entityType") == QJsonValue("case")
                                    && hidden[size_t(i)].count("case:" + named.toObject().value("entityId").toString()) > 0);
                }
                for (const QString& key : hidden[size_t(i)]) {
                    const auto held = server.entities.find(key);
                    other = other
                            || (held != server.entities.end() && !held->second.value("deleted").toBool()
                                    && held->second.value("payload").toObject().value("folderId") == QJsonValue(target));
                }
            }
            ++figures.checks;
            if (!other) {
                throw Failure(QStringLiteral("%1 has a review \"%2\" of %3 that only it changed: %4")
                                      .arg(QChar('A' + i))
                                      .arg(synccontrol::reviewTitle(review), family,
                                              synccontrol::reviewDetailText(review, d.store()))
                                      .toStdString());
            }
        }
    }

    // The reviews device i shows in its dialog: those not answered yet.
    static QJsonArray openReviews(Device& d)
    {
        QJsonArray open;
        for (const QJsonValue& review : d.runtime->reviews()) {
            if (!review.toObject().value("resolutionId").isString()) {
                open.append(review);
            }
        }
        return open;
    }

    // The user of device i answers as the dialog lets them: a few of the open reviews selected,
    // one side for all of them in a call; some may wait for a later run.
    void settle(int i)
    {
        Device& d = *devices[size_t(i)];
        for (int call = 0; call < 4; ++call) {
            const QJsonArray open = openReviews(d);
            if (open.isEmpty()) {
                return;
            }
            const bool takeLocal = pick(2) == 1;
            QMap<QString, bool> choices;
            QStringList answers;
            for (const QJsonValue& value : open) {
                const QJsonObject review = value.toObject();
                const QJsonObject response = review.value("response").toObject();
                // The dialog offers no side a review cannot take.
                const bool offered = takeLocal ? response.value("localChoiceAvailable") != QJsonValue(false)
                                               : !response.value("unstorable").isString();
                if (!offered || pick(3) == 0) {
                    continue;
                }
                choices.insert(review.value("id").toString(), takeLocal);
                answers << answer(i, review, takeLocal);
            }
            if (choices.isEmpty()) {
                continue;
            }
            ++figures.reviews;
            log << QStringLiteral("%1 处理差异 %2 项，%3").arg(QChar('A' + i)).arg(choices.size()).arg(
                           takeLocal ? "采用本机" : "采用云端");
            log << answers;
            d.runtime->resolve(choices);
            if (pick(4) == 0) {
                return;
            }
        }
    }

    // One review answered with one side: the texts of the other side the review showed may go,
    // and what the answer leaves each entity holding is noted for the checks. The line the log
    // shows of it.
    QString answer(int i, const QJsonObject& review, bool takeLocal)
    {
        Device& d = *devices[size_t(i)];
        const QString detail = synccontrol::reviewDetailText(review, d.store());
        const QString shown = synccontrol::reviewTitle(review) + '\n' + synccontrol::reviewScopeText(review, d.store())
                + '\n' + detail;
        const QJsonObject response = review.value("response").toObject();
        const QJsonObject request = review.value("request").toObject();
        const QJsonArray unseen = response.value("unseen").toArray();
        const QString kind = review.value("kind").toString();
        const QString target = review.value("targetId").toString();
        const bool deletion = request.value("operation") == QLatin1String("delete");
        // What an answer removes is the detail's to show: all that a deletion kept takes (the
        // cloud's texts and what this device holds of the cases it names), all that the cloud's
        // deletion taken takes here, and of a difference the texts of the side not taken. Beyond
        // the lines named, the detail counts the rest.
        const bool cloudDeleted = response.value("deleted").toBool();
        static const QRegularExpression tokens(QStringLiteral("T[0-9]+\\.[0-9]+"));
        const auto releaseTokens = [&](const QString& text) {
            for (auto match = tokens.globalMatch(text); match.hasNext();) {
                released.insert(match.next().captured());
            }
        };
        for (const QString& line : detail.split('\n')) {
            const QString side = line.contains(QStringLiteral(" · 本机：")) || line.contains(QStringLiteral(" · 云端："))
                    ? line.section(QStringLiteral(" · "), 1)
                    : line;
            const bool removed = deletion ? takeLocal
                    : cloudDeleted        ? !takeLocal
                                          : side.startsWith(QStringLiteral("本机")) != takeLocal;
            if (!removed) {
                continue;
            }
            releaseTokens(side);
            if (side.startsWith(QStringLiteral("另有"))) {
                for (const QJsonValue& named : unseen) {
                    releaseTokens(QString::fromUtf8(QJsonDocument(named.toObject()).toJson(QJsonDocument::Compact)));
                    releaseCase(d, named.toObject().value("entityId").toString());
                }
                releaseCase(d, target);
                for (const QString& caseId : ids(d, "SELECT id FROM records WHERE folder='" + target + "'")) {
                    releaseCase(d, caseId);
                }
            }
        }
        const bool unstorable = response.value("unstorable").isString();
        if (takeLocal) {
            // Keeping this device's judgment or deletion over a case shown as one this device cannot
            // store replaces or removes the judgment the user was told of.
            if (unstorable && kind == QLatin1String("case")
                    && (request.value("patch").toObject().contains("judgment") || deletion)) {
                released.insert(damage.judgmentMark(target));
            }
            // A case this device set aside is named by its question and as one it cannot store: the
            // user reads that its judgment goes with the deletion.
            for (const QJsonValue& named : unseen) {
                const QString question = named.toObject().value("payload").toObject().value("question").toString();
                if (named.toObject().value("unstorable").isString() && !question.isEmpty() && shown.contains(question)) {
                    released.insert(damage.judgmentMark(named.toObject().value("entityId").toString()));
                }
            }
            // Keeping a deletion takes each case it names with it, and changes their case groups: the
            // user's choice, made on what the review showed.
            if (deletion) {
                touchNamedCases(i, review);
            }
        }
        expect(i, review, takeLocal, QStringLiteral("%1 对“%2”%3").arg(QChar('A' + i)).arg(
                QString(shown).replace('\n', QStringLiteral(" / ")), takeLocal ? "采用本机" : "采用云端"));
        return QStringLiteral("  %1 → %2").arg(kind + ':' + target, QString(shown).replace('\n', QStringLiteral(" / ")));
    }

    // Notes what an answer leaves the entity it names holding on every device, unless what it holds
    // is not the user's to decide here: another device's change of it still waits to be sent, or
    // damage hid or set aside what the server holds of it.
    void expect(int i, const QJsonObject& review, bool takeLocal, const QString& told)
    {
        Device& d = *devices[size_t(i)];
        const QJsonObject response = review.value("response").toObject();
        const QJsonObject request = review.value("request").toObject();
        const QJsonObject patch = request.value("patch").toObject();
        const QJsonObject cloud = response.value("authoritativePayload").toObject();
        const QString kind = review.value("kind").toString();
        const QString target = review.value("targetId").toString();
        const bool deletion = request.value("operation") == QLatin1String("delete");
        const bool cloudDeleted = response.value("deleted").toBool();
        if (kind != QLatin1String("case") && kind != QLatin1String("note") && kind != QLatin1String("folder")
                && kind != QLatin1String("preferences")) {
            return;
        }
        // A review made on a dataset the server has since replaced: the entity it names is gone with
        // that dataset, and the side taken here, where the server never confirmed it, comes back
        // under a new id as this device moves.
        if (ownedGeneration(d) != server.generation) {
            return;
        }
        for (const auto& device : devices) {
            QSqlQuery rows = device->store().execute(QStringLiteral("SELECT id,folder FROM records"), {});
            while (rows.next()) {
                lastFolder.insert(rows.value(0).toString(), rows.value(1).toString());
            }
        }
        const QString key = kind == QLatin1String("preferences") ? kind : kind + ':' + target;
        // This device's side taken waits to be sent like any change of its user: an answer of
        // another device given meanwhile may be undone by it.
        if (takeLocal) {
            pending[size_t(i)].insert(key);
        }
        Answer answer{told, true, {}, {}};
        if (kind == QLatin1String("note")) {
            QString caseId = patch.value("caseId").toString();
            caseId = caseId.isEmpty() ? cloud.value("caseId").toString() : caseId;
            caseId = caseId.isEmpty() ? d.value(QStringLiteral("SELECT record FROM notes WHERE id=?"), target) : caseId;
            answer.caseKey = "case:" + caseId;
        }
        const QStringList checked{QStringLiteral("judgment"), QStringLiteral("folderId"), QStringLiteral("content"),
                QStringLiteral("name")};
        const auto keep = [&](const QJsonObject& side, bool named) {
            for (auto it = side.begin(); it != side.end(); ++it) {
                const bool field = kind == QLatin1String("preferences") ? it.key() != QLatin1String("folderOrder")
                        && !it.key().contains(QLatin1String("updatedAt")) : checked.contains(it.key());
                // A difference names the fields this device's side holds that the cloud's does not.
                if (field && (!named || (patch.contains(it.key()) && patch.value(it.key()) != cloud.value(it.key())))) {
                    answer.fields.insert(it.key(), it.value());
                }
            }
        };
        if (deletion) {
            answer.present = !takeLocal;
            if (!takeLocal) {
                keep(cloud, false);
            }
        } else if (cloudDeleted) {
            answer.present = takeLocal;
            if (takeLocal) {
                keep(patch, false);
                // A folder the kept change names that is gone here, with no creation of it waiting
                // (a tool removed it and the repair moved the case), is no folder any device can
                // hold the case in: the user kept it where it shows.
                const QString named = answer.fields.value("folderId").toString();
                if (kind == QLatin1String("case") && !named.isEmpty()
                        && d.value(QStringLiteral("SELECT EXISTS(SELECT 1 FROM folders WHERE id=?1) OR EXISTS(SELECT 1 "
                                                  "FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' AND json_valid(value) "
                                                  "AND json_extract(value,'$.mutation.entityType')='folder' AND "
                                                  "json_extract(value,'$.mutation.entityId')=?1 AND "
                                                  "json_extract(value,'$.mutation.operation')='create')"),
                                   named)
                                == QLatin1String("0")) {
                    answer.fields.insert("folderId", folderOf(d, target));
                }
            }
        } else {
            keep(takeLocal ? patch : cloud, true);
        }
        const QJsonArray unseen = response.value("unseen").toArray();
        const bool damaged = response.value("unstorable").isString() || hidden[size_t(i)].count(key) > 0
                || hidden[size_t(i)].count(answer.caseKey) > 0 || damage.setAsideCases().contains(target)
                || std::any_of(unseen.begin(), unseen.end(),
                        [](const QJsonValue& named) { return named.toObject().value("unstorable").isString(); });
        // A case or note kept over the server's deletion of its folder or case brings that back with
        // it: a change of the parent, waiting like the kept side itself. A case that comes back so
        // (kept over its own deletion, or under a note kept) comes back in its folder, the one a
        // device last held it in where this device no longer does: that folder waits with it, as
        // another device's answer deleting it meanwhile is undone when the case arrives.
        if (takeLocal && answer.present && (kind == QLatin1String("case") || kind == QLatin1String("note"))) {
            const QString caseId = kind == QLatin1String("case") ? target : answer.caseKey.section(':', 1);
            const QString held = folderOf(d, caseId);
            const QString folder = held.isEmpty() ? lastFolder.value(caseId) : held;
            const auto gone = [&](const QString& parent) {
                const auto there = server.entities.find(parent);
                return there == server.entities.end() || there->second.value("deleted").toBool();
            };
            const bool caseComesBack = kind == QLatin1String("case") ? cloudDeleted : gone(answer.caseKey);
            if (!folder.isEmpty() && (caseComesBack || gone("folder:" + folder))) {
                pending[size_t(i)].insert("folder:" + folder);
            }
            if (kind == QLatin1String("note") && caseComesBack) {
                pending[size_t(i)].insert(answer.caseKey);
            }
        }
        const auto waiting = [&](const QString& entity) {
            bool found = false;
            for (size_t j = 0; j < devices.size(); ++j) {
                found = found || (int(j) != i && pending[j].count(entity) > 0);
            }
            return found;
        };
        // A case or note kept brings back the folder or case it lies in, whatever an earlier answer
        // said of that.
        if (answer.present && kind == QLatin1String("case")) {
            const QString folder = answer.fields.value("folderId").toString();
            parentKept("folder:" + (folder.isEmpty() ? folderOf(d, target) : folder));
        } else if (answer.present && kind == QLatin1String("note")) {
            parentKept(answer.caseKey);
            // The case comes back in the folder a device last held it in.
            const QString folder = lastFolder.value(answer.caseKey.section(':', 1));
            if (!folder.isEmpty()) {
                parentKept("folder:" + folder);
            }
        }
        // A later answer about the entity takes the place of an earlier one; one that removes it
        // takes its notes' too.
        if (answer.present) {
            answered.erase(key);
        } else {
            forgetAnswers(key);
        }
        // So does a later answer about what a deletion's review names, or about the cases this
        // device holds in a folder whose deletion in the cloud it takes: the cloud's side of a
        // deletion keeps what it names (of a folder, the cases the devices hold in it), this device's
        // removes it, and the cloud's deletion of a folder removes the cases in it here.
        const auto namedKey = [](const QJsonValue& named) {
            return named.toObject().value("entityType").toString() + ':' + named.toObject().value("entityId").toString();
        };
        for (const QJsonValue& named : deletion ? unseen : QJsonArray()) {
            if (takeLocal) {
                forgetAnswers(namedKey(named));
            } else {
                parentKept(namedKey(named));
            }
        }
        if (deletion && !takeLocal && kind == QLatin1String("folder")) {
            for (const auto& device : devices) {
                for (const QString& caseId : ids(*device, "SELECT id FROM records WHERE folder='" + target + "'")) {
                    parentKept("case:" + caseId);
                }
            }
        }
        if (cloudDeleted && !takeLocal && kind == QLatin1String("folder")) {
            for (const QString& caseId : ids(d, "SELECT id FROM records WHERE folder='" + target + "'")) {
                forgetAnswers("case:" + caseId);
            }
        }
        if (damaged) {
            return;
        }
        // What a kept deletion names goes with it.
        if (deletion && takeLocal) {
            for (const QJsonValue& named : unseen) {
                if (!waiting(namedKey(named))) {
                    answered[namedKey(named)] = Answer{told, false, {}, {}};
                }
            }
        }
        // The cloud's side taken is what the cloud holds when the answer reaches it: another
        // device's change sent after the review was made comes down over what the review showed.
        // (After a restore of the server a version number may come again for another value: the
        // values the answer names are compared too.)
        const auto cloudNow = server.entities.find(key == QLatin1String("preferences") ? "preferences:preferences" : key);
        bool cloudMovedOn = !takeLocal && cloudNow != server.entities.end()
                && cloudNow->second.value("serverVersion").toInteger() != response.value("serverVersion").toInteger();
        for (auto it = answer.fields.cbegin(); !takeLocal && cloudNow != server.entities.end() && it != answer.fields.cend();
                ++it) {
            cloudMovedOn = cloudMovedOn || cloudNow->second.value("payload").toObject().value(it.key()) != it.value();
        }
        if (waiting(key) || (!answer.caseKey.isEmpty() && waiting(answer.caseKey)) || cloudMovedOn) {
            return;
        }
        answered[key] = answer;
    }

    void parentKept(const QString& parent)
    {
        const auto found = answered.find(parent);
        if (found != answered.end() && !found->second.present) {
            answered.erase(found);
        }
    }

    // What a device holds of an entity an answer named: its checked fields, or nothing if it is gone.
    std::optional<QJsonObject> heldOf(Device& d, const QString& key)
    {
        if (key == QLatin1String("preferences")) {
            return d.store().preferences();
        }
        const QString type = key.section(':', 0, 0);
        const QString sql = type == QLatin1String("case")
                ? QStringLiteral("SELECT ifnull(json_extract(payload,'$.judgment'),''),folder FROM records WHERE id=?")
                : type == QLatin1String("note") ? QStringLiteral("SELECT content FROM notes WHERE id=?")
                                                : QStringLiteral("SELECT name FROM folders WHERE id=?");
        QSqlQuery row = d.store().execute(sql, {key.section(':', 1)});
        if (!row.next()) {
            return std::nullopt;
        }
        if (type == QLatin1String("case")) {
            return QJsonObject{{"judgment", row.value(0).toString()}, {"folderId", row.value(1).toString()}};
        }
        return QJsonObject{{type == QLatin1String("note") ? "content" : "name", row.value(0).toString()}};
    }

    // Every device holds what each answer chose: the entity kept or gone, the side taken of each
    // field the review named. (A folder brought back beside a live one of its name is renamed.)
    void checkAnswers()
    {
        for (const auto& [key, answer] : answered) {
            for (size_t j = 0; j < devices.size(); ++j) {
                ++figures.checks;
                const std::optional<QJsonObject> held = heldOf(*devices[j], key);
                QString wrong;
                if (held.has_value() != answer.present) {
                    wrong = answer.present ? QStringLiteral("no longer holds it") : QStringLiteral("still holds it");
                }
                for (auto it = answer.fields.cbegin(); held && it != answer.fields.cend(); ++it) {
                    const QJsonValue value = held->value(it.key());
                    const bool renamed = it.key() == QLatin1String("name")
                            && value.toString().startsWith(it.value().toString() + QStringLiteral("（"));
                    if (value != it.value() && !renamed && !(it.value().isNull() && value == QJsonValue(QString()))) {
                        wrong = QStringLiteral("holds %1=%2").arg(it.key(),
                                QString::fromUtf8(QJsonDocument(QJsonObject{{it.key(), value}}).toJson(QJsonDocument::Compact)));
                    }
                }
                if (!wrong.isEmpty()) {
                    throw Failure(QStringLiteral("after the answer %1, %2 of %3 %4")
                                          .arg(answer.told, key).arg(QChar('A' + int(j))).arg(wrong)
                                          .toStdString());
                }
            }
        }
    }

    void touchNamedCases(int i, const QJsonObject& review)
    {
        const auto groups = server.backup().rows["zeduza-groups"];
        for (const QJsonValue& named : review.value("response").toObject().value("unseen").toArray()) {
            if (named.toObject().value("entityType") != QJsonValue("case")) {
                continue;
            }
            const QString id = named.toObject().value("entityId").toString();
            touched[size_t(i)].insert("case:" + id);
            touched[size_t(i)].insert("case:" + id + "#*");
            for (const auto& [group, row] : groups) {
                if (QJsonDocument(row).toJson(QJsonDocument::Compact).contains(id.toUtf8())) {
                    touched[size_t(i)].insert("group:" + group);
                    touched[size_t(i)].insert("group:" + group + "#*");
                }
            }
        }
    }

    // Faults off, reviews settled, each device synced until two rounds in a row change nothing;
    // then the checks.
    void quiet()
    {
        faults = false;
        std::fill(offline.begin(), offline.end(), 0);
        log << QStringLiteral("—— 静止点");
        int calm = 0;
        for (int round = 0; calm < 2; ++round) {
            if (round > 24) {
                throw Failure("the devices never settled");
            }
            bool reviewed = false;
            for (size_t i = 0; i < devices.size(); ++i) {
                const AccountReply reply = sync(int(i), true);
                if (qEnvironmentVariableIsSet("SHIYUAN_SIMULATION_TRACE")) {
                    log << QStringLiteral("%1 同步（静止点）%2").arg(QChar('A' + int(i))).arg(reply.code);
                    trace();
                }
                if ((!reply.code.isEmpty() && !setAside(reply)) || !devices[i]->runtime->reviews().isEmpty()) {
                    reviewed = true;
                    settle(int(i));
                }
            }
            calm = reviewed ? 0 : calm + 1;
        }
        for (size_t i = 0; i < devices.size(); ++i) {
            ++figures.checks;
            const bool named = damage.overLongOnServer() && devices[i]->status() == QStringLiteral("部分云端资料未能存入本机");
            if (devices[i]->status() != QStringLiteral("已同步") && !named) {
                throw Failure(QStringLiteral("%1 shows %2 / %3").arg(QChar('A' + int(i))).arg(devices[i]->status(),
                        devices[i]->detail()).toStdString());
            }
        }
        for (size_t i = 0; i < devices.size(); ++i) {
            ++figures.checks;
            if (ownedGeneration(*devices[i]) != server.generation) {
                throw Failure(QStringLiteral("%1 still rests on a dataset the server replaced").arg(QChar('A' + int(i)))
                                      .toStdString());
            }
        }
        finishMoves();
        checkSameLibrary();
        checkNewDataset();
        checkAnswers();
        checkTexts();
        checkNotStuck();
        checkServer();
        for (auto& set : touched) {
            set.clear();
        }
        // The server's case has taken each stand-in's place, in the folder the server keeps it in,
        // save where no device can store it.
        const QMap<QString, QString> stillAside = damage.setAsideCases();
        for (size_t j = 0; j < hidden.size(); ++j) {
            std::erase_if(hidden[j], [&](const QString& key) {
                const bool replaced = !stillAside.contains(key.mid(5));
                if (replaced) {
                    movedFrom[j].remove(key.mid(5));
                }
                return replaced;
            });
        }
        faults = true;
    }

    QString library(Device& d)
    {
        QStringList lines;
        const QMap<QString, QString> setAside = damage.setAsideCases();
        for (const QJsonValue& folder : d.store().folders()) {
            // The repair's folder of a stand-in whose case is set aside stays with it, on this device.
            const QString id = folder.toObject().value("id").toString();
            const QStringList held = ids(d, "SELECT id FROM records WHERE folder='" + id + "'");
            const bool onlySetAside = !held.isEmpty() && std::all_of(held.cbegin(), held.cend(), [&](const QString& caseId) {
                return setAside.contains(caseId);
            });
            if (!(onlySetAside && server.entities.count("folder:" + id) == 0)) {
                lines << "folder " + id + ' ' + folder.toObject().value("name").toString();
            }
        }
        QSqlQuery rows = d.store().execute(QStringLiteral(
                "SELECT * FROM (SELECT 'case '||id||' '||folder||' '||json_extract(payload,'$.question')||' '||"
                "ifnull(json_extract(payload,'$.judgment'),'') FROM records UNION ALL "
                "SELECT 'note '||id||' '||record||' '||content FROM notes UNION ALL "
                "SELECT 'group '||g.id||' '||g.name||' '||m.record FROM case_groups g JOIN case_group_members m "
                "ON m.group_id=g.id UNION ALL SELECT 'history '||id||' '||ifnull(record,'') FROM history) ORDER BY 1"));
        // What a device holds of a case set aside everywhere is its own until the case can be stored.
        // (A group with such a case goes with it: a device that never held the case keeps no pair.)
        QStringList held;
        std::set<QString> groupsOfSetAside;
        while (rows.next()) {
            const QString line = rows.value(0).toString();
            const QStringList words = line.split(' ');
            const QString caseId = words.value(0) == QLatin1String("case") ? words.value(1)
                    : words.value(0) == QLatin1String("note")              ? words.value(2)
                    : words.value(0) == QLatin1String("group")             ? words.last()
                                                                           : QString();
            if (!setAside.contains(caseId)) {
                held << line;
            } else if (words.value(0) == QLatin1String("group")) {
                groupsOfSetAside.insert(words.value(1));
            }
        }
        for (const QString& line : held) {
            if (!line.startsWith(QLatin1String("group ")) || !groupsOfSetAside.count(line.section(' ', 1, 1))) {
                lines << line;
            }
        }
        QJsonObject preferences = d.store().preferences();
        for (const QString& key : preferences.keys()) {
            if (key.contains(QLatin1String("updatedAt"))) {
                preferences.remove(key);
            }
        }
        lines << "preferences " + QString::fromUtf8(QJsonDocument(preferences).toJson(QJsonDocument::Compact));
        return lines.join('\n');
    }

    // After the dataset went, every device holds what the new copy holds of each entity no user
    // changed since, and nothing of the old dataset that the copy lacks.
    void checkNewDataset()
    {
        for (auto& device : devices) {
            for (const auto& [key, fields] : copyHolds) {
                const bool changed = std::any_of(touched.cbegin(), touched.cend(), [&](const auto& keys) {
                    return keys.count(key) > 0;
                });
                ++figures.checks;
                const std::optional<QJsonObject> held = heldOf(*device, key);
                if (!changed && held != std::optional<QJsonObject>(fields)) {
                    throw Failure(QStringLiteral("%1 of the dataset that replaced the server's holds %2, not %3")
                                          .arg(key, held ? QString::fromUtf8(QJsonDocument(*held).toJson(QJsonDocument::Compact))
                                                         : QStringLiteral("nothing"),
                                                  QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact)))
                                          .toStdString());
                }
            }
            for (const QString& key : goneWithDataset) {
                ++figures.checks;
                if (heldOf(*device, key)) {
                    throw Failure(("a device still holds " + key + " of the dataset the server cleared or replaced")
                                          .toStdString());
                }
            }
        }
        copyHolds.clear();
        goneWithDataset.clear();
    }

    void checkSameLibrary()
    {
        const QString first = library(*devices.front());
        for (size_t i = 1; i < devices.size(); ++i) {
            ++figures.checks;
            const QString other = library(*devices[i]);
            if (other != first) {
                const QStringList left = first.split('\n');
                const QStringList right = other.split('\n');
                QStringList differences;
                for (const QString& line : left) {
                    if (!right.contains(line)) {
                        differences << "A only: " + line;
                    }
                }
                for (const QString& line : right) {
                    if (!left.contains(line)) {
                        differences << QStringLiteral("%1 only: ").arg(QChar('A' + int(i))) + line;
                    }
                }
                if (differences.isEmpty()) {
                    differences << QStringLiteral("the same lines in another order:\n") + first + "\n--\n" + other;
                }
                throw Failure(("the libraries differ:\n" + differences.join('\n')).toStdString());
            }
        }
    }

    void checkTexts()
    {
        // Texts some device holds on a case set aside everywhere, by text → the case's name: a
        // device without them names the case.
        const QMap<QString, QString> setAside = damage.setAsideCases();
        QMap<QString, QString> onSetAside;
        for (auto& device : devices) {
            for (auto it = setAside.cbegin(); it != setAside.cend(); ++it) {
                QSqlQuery rows = device->store().execute(QStringLiteral(
                        "SELECT json_extract(payload,'$.judgment') FROM records WHERE id=? UNION "
                        "SELECT content FROM notes WHERE record=?"), {it.key(), it.key()});
                while (rows.next()) {
                    onSetAside.insert(rows.value(0).toString(), it.value());
                }
            }
        }
        for (auto& device : devices) {
            std::set<QString> held;
            QSqlQuery rows = device->store().execute(QStringLiteral(
                    "SELECT json_extract(payload,'$.judgment') FROM records UNION SELECT content FROM notes"));
            while (rows.next()) {
                held.insert(rows.value(0).toString());
            }
            for (const QString& text : written) {
                ++figures.checks;
                const bool setAsideHere = onSetAside.contains(text) && device->detail().contains(onSetAside.value(text));
                if (!held.count(text) && !released.count(text) && !setAsideHere
                        && !damage.excused(text, device->detail())) {
                    throw Failure(("the text " + text + " is gone without a user's deletion or review").toStdString());
                }
            }
        }
    }

    void checkNotStuck()
    {
        std::vector<std::pair<QString, int>> probes;
        for (size_t i = 0; i < devices.size(); ++i) {
            Device& d = *devices[i];
            const QStringList folderIds = folders(d);
            if (folderIds.isEmpty()) {
                continue;
            }
            const QString question = QStringLiteral("探%1").arg(++counter);
            log << QStringLiteral("%1 新建卦例 %2").arg(QChar('A' + int(i))).arg(question);
            probes.emplace_back(d.store().addRecord(fixtures::newRecord(folderIds.front(), question), {}, {}, false, {}),
                    int(i));
        }
        // Two rounds: the first takes each probe up, the second brings every probe down.
        for (int round = 0; round < 2; ++round) {
            for (size_t i = 0; i < devices.size(); ++i) {
                sync(int(i), true);
            }
        }
        for (const auto& [id, made] : probes) {
            for (size_t j = 0; j < devices.size(); ++j) {
                ++figures.checks;
                if (!devices[j]->store().hasRecord(id)) {
                    throw Failure(QStringLiteral("a case made on %1 never reached %2")
                                          .arg(QChar('A' + made))
                                          .arg(QChar('A' + int(j)))
                                          .toStdString());
                }
            }
        }
    }
};

// The seeds a run takes: the fixed ones, or "first-last" from SHIYUAN_SIMULATION_SEEDS.
std::pair<quint64, quint64> seedRange()
{
    const QString asked = qEnvironmentVariable("SHIYUAN_SIMULATION_SEEDS");
    const QStringList parts = asked.split('-');
    if (parts.size() == 2) {
        return {parts.at(0).toULongLong(), parts.at(1).toULongLong()};
    }
    return {1, 0};
}

} // namespace

class SimulationTest : public QObject {
    Q_OBJECT

private slots:
    void devicesInOrdinaryUseConverge_data()
    {
        QTest::addColumn<quint64>("seed");
        const auto [first, last] = seedRange();
        if (first <= last) {
            QTest::newRow("seeds asked for instead") << quint64(0);
            return;
        }
        // Seed 9 restores the server twice and re-syncs from local data after; seed 1 clears the
        // record dataset, seed 3 replaces it by an empty copy.
        for (const quint64 seed : {1ULL, 2ULL, 3ULL, 4ULL, 9ULL}) {
            QTest::addRow("seed %llu", static_cast<unsigned long long>(seed)) << seed;
        }
    }

    void devicesInOrdinaryUseConverge()
    {
        QFETCH(quint64, seed);
        if (seed == 0) {
            QSKIP("the seeds asked for run in askedSeeds");
        }
        Simulation simulation(seed);
        const QString failure = simulation.run();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // The seeds asked for in the environment, each on its own; every failing seed is printed with
    // its actions, and a line of figures at the end.
    void askedSeeds()
    {
        const auto [first, last] = seedRange();
        if (first > last) {
            QSKIP("no seeds asked for");
        }
        Figures total;
        int failed = 0;
        for (quint64 seed = first; seed <= last; ++seed) {
            Simulation simulation(seed);
            const QString failure = simulation.run();
            total.actions += simulation.figures.actions;
            total.syncs += simulation.figures.syncs;
            total.checks += simulation.figures.checks;
            total.reviews += simulation.figures.reviews;
            total.damages += simulation.figures.damages;
            if (!failure.isEmpty()) {
                ++failed;
                std::fprintf(stderr, "FAILED %s\n", qPrintable(failure));
            } else if (qEnvironmentVariableIsSet("SHIYUAN_SIMULATION_TRACE")) {
                std::fprintf(stderr, "PASSED seed %llu\n%s\n", static_cast<unsigned long long>(seed),
                        qPrintable(simulation.actions()));
            }
        }
        std::fprintf(stdout, "SIMULATION seeds=%llu failed=%d actions=%d syncs=%d checks=%d reviews=%d damages=%d\n",
                static_cast<unsigned long long>(last - first + 1), failed, total.actions, total.syncs, total.checks,
                total.reviews, total.damages);
        QCOMPARE(failed, 0);
    }
};

SHIYUAN_TEST(SimulationTest)

#include "SimulationTest.moc"
