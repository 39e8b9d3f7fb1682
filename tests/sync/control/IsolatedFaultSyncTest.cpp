// One entity on the server never stops the sync of an account: two devices of
// one account sync through the tests' sync server. An entity that a device
// cannot store is set aside by itself and named, what the rules allow is stored
// as it is, and every later change of either device reaches the other without a
// review of a device's own change.
#include "ServerFixture.h"
#include "StoreFixtures.h"
#include "support/SyncRig.h"
#include "support/SyncServer.h"
#include "support/TestRegistry.h"
#include "sync/control/ReviewTexts.h"

#include <QJsonArray>
#include <QSqlQuery>
#include <QTest>

using syncrig::AccountReply;
using syncrig::account;
using syncrig::installationA;
using syncrig::installationB;

namespace {

using Device = syncrig::RuntimeDevice<journalfix::ModelTransport>;

// A chart cast on the device, in its history; the entry's id.
QString cast(Device& device, const QString& question)
{
    return device.store().appendHistory(QJsonObject{{"snapshot", fixtures::chartSnapshot()}, {"question", question}});
}

// A text of clusters of one character and marks combining marks each.
QString textOf(int clusters, int marks)
{
    return QString(QString(QChar(0x65AD)) + QString(marks, QChar(0x0301))).repeated(clusters);
}

// What A holds when both devices are in sync: cases in folder 甲, two of them in group 问仕途, and a
// cast in its history.
struct Synced {
    QString folder;
    QString odd;
    QString other;
    QString group;
    QString entry;
};

Synced syncTwo(Device& a, Device& b)
{
    Store& store = a.store();
    Synced made;
    made.folder = store.addFolder(QStringLiteral("甲"));
    made.odd = store.addRecord(fixtures::newRecord(made.folder, QStringLiteral("问出行")), {}, {}, false, {});
    made.other = store.addRecord(fixtures::newRecord(made.folder, QStringLiteral("问归程")), {}, {}, false, {});
    const QString first = store.addRecord(fixtures::newRecord(made.folder, QStringLiteral("问官运")), {}, {}, false, {});
    const QString second = store.addRecord(fixtures::newRecord(made.folder, QStringLiteral("问升迁")), {}, {}, false, {});
    made.group = store.joinGroup(second, first, false, QStringLiteral("问仕途"));
    store.saveJudgment(made.odd, QStringLiteral("原来的断语"), QString());
    made.entry = cast(a, QStringLiteral("问财"));
    a.turnOn();
    b.turnOn();
    return made;
}

// Another client or an older version writes the fault to the server; the text it wrote where the
// rules allow it.
QString writeFault(syncserver::SyncServerModel& server, const QString& fault, const Synced& made)
{
    if (fault == QLatin1String("judgment")) {
        server.writeEntity("case:" + made.odd, {{"judgment", textOf(349525, 0)}});
    } else if (fault == QLatin1String("folderId")) {
        server.writeEntity("case:" + made.odd, {{"judgment", QStringLiteral("云端的断语")}}, {"folderId"});
    } else if (fault.startsWith(QLatin1String("history"))) {
        const QString text = fault == QLatin1String("history bytes") ? textOf(100, 500) : textOf(10001, 0);
        QJsonObject written = server.history.at(made.entry);
        QJsonObject draft = written.value("draft").toObject();
        draft.insert("judgment", text);
        written.insert("draft", draft);
        server.writeHistoryEntry(written);
        return text;
    } else if (fault == QLatin1String("group characters")) {
        server.writeGroup(made.group, {{"name", QString(101, QChar(0x7EC4))}});
    } else if (fault == QLatin1String("group bytes")) {
        server.writeGroup(made.group, {{"name", textOf(100, 300)}});
        return textOf(100, 300);
    } else {
        server.writeGroup(made.group, {}, {fault.mid(QStringLiteral("group ").size())});
    }
    return {};
}

const QString historyJudgment = QStringLiteral("SELECT ifnull(json_extract(payload,'$.judgment'),'') FROM history WHERE id=?");
const QString groupName = QStringLiteral("SELECT name FROM case_groups WHERE id=?");
const QString groupOf = QStringLiteral("SELECT g.name FROM case_group_members m JOIN case_groups g ON g.id=m.group_id "
                                       "WHERE m.record=?");

} // namespace

class IsolatedFaultSyncTest : public QObject {
    Q_OBJECT

private slots:
    void aServerEntityTheDeviceCannotStore_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("named");  // what the message names; empty when stored as it is
        QTest::newRow("a judgment of 349,525 characters (1 MB)")
                << "judgment" << "卦例「问出行」（断语不能超过10000个字符）";
        QTest::newRow("a case without its folder") << "folderId" << "卦例「问出行」（内容不完整或格式不符）";
        QTest::newRow("a history entry of 100 KB in 100 characters") << "history bytes" << QString();
        QTest::newRow("a history entry of 10,001 characters")
                << "history characters" << "排盘历史「问财」（断语不能超过10000个字符）";
        QTest::newRow("a group name of 101 characters")
                << "group characters"
                << "卦例组「" + QString(40, QChar(0x7EC4)) + "…」（卦例组名称不能超过100个字符）";
        QTest::newRow("a group name of 60 KB in 100 characters") << "group bytes" << QString();
        QTest::newRow("a group without its folder") << "group folderId" << "卦例组「问仕途」（内容不完整或格式不符）";
        QTest::newRow("a group without its name") << "group name" << "卦例组「问仕途」（内容不完整或格式不符）";
    }

    void aServerEntityTheDeviceCannotStore()
    {
        QFETCH(QString, fault);
        QFETCH(QString, named);
        syncserver::SyncServerModel server;
        Device a(server, account, installationA);
        Device b(server, account, installationB);
        const Synced made = syncTwo(a, b);
        QCOMPARE(a.status() + b.status(), QStringLiteral("已同步已同步"));

        const QString text = writeFault(server, fault, made);
        const QString code = named.isEmpty() ? QString() : QStringLiteral("SYNC_ENTITY_SET_ASIDE");
        const bool history = fault.startsWith(QLatin1String("history"));
        const bool group = fault.startsWith(QLatin1String("group"));
        for (Device* device : {&a, &b}) {
            const AccountReply reply = device->syncNow();
            QCOMPARE(reply.code, code);
            QVERIFY2(reply.message.contains(named), qPrintable(reply.message));
            QCOMPARE(device->status(), named.isEmpty() ? QStringLiteral("已同步") : QStringLiteral("部分云端资料未能存入本机"));
            QCOMPARE(device->detail(), reply.message);
            // What the device had stays as it was; what the rules allow is stored as it is.
            QCOMPARE(device->judgment(made.odd), QStringLiteral("原来的断语"));
            QCOMPARE(device->value(historyJudgment, made.entry), history && named.isEmpty() ? text : QString());
            QCOMPARE(device->value(groupName, made.group),
                    group && named.isEmpty() ? text : QStringLiteral("问仕途"));
        }

        // Every later change of either device reaches the other, with no review.
        Store& store = a.store();
        const QString later = store.addRecord(fixtures::newRecord(made.folder, QStringLiteral("问后事")), {}, {}, false, {});
        store.saveJudgment(made.other, QStringLiteral("甲的断语"), QString());
        const QString laterGroup = store.joinGroup(later, made.other, false, QStringLiteral("甲的组"));
        const QString laterEntry = cast(a, QStringLiteral("问婚姻"));
        QCOMPARE(a.syncNow().code, code);
        QCOMPARE(b.syncNow().code, code);
        QCOMPARE(b.judgment(made.other), QStringLiteral("甲的断语"));
        QCOMPARE(b.value(QStringLiteral("SELECT folder FROM records WHERE id=?"), later), made.folder);
        QCOMPARE(b.value(groupOf, later), QStringLiteral("甲的组"));
        QCOMPARE(b.value(QStringLiteral("SELECT id FROM history WHERE id=?"), laterEntry), laterEntry);
        b.store().saveJudgment(made.other, QStringLiteral("乙的断语"), QStringLiteral("甲的断语"));
        b.store().renameGroup(laterGroup, QStringLiteral("乙的组"));
        QVERIFY(b.store().flushEdits());
        QCOMPARE(b.syncNow().code, code);
        QCOMPARE(a.syncNow().code, code);
        QCOMPARE(a.judgment(made.other), QStringLiteral("乙的断语"));
        QCOMPARE(a.value(groupOf, made.other), QStringLiteral("乙的组"));
    }

    // A case the device cannot store, inside a case group: that one group waits, named with the
    // case; every other group and the history go on syncing both ways.
    void aGroupHoldingACaseSetAsideWaitsAlone()
    {
        syncserver::SyncServerModel server;
        Device a(server, account, installationA);
        Device b(server, account, installationB);
        const Synced made = syncTwo(a, b);
        const QString far = a.store().addRecord(fixtures::newRecord(made.folder, QStringLiteral("问远行")), {}, {}, false, {});
        a.store().joinGroup(far, made.other, false, QStringLiteral("远行组"));
        QCOMPARE(a.syncNow().code, QString());
        server.writeEntity("case:" + far, {{"judgment", textOf(10001, 0)}});

        const AccountReply reply = b.syncNow();
        QCOMPARE(reply.code, QStringLiteral("SYNC_ENTITY_SET_ASIDE"));
        for (const QString& named : {QStringLiteral("卦例「问远行」（断语不能超过10000个字符）"),
                     QStringLiteral("卦例组「远行组」（其中有卦例未能存入本机）")}) {
            QVERIFY2(reply.message.contains(named), qPrintable(reply.message));
        }
        QCOMPARE(b.value(groupOf, made.other), QString());

        // Later groups and casts of A reach B; B's reach A.
        const QString later = a.store().addRecord(fixtures::newRecord(made.folder, QStringLiteral("问后事")), {}, {}, false, {});
        a.store().joinGroup(later, made.odd, false, QStringLiteral("后来的组"));
        const QString laterEntry = cast(a, QStringLiteral("问婚姻"));
        QVERIFY(a.store().flushEdits());
        a.syncNow();
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_ENTITY_SET_ASIDE"));
        QCOMPARE(b.value(groupOf, later), QStringLiteral("后来的组"));
        QCOMPARE(b.value(QStringLiteral("SELECT id FROM history WHERE id=?"), laterEntry), laterEntry);
        const QString fromB = cast(b, QStringLiteral("问学业"));
        b.store().renameGroup(made.group, QStringLiteral("乙改的组"));
        QVERIFY(b.store().flushEdits());
        b.syncNow();
        a.syncNow();
        QCOMPARE(a.value(QStringLiteral("SELECT id FROM history WHERE id=?"), fromB), fromB);
        QCOMPARE(a.value(groupName, made.group), QStringLiteral("乙改的组"));
    }

    // A deletes a case whose judgment on the server is too long to store, and keeps its deletion;
    // B had edited a note of that case. B keeps its note: the server brings the case back with it,
    // as B cannot store it. The receipt leaves the case to the pulls, which name it; no run stops.
    void aKeptNoteBringsBackACaseSetAside()
    {
        syncserver::SyncServerModel server;
        Device a(server, account, installationA);
        Device b(server, account, installationB);
        const Synced made = syncTwo(a, b);
        const QString note = b.store().saveNote(made.odd, QStringLiteral("乙的批注"), QJsonObject());
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(a.syncNow().code, QString());
        server.writeEntity("case:" + made.odd, {{"judgment", textOf(10001, 0)}});
        const QString named = QStringLiteral("卦例「问出行」（断语不能超过10000个字符）");

        QCOMPARE(a.syncNow().code, QStringLiteral("SYNC_ENTITY_SET_ASIDE"));
        a.store().removeRecord(made.odd);
        QVERIFY(a.store().flushEdits());
        QCOMPARE(a.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        a.runtime->resolve({{a.runtime->reviews().at(0).toObject().value("id").toString(), true}});
        a.syncNow();
        QVERIFY(server.entities.at("case:" + made.odd).value("deleted").toBool());

        QJsonObject existing;
        for (const QJsonValue& value : b.store().notes(made.odd)) {
            existing = value.toObject();
        }
        b.store().saveNote(made.odd, QStringLiteral("乙改的批注"), existing);
        QVERIFY(b.store().flushEdits());
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        for (const QJsonValue& review : b.runtime->reviews()) {
            b.runtime->resolve({{review.toObject().value("id").toString(), true}});
        }
        const AccountReply kept = b.syncNow();
        QCOMPARE(kept.code, QStringLiteral("SYNC_ENTITY_SET_ASIDE"));
        QVERIFY2(kept.message.contains(named), qPrintable(kept.message));
        QVERIFY(!server.entities.at("note:" + note).value("deleted").toBool());
        // Never stuck: A's later case reaches B.
        const QString later = a.store().addRecord(fixtures::newRecord(made.folder, QStringLiteral("问后事")), {}, {}, false, {});
        a.syncNow();
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_ENTITY_SET_ASIDE"));
        QCOMPARE(b.value(QStringLiteral("SELECT folder FROM records WHERE id=?"), later), made.folder);
    }

    // Another client makes something under what B deletes too long for any device before B pulls
    // it: a case A wrote into folder 乙 (with a note), a note A wrote into 问出行, or 问出行's own
    // judgment. B sets it aside and names it. B's user deletes the folder or the case: the review of
    // the deletion names what B set aside as one B cannot store, although it is all that differs;
    // keeping the deletion then removes it with the user's knowledge, and both devices go on
    // syncing.
    void aDeletionNamesWhatThisDeviceSetAside_data()
    {
        QTest::addColumn<QString>("setAside");  // "case" in folder 乙, "note" in 问出行, or "judgment" of 问出行
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("detail");
        QTest::newRow("a folder holding a case set aside")
                << "case" << "乙"
                << "本机：已删除\n云端：保留记录\n云端新增卦例：问远行 · 无法存入本机（断语不能超过10000个字符）\n"
                   "云端新增批注：远行的批注";
        QTest::newRow("a case holding a note set aside")
                << "note" << "问出行"
                << "本机：已删除\n云端：保留记录\n云端断语：原来的断语\n"
                   "云端新增批注：无法存入本机（批注不能超过10000个字符）";
        QTest::newRow("a case set aside itself")
                << "judgment" << "问出行" << "本机：已删除\n云端：保留记录 · 无法存入本机（断语不能超过10000个字符）";
    }

    void aDeletionNamesWhatThisDeviceSetAside()
    {
        QFETCH(QString, setAside);
        QFETCH(QString, scope);
        QFETCH(QString, detail);
        syncserver::SyncServerModel server;
        Device a(server, account, installationA);
        Device b(server, account, installationB);
        const Synced made = syncTwo(a, b);
        const QString second = a.store().addFolder(QStringLiteral("乙"));
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(b.syncNow().code, QString());
        QString key = "case:" + made.odd;
        if (setAside == QLatin1String("case")) {
            const QString far = a.store().addRecord(fixtures::newRecord(second, QStringLiteral("问远行")), {}, {}, false, {});
            a.store().saveNote(far, QStringLiteral("远行的批注"), QJsonObject());
            QCOMPARE(a.syncNow().code, QString());
            key = "case:" + far;
            server.writeEntity(key, {{"judgment", textOf(10001, 0)}});
        } else if (setAside == QLatin1String("note")) {
            key = "note:" + a.store().saveNote(made.odd, QStringLiteral("甲的批注"), QJsonObject());
            QCOMPARE(a.syncNow().code, QString());
            server.writeEntity(key, {{"content", textOf(10001, 0)}});
        } else {
            server.writeEntity(key, {{"judgment", textOf(10001, 0)}});
        }
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_ENTITY_SET_ASIDE"));

        if (setAside == QLatin1String("case")) {
            b.store().removeFolder(second);
        } else {
            b.store().removeRecord(made.odd);
        }
        QVERIFY(b.store().flushEdits());
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        const QJsonArray reviews = b.runtime->reviews();
        QCOMPARE(reviews.size(), 1);
        QCOMPARE(synccontrol::reviewTitle(reviews.at(0).toObject()), QStringLiteral("删除差异"));
        QCOMPARE(synccontrol::reviewScopeText(reviews.at(0).toObject(), b.store()), scope);
        QCOMPARE(synccontrol::reviewDetailText(reviews.at(0).toObject(), b.store()), detail);

        b.runtime->resolve({{reviews.at(0).toObject().value("id").toString(), true}});
        QCOMPARE(b.syncNow().code, QString());
        QVERIFY(server.entities.at(key).value("deleted").toBool());
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(a.value(QStringLiteral("SELECT count(*) FROM records WHERE id=? OR folder=?"), {made.odd, second}),
                setAside == QLatin1String("case") ? QStringLiteral("1") : QStringLiteral("0"));
        QCOMPARE(b.syncNow().code, QString());
    }

    // The server holds a case B cannot store (set aside and named). B's user edits it: the edit
    // becomes a review whose cloud side is told as one B cannot store, and B's later runs go on;
    // keeping B's side sends it, also when a tool damaged the outbox row of the edit and B's
    // rebuild sends it again. A damaged outbox row of another case makes B rebuild its
    // binding: the case B never changed stays out of what the rebuild sends. So does it when a tool
    // removed its folder's row and the start-up repair moved it into a folder of its own.
    void aSetAsideCaseChangedHere_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("edited on B") << "edited";
        QTest::newRow("edited on B, the edit's outbox row damaged") << "edited, row damaged";
        QTest::newRow("a damaged outbox row on B") << "damaged row";
        QTest::newRow("moved by B's start-up repair") << "folder removed";
    }

    void aSetAsideCaseChangedHere()
    {
        QFETCH(QString, how);
        const bool edited = how.startsWith(QLatin1String("edited"));
        syncserver::SyncServerModel server;
        Device a(server, account, installationA);
        Device b(server, account, installationB);
        const Synced made = syncTwo(a, b);
        server.writeEntity("case:" + made.odd, {{"judgment", textOf(10001, 0)}});
        const QString named = QStringLiteral("卦例「问出行」（断语不能超过10000个字符）");
        const AccountReply pulled = b.syncNow();
        QCOMPARE(pulled.code, QStringLiteral("SYNC_ENTITY_SET_ASIDE"));
        QVERIFY2(pulled.message.contains(named), qPrintable(pulled.message));

        const qint64 held = server.entities.at("case:" + made.odd).value("serverVersion").toInteger();
        if (edited) {
            b.store().saveJudgment(made.odd, QStringLiteral("乙的断语"), QStringLiteral("原来的断语"));
            QVERIFY(b.store().flushEdits());
            if (how.endsWith(QLatin1String("row damaged"))) {
                b.close();
                QVERIFY(syncrig::writeBeside(b.workspace.file(),
                                "UPDATE metadata SET value='{' WHERE key LIKE 'sync.outbox.zeduza.%'")
                        > 0);
                b.open();
                b.turnOn();
            }
        } else if (how == QLatin1String("folder removed")) {
            b.close();
            QVERIFY(syncrig::writeBeside(b.workspace.file(), "DELETE FROM folders WHERE id='" + made.folder + "'") > 0);
            b.open();
            b.turnOn();
            QCOMPARE(b.value(QStringLiteral("SELECT f.name FROM records r JOIN folders f ON f.id=r.folder WHERE r.id=?"),
                             made.odd),
                    QStringLiteral("找回的卦例"));
        } else {
            b.store().saveJudgment(made.other, QStringLiteral("乙的断语"), QString());
            QVERIFY(b.store().flushEdits());
            b.close();
            QVERIFY(syncrig::writeBeside(b.workspace.file(),
                            "UPDATE metadata SET value='{}' WHERE key LIKE 'sync.outbox.zeduza.%'")
                    > 0);
            b.open();
            b.turnOn();
        }
        const AccountReply reply = b.syncNow();
        QCOMPARE(reply.code, edited ? QStringLiteral("SYNC_REVIEW_REQUIRED") : QStringLiteral("SYNC_ENTITY_SET_ASIDE"));
        const QJsonArray reviews = b.runtime->reviews();
        QCOMPARE(reviews.size(), edited ? 1 : 0);
        // Never stuck: A's later case reaches B.
        const QString later = a.store().addRecord(fixtures::newRecord(made.folder, QStringLiteral("问后事")), {}, {}, false, {});
        QCOMPARE(a.syncNow().code, QStringLiteral("SYNC_ENTITY_SET_ASIDE"));
        QCOMPARE(b.syncNow().code, reply.code);
        QCOMPARE(b.value(QStringLiteral("SELECT folder FROM records WHERE id=?"), later), made.folder);
        QCOMPARE(b.judgment(made.odd), edited ? QStringLiteral("乙的断语") : QStringLiteral("原来的断语"));
        if (!edited) {
            QCOMPARE(a.syncNow().code, QStringLiteral("SYNC_ENTITY_SET_ASIDE"));
            QCOMPARE(a.judgment(made.other), how == QLatin1String("damaged row") ? QStringLiteral("乙的断语") : QString());
            QCOMPARE(server.entities.at("case:" + made.odd).value("payload").toObject().value("judgment").toString(),
                    textOf(10001, 0));
            QCOMPARE(server.entities.at("case:" + made.odd).value("serverVersion").toInteger(), held);
            return;
        }
        const QJsonObject review = reviews.at(0).toObject();
        QCOMPARE(synccontrol::reviewDetailText(review, b.store()),
                QStringLiteral("本机：乙的断语\n云端：无法存入本机（断语不能超过10000个字符）"));
        // The cloud's side cannot be taken here; B's own side goes up.
        const QString id = review.value("id").toString();
        try {
            b.runtime->resolve({{id, false}});
            QFAIL("the cloud's side was taken");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                    QStringLiteral("云端的内容无法存入本机，只能保留本机的修改；也可暂不处理，待在保存它的设备上修改后再同步。"));
        }
        b.runtime->resolve({{id, true}});
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(a.judgment(made.odd), QStringLiteral("乙的断语"));
    }

    // A tool removed the row of a case B holds with a note, and the start-up repair made a stand-in
    // for the note in a folder of its own; the server's case meanwhile holds a judgment B cannot
    // store. B's run after the repair pulls from the start (a full round): the case is set aside
    // and named, and the stand-in stays with its note in the repair's folder until the server's
    // case can be stored, which then takes its place in folder 甲.
    void aSetAsideCaseStaysInTheRepairsFolder()
    {
        syncserver::SyncServerModel server;
        Device a(server, account, installationA);
        Device b(server, account, installationB);
        const Synced made = syncTwo(a, b);
        b.store().saveNote(made.odd, QStringLiteral("乙的批注"), QJsonObject());
        QCOMPARE(b.syncNow().code, QString());
        server.writeEntity("case:" + made.odd, {{"judgment", textOf(10001, 0)}});
        b.close();
        QVERIFY(syncrig::writeBeside(b.workspace.file(), "DELETE FROM records WHERE id='" + made.odd + "'") > 0);
        b.open();
        b.turnOn();
        const QString standIn = QStringLiteral("SELECT f.name FROM records r JOIN folders f ON f.id=r.folder WHERE r.id=?");
        QCOMPARE(b.value(standIn, made.odd), QStringLiteral("找回的卦例"));

        const AccountReply reply = b.syncNow();
        QCOMPARE(reply.code, QStringLiteral("SYNC_ENTITY_SET_ASIDE"));
        QVERIFY2(reply.message.contains(QStringLiteral("卦例「问出行」（断语不能超过10000个字符）")), qPrintable(reply.message));
        QCOMPARE(b.value(standIn, made.odd), QStringLiteral("找回的卦例"));
        QCOMPARE(b.value(QStringLiteral("SELECT content FROM notes WHERE record=?"), made.odd), QStringLiteral("乙的批注"));

        server.writeEntity("case:" + made.odd, {{"judgment", QStringLiteral("改短的断语")}});
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(b.value(QStringLiteral("SELECT folder FROM records WHERE id=?"), made.odd), made.folder);
        QCOMPARE(b.judgment(made.odd), QStringLiteral("改短的断语"));
        QCOMPARE(b.value(QStringLiteral("SELECT content FROM notes WHERE record=?"), made.odd), QStringLiteral("乙的批注"));
        QCOMPARE(b.value(QStringLiteral("SELECT count(*) FROM folders WHERE name='找回的卦例'")), QStringLiteral("0"));
    }

    // As above, but B's user writes a case into the repair's folder, which goes up with it; A's user
    // deletes that case and the folder. The case B sets aside goes back to folder 甲, where the
    // server holds it, so the deletion reaches B and both libraries hold the same folders.
    void aFolderDeletionReachesTheRepairsFolderOfASetAsideCase()
    {
        syncserver::SyncServerModel server;
        Device a(server, account, installationA);
        Device b(server, account, installationB);
        const Synced made = syncTwo(a, b);
        QCOMPARE(b.syncNow().code, QString());
        server.writeEntity("case:" + made.odd, {{"judgment", textOf(10001, 0)}});
        b.close();
        QVERIFY(syncrig::writeBeside(b.workspace.file(), "DELETE FROM folders WHERE id='" + made.folder + "'") > 0);
        b.open();
        b.turnOn();
        const QString recovered = b.value(QStringLiteral("SELECT folder FROM records WHERE id=?"), made.odd);
        const QString written = b.store().addRecord(fixtures::newRecord(recovered, QStringLiteral("问新事")), {}, {}, false, {});
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_ENTITY_SET_ASIDE"));
        QCOMPARE(a.syncNow().code, QStringLiteral("SYNC_ENTITY_SET_ASIDE"));
        QCOMPARE(a.value(QStringLiteral("SELECT folder FROM records WHERE id=?"), written), recovered);
        a.store().removeRecord(written);
        a.store().removeFolder(recovered);
        QCOMPARE(a.syncNow().code, QStringLiteral("SYNC_ENTITY_SET_ASIDE"));

        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_ENTITY_SET_ASIDE"));
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_ENTITY_SET_ASIDE"));
        QCOMPARE(b.runtime->reviews().size(), 0);
        QCOMPARE(b.value(QStringLiteral("SELECT folder FROM records WHERE id=?"), made.odd), made.folder);
        const QString folders = QStringLiteral("SELECT group_concat(name,'/') FROM (SELECT name FROM folders ORDER BY id)");
        QCOMPARE(b.value(folders), a.value(folders));
        QCOMPARE(b.judgment(made.odd), QStringLiteral("原来的断语"));
    }

    // A moves case 问远行 out of folder 丙 and deletes 丙; another client then writes a judgment into
    // the case that B cannot store. B sets the case aside and names it, yet takes where the server
    // holds it: the case leaves 丙 for its new folder, so 丙's deletion reaches B and no case B's user
    // makes in 丙 goes up into a folder the server deleted. Nothing of it goes up as B's change.
    void aSetAsideCaseFollowsTheServerOutOfADeletedFolder_data()
    {
        QTest::addColumn<bool>("newFolder");  // the case goes into a folder A makes, which B meets in the same run
        QTest::newRow("into a folder B holds") << false;
        QTest::newRow("into a folder the same run brings") << true;
    }

    void aSetAsideCaseFollowsTheServerOutOfADeletedFolder()
    {
        QFETCH(bool, newFolder);
        syncserver::SyncServerModel server;
        Device a(server, account, installationA);
        Device b(server, account, installationB);
        const Synced made = syncTwo(a, b);
        const QString left = a.store().addFolder(QStringLiteral("丙"));
        const QString far = a.store().addRecord(fixtures::newRecord(left, QStringLiteral("问远行")), {}, {}, false, {});
        a.store().saveJudgment(far, QStringLiteral("原来的断语"), QString());
        QVERIFY(a.store().flushEdits());
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(b.syncNow().code, QString());

        const QString target = newFolder ? a.store().addFolder(QStringLiteral("丁")) : made.folder;
        a.store().manageRecords({far}, left, Store::RecordAction::Move, target, false, {});
        a.store().removeFolder(left);
        QVERIFY(a.store().flushEdits());
        QCOMPARE(a.syncNow().code, QString());
        server.writeEntity("case:" + far, {{"judgment", textOf(10001, 0)}});
        const QJsonValue version = server.entities.at("case:" + far).value("serverVersion");

        const AccountReply reply = b.syncNow();
        QCOMPARE(reply.code, QStringLiteral("SYNC_ENTITY_SET_ASIDE"));
        QVERIFY2(reply.message.contains(QStringLiteral("卦例「问远行」（断语不能超过10000个字符）")), qPrintable(reply.message));
        QCOMPARE(b.value(QStringLiteral("SELECT folder FROM records WHERE id=?"), far), target);
        QCOMPARE(b.value(QStringLiteral("SELECT count(*) FROM folders WHERE id=?"), left), QStringLiteral("0"));
        QCOMPARE(b.judgment(far), QStringLiteral("原来的断语"));
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_ENTITY_SET_ASIDE"));
        QCOMPARE(b.runtime->reviews().size(), 0);
        QCOMPARE(server.entities.at("case:" + far).value("serverVersion"), version);

        server.writeEntity("case:" + far, {{"judgment", QStringLiteral("改短的断语")}});
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(b.judgment(far), QStringLiteral("改短的断语"));
        const QString folders = QStringLiteral("SELECT group_concat(name,'/') FROM (SELECT name FROM folders ORDER BY id)");
        QCOMPARE(b.value(folders), a.value(folders));
    }

    // The server refuses one module's pushes (its storage fails): the run says so, and the other
    // modules still sync both ways in the same run.
    void aFailingModuleNeverStopsTheOthers()
    {
        syncserver::SyncServerModel server;
        Device a(server, account, installationA);
        Device b(server, account, installationB);
        const Synced made = syncTwo(a, b);
        const QString laterEntry = cast(a, QStringLiteral("问婚姻"));
        QCOMPARE(a.syncNow().code, QString());

        b.store().renameGroup(made.group, QStringLiteral("乙改的组"));
        const QString fromB = cast(b, QStringLiteral("问学业"));
        QVERIFY(b.store().flushEdits());
        server.intercept = [](const QString& path, const QJsonObject&) {
            return path == QLatin1String("zeduza-groups/push")
                    ? syncserver::refusal(503, QStringLiteral("SYNC_STORAGE_ERROR"), QStringLiteral("暂不可用"))
                    : syncserver::Answer{};
        };
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_STORAGE_ERROR"));
        QCOMPARE(b.status(), QStringLiteral("同步服务暂不可用"));
        QCOMPARE(b.value(QStringLiteral("SELECT id FROM history WHERE id=?"), laterEntry), laterEntry);
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(a.value(QStringLiteral("SELECT id FROM history WHERE id=?"), fromB), fromB);
        QCOMPARE(a.value(groupName, made.group), QStringLiteral("问仕途"));

        // The group goes once the server takes it again.
        server.intercept = {};
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(b.status(), QStringLiteral("已同步"));
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(a.value(groupName, made.group), QStringLiteral("乙改的组"));
    }
};

SHIYUAN_TEST(IsolatedFaultSyncTest)

#include "IsolatedFaultSyncTest.moc"
