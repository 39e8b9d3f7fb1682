// What a device knows of the server's version of each entity decides every
// road alike: an answer to a review, a change that meets another device's
// change of other fields, a re-sync from the local data and a rebuild after a
// damaged row. Two workspaces of one account sync through the tests' sync
// server by their runtimes, as the data-sync dialog drives them.
#include "ServerFixture.h"
#include "StoreFixtures.h"
#include "support/SyncRig.h"
#include "support/TestRegistry.h"
#include "sync/control/ReviewTexts.h"
#include "sync/control/SyncRuntime.h"

#include <QSqlQuery>
#include <QTest>

using namespace synccontrol;

namespace {

using Device = syncrig::RuntimeDevice<journalfix::ModelTransport>;
using syncrig::AccountReply;

// What a device holds of the library, one line per folder, case and note, in a fixed order.
QStringList libraryOf(Device& device)
{
    QStringList lines;
    QSqlQuery rows = device.store().execute(QStringLiteral(
            "SELECT 'folder '||name FROM folders UNION ALL "
            "SELECT 'case '||json_extract(payload,'$.question')||' '||ifnull(json_extract(payload,'$.judgment'),'')"
            "||' '||ifnull(json_extract(payload,'$.verificationStatus'),'')||' in '||"
            "(SELECT name FROM folders f WHERE f.id=records.folder) "
            "FROM records UNION ALL SELECT 'note '||content FROM notes ORDER BY 1"));
    while (rows.next()) {
        lines << rows.value(0).toString();
    }
    return lines;
}

// The titles and details of the device's open reviews, one review a line.
QStringList shownReviews(Device& device)
{
    QStringList shown;
    for (const QJsonValue& review : device.runtime->reviews()) {
        if (!review.toObject().value("resolutionId").isString()) {
            shown << reviewTitle(review.toObject()) + QStringLiteral(" / ")
                            + reviewDetailText(review.toObject(), device.store()).replace('\n', QStringLiteral(" / "));
        }
    }
    return shown;
}

// Every open review of the device, answered one way: the own side, or the cloud's.
void settleAll(Device& device, bool ownSide)
{
    QMap<QString, bool> choices;
    for (const QJsonValue& review : device.runtime->reviews()) {
        if (!review.toObject().value("resolutionId").isString()) {
            choices.insert(review.toObject().value("id").toString(), ownSide);
        }
    }
    device.runtime->resolve(choices);
}

QString outboxCount(Device& device)
{
    return device.value(QStringLiteral("SELECT count(*) FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%'"));
}

// Two devices of one account with folders 甲 and 乙, the case 问一 in 甲 with the judgment 原断一
// and the note 原批注, and the case 问二 in 乙; both hold all of it.
struct Library {
    Library()
    {
        first = a.store().addFolder(QStringLiteral("甲"));
        second = a.store().addFolder(QStringLiteral("乙"));
        caseId = a.store().addRecord(fixtures::newRecord(first, QStringLiteral("问一")), {}, {}, false, {});
        other = a.store().addRecord(fixtures::newRecord(second, QStringLiteral("问二")), {}, {}, false, {});
        a.store().saveJudgment(caseId, QStringLiteral("原断一"), QString());
        a.store().saveNote(caseId, QStringLiteral("原批注"), QJsonObject());
        (void)a.store().flushEdits();
        a.turnOn();
        b.turnOn();
        (void)a.syncNow();
    }

    QJsonObject noteOf(Device& device) { return device.store().notes(caseId).at(0).toObject(); }

    // The device writes text into the field named (a case's judgment or question, the note, the
    // folder's name, a preference), as a user would.
    void write(Device& device, const QString& field, const QString& text)
    {
        Store& store = device.store();
        if (field == QLatin1String("judgment")) {
            store.saveJudgment(caseId, text, device.judgment(caseId));
        } else if (field == QLatin1String("question")) {
            store.setRecordField(caseId, QStringLiteral("question"), text);
        } else if (field == QLatin1String("note")) {
            store.saveNote(caseId, text, noteOf(device));
        } else if (field == QLatin1String("folder")) {
            store.renameFolder(first, text);
        } else if (field == QLatin1String("verification")) {
            store.manageRecords({caseId}, first, Store::RecordAction::SetVerification, text, false, {});
        } else if (field == QLatin1String("move")) {
            store.manageRecords({caseId}, first, Store::RecordAction::Move, second, false, {});
        } else if (field == QLatin1String("delete")) {
            store.removeRecord(caseId);
        } else {
            store.setPreference(field, text == QLatin1String("true"));
        }
        (void)store.flushEdits();
    }

    syncserver::SyncServerModel server;
    Device a{server, syncrig::account, syncrig::installationA};
    Device b{server, syncrig::account, syncrig::installationB};
    QString first;
    QString second;
    QString caseId;
    QString other;
};

} // namespace

class BaselineSyncTest : public QObject {
    Q_OBJECT

private slots:
    // A and B change the same text; B is asked. A changes it again before B answers, and B takes
    // the cloud's side: B takes what the server holds now, sends nothing of its own, and is asked
    // nothing more. The same for a case B deleted while A wrote in it.
    void takingTheCloudSideSendsNothing_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("bWrites");
        QTest::newRow("judgment") << "judgment" << "乙一";
        QTest::newRow("note") << "note" << "乙一";
        QTest::newRow("folder name") << "folder" << "乙一";
        QTest::newRow("case deleted on B") << "judgment" << "delete";
    }

    void takingTheCloudSideSendsNothing()
    {
        QFETCH(QString, field);
        QFETCH(QString, bWrites);
        Library library;
        Device& a = library.a;
        Device& b = library.b;
        QCOMPARE(b.syncNow().code, QString());
        library.write(a, field, QStringLiteral("甲一"));
        QCOMPARE(a.syncNow().code, QString());
        library.write(b, bWrites == QLatin1String("delete") ? bWrites : field, bWrites);
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(shownReviews(b).size(), 1);
        library.write(a, field, QStringLiteral("甲二"));
        QCOMPARE(a.syncNow().code, QString());

        settleAll(b, false);
        QCOMPARE(outboxCount(b), QStringLiteral("0"));
        const AccountReply reply = b.syncNow();
        QVERIFY2(reply.code.isEmpty(), qPrintable(syncrig::reason(reply) + '\n' + shownReviews(b).join('\n')));
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(libraryOf(b), libraryOf(a));
        QVERIFY2(libraryOf(a).join('\n').contains(QStringLiteral("甲二")), qPrintable(libraryOf(a).join('\n')));
    }

    // A and B change the same field; B is asked, and then writes the field back to what the cloud
    // holds (a preference B had set and set back before the run, beside another one). The review
    // asks about nothing now: it settles as the cloud's side at once, and both hold A's value.
    void anEditBackToTheCloudsSideSettlesTheReview_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("cloudText");
        QTest::addColumn<QStringList>("bWrites");
        QTest::newRow("judgment") << "judgment" << "甲一" << QStringList{"乙一"};
        QTest::newRow("question") << "question" << "甲一" << QStringList{"乙一"};
        QTest::newRow("note") << "note" << "甲一" << QStringList{"乙一"};
        QTest::newRow("folder name") << "folder" << "甲一" << QStringList{"乙一"};
        // B's change of another preference keeps its setting back in the change it waits in.
        QTest::newRow("preference") << "almanacLunarFirst" << "true"
                                    << QStringList{"showAllHiddenSpirits=true", "true", "false"};
    }

    void anEditBackToTheCloudsSideSettlesTheReview()
    {
        QFETCH(QString, field);
        QFETCH(QString, cloudText);
        QFETCH(QStringList, bWrites);
        Library library;
        Device& a = library.a;
        Device& b = library.b;
        QCOMPARE(b.syncNow().code, QString());
        library.write(a, field, cloudText);
        QCOMPARE(a.syncNow().code, QString());
        for (const QString& write : bWrites) {
            const bool other = write.contains('=');
            library.write(b, other ? write.section('=', 0, 0) : field, other ? write.section('=', 1) : write);
        }
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(shownReviews(b).size(), 1);

        library.write(b, field, cloudText);
        QCOMPARE(shownReviews(b), QStringList());
        const AccountReply reply = b.syncNow();
        QVERIFY2(reply.code.isEmpty(), qPrintable(syncrig::reason(reply) + '\n' + shownReviews(b).join('\n')));
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(libraryOf(b), libraryOf(a));
        QCOMPARE(b.store().preferences(), a.store().preferences());
        QCOMPARE(shownReviews(a) + shownReviews(b), QStringList());
    }

    // The server is restored from a backup holding all of the library, or one taken before A's
    // last change of the entity (the restore lost it); A proves its state to it and rebinds, and
    // changes one field as its run goes on, before the run's pull. A still knows the server's
    // version of the entity (the one it held as proven, or the one it gave the row A brought
    // back): the change goes up on it, and nobody is asked about a change only A made.
    void aChangeAfterAProvedRestoreIsNotAsked_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("lost");
        for (const bool lost : {false, true}) {
            const char* const how = lost ? "brought back" : "held";
            QTest::addRow("judgment %s", how) << "judgment" << "甲一" << lost;
            QTest::addRow("note %s", how) << "note" << "甲一" << lost;
            QTest::addRow("folder name %s", how) << "folder" << "甲一" << lost;
        }
    }

    void aChangeAfterAProvedRestoreIsNotAsked()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(bool, lost);
        Library library;
        Device& a = library.a;
        Device& b = library.b;
        QCOMPARE(b.syncNow().code, QString());
        const syncserver::SyncServerModel::Backup backup = library.server.backup();
        if (lost) {
            library.write(a, field, QStringLiteral("丙"));
            QCOMPARE(a.syncNow().code, QString());
        }
        library.server.restoreBackup(backup);
        bool written = false;
        library.server.intercept = [&](const QString& path, const QJsonObject&) {
            if (!written && path.startsWith(QLatin1String("zeduza/"))) {
                written = true;
                library.write(a, field, text);
            }
            return syncserver::Answer{};
        };
        for (int run = 0; run < 3; ++run) {
            const AccountReply reply = a.syncNow();
            QVERIFY2(reply.code.isEmpty(), qPrintable(syncrig::reason(reply) + '\n' + shownReviews(a).join('\n')));
        }
        library.server.intercept = nullptr;
        QVERIFY(written);
        QCOMPARE(outboxCount(a), QStringLiteral("0"));
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(shownReviews(a) + shownReviews(b), QStringList());
        QCOMPARE(libraryOf(b), libraryOf(a));
        QCOMPARE(b.store().preferences(), a.store().preferences());
        QVERIFY2(libraryOf(a).join('\n').contains(text), qPrintable(libraryOf(a).join('\n')));
    }

    // B deletes the folder 甲 while A changes the note of its case 问一. B takes the cloud's side of
    // the case and of the note first, and of the folder only in a later answer: the case, which
    // nobody changed, comes back with its folder and the note, though nothing is sent for it.
    void aCaseTakenBackBeforeItsFolderComesBackWithIt()
    {
        Library library;
        Device& a = library.a;
        Device& b = library.b;
        QCOMPARE(b.syncNow().code, QString());
        library.write(a, QStringLiteral("note"), QStringLiteral("甲改的批注"));
        QCOMPARE(a.syncNow().code, QString());
        b.store().removeFolder(library.first);
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QMap<QString, bool> first;
        QMap<QString, bool> then;
        for (const QJsonValue& review : b.runtime->reviews()) {
            const bool folder = review.toObject().value("kind") == QJsonValue("folder");
            (folder ? then : first).insert(review.toObject().value("id").toString(), false);
        }
        QCOMPARE(first.size(), 2);
        QCOMPARE(then.size(), 1);
        b.runtime->resolve(first);
        b.runtime->resolve(then);
        QCOMPARE(outboxCount(b), QStringLiteral("0"));
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(libraryOf(b), libraryOf(a));
        QVERIFY2(libraryOf(b).contains(QStringLiteral("note 甲改的批注")), qPrintable(libraryOf(b).join('\n')));
    }

    // B deletes the folder 甲 (or the case 问一) while A changes the judgment of 问一 (or its
    // note). B answers in two calls: keeping the deletion and then taking the cloud's 问一 (or its
    // note), or the other way round. Nothing B kept goes unseen: the deletion is asked about
    // (again), naming what the cloud keeps under it, and taking its cloud side keeps it all.
    void whatALaterAnswerKeepsIsNamedByTheDeletion_data()
    {
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<bool>("deletionFirst");
        QTest::newRow("folder kept deleted, then its case taken") << "folder" << true;
        QTest::newRow("case kept deleted, then its note taken") << "case" << true;
        QTest::newRow("note taken, then its case's deletion asked") << "case" << false;
    }

    void whatALaterAnswerKeepsIsNamedByTheDeletion()
    {
        QFETCH(QString, deleted);
        QFETCH(bool, deletionFirst);
        Library library;
        Device& a = library.a;
        Device& b = library.b;
        QCOMPARE(b.syncNow().code, QString());
        const bool folder = deleted == QLatin1String("folder");
        library.write(a, folder ? QStringLiteral("judgment") : QStringLiteral("note"), QStringLiteral("甲改的"));
        QCOMPARE(a.syncNow().code, QString());
        if (folder) {
            b.store().removeFolder(library.first);
        } else {
            b.store().removeRecord(library.caseId);
        }
        (void)b.store().flushEdits();
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QString parent;
        QString child;
        for (const QJsonValue& review : b.runtime->reviews()) {
            (review.toObject().value("kind") == QJsonValue(deleted) ? parent : child) = review.toObject().value("id").toString();
        }
        QVERIFY2(!parent.isEmpty() && !child.isEmpty(), qPrintable(shownReviews(b).join('\n')));
        if (deletionFirst) {
            b.runtime->resolve({{parent, true}});
        }
        b.runtime->resolve({{child, false}});
        const QStringList asked = shownReviews(b);
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked.first().contains(QStringLiteral("甲改的")), qPrintable(asked.first()));
        b.runtime->resolve({{parent, false}});
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(libraryOf(b), libraryOf(a));
        QVERIFY2(libraryOf(b).join('\n').contains(QStringLiteral("甲改的")), qPrintable(libraryOf(b).join('\n')));
    }

    // B moves 问一 out of 甲 into 乙, writes its judgment and deletes 甲, while A writes the
    // judgment too and makes 问三 in 甲. B keeps its own side of 问一 first: the case goes up in 乙.
    // The deletion of 甲 asked about after that names 问三 but nothing of 问一, which it no longer
    // takes; B keeps the deletion, and both devices end with 问一 in 乙 as B wrote it.
    void aCaseAnAnswerMovedOutIsNoLongerNamedByTheFoldersDeletion()
    {
        Library library;
        Device& a = library.a;
        Device& b = library.b;
        QCOMPARE(b.syncNow().code, QString());
        library.write(a, QStringLiteral("judgment"), QStringLiteral("甲改的"));
        a.store().addRecord(fixtures::newRecord(library.first, QStringLiteral("问三")), {}, {}, false, {});
        QCOMPARE(a.syncNow().code, QString());
        library.write(b, QStringLiteral("move"), QString());
        library.write(b, QStringLiteral("judgment"), QStringLiteral("乙改的"));
        b.store().removeFolder(library.first);
        (void)b.store().flushEdits();
        for (int round = 0; round < 3 && b.syncNow().code == QLatin1String("SYNC_REVIEW_REQUIRED"); ++round) {
            QMap<QString, bool> caseFirst;
            for (const QJsonValue& review : b.runtime->reviews()) {
                const QJsonObject open = review.toObject();
                if (open.value("resolutionId").isString()) {
                    continue;
                }
                if (open.value("kind") == QJsonValue("folder")) {
                    const QString shown = reviewDetailText(open, b.store());
                    QVERIFY2(!shown.contains(QStringLiteral("问一")) && !shown.contains(QStringLiteral("甲改的")), qPrintable(shown));
                }
                if (caseFirst.isEmpty() || open.value("kind") == QJsonValue("case")) {
                    caseFirst = {{open.value("id").toString(), true}};
                }
            }
            b.runtime->resolve(caseFirst);
        }
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(libraryOf(b), libraryOf(a));
        const QStringList cases = libraryOf(a).filter(QStringLiteral("case 问一 "));
        QVERIFY2(cases.size() == 1 && cases.first().startsWith(QStringLiteral("case 问一 乙改的 "))
                        && cases.first().endsWith(QStringLiteral(" in 乙")),
                qPrintable(libraryOf(a).join('\n')));
        QVERIFY2(!libraryOf(a).join('\n').contains(QStringLiteral("甲")), qPrintable(libraryOf(a).join('\n')));
    }

    // A moves 问一 out of 甲 into 乙, adds a note to it and renames 甲, while B deletes 甲 and 问一
    // with it. B takes the cloud's side of 问一 first: the case stays in 乙 with A's note. The
    // deletion of 甲 asked about after that shows nothing of the note, which it no longer takes; B
    // keeps the deletion, and both devices end with 问一 and A's note in 乙.
    void aNoteOfACaseMovedOutIsNoLongerNamedByTheFoldersDeletion()
    {
        Library library;
        Device& a = library.a;
        Device& b = library.b;
        QCOMPARE(b.syncNow().code, QString());
        library.write(a, QStringLiteral("move"), QString());
        a.store().saveNote(library.caseId, QStringLiteral("甲加的批注"), QJsonObject());
        library.write(a, QStringLiteral("folder"), QStringLiteral("甲改"));
        QCOMPARE(a.syncNow().code, QString());
        b.store().removeFolder(library.first);
        (void)b.store().flushEdits();
        bool folderAsked = false;
        for (int round = 0; round < 4 && b.syncNow().code == QLatin1String("SYNC_REVIEW_REQUIRED"); ++round) {
            QMap<QString, bool> cloudFirst;
            QJsonObject folderReview;
            for (const QJsonValue& review : b.runtime->reviews()) {
                const QJsonObject open = review.toObject();
                if (open.value("resolutionId").isString()) {
                    continue;
                }
                if (open.value("kind") == QJsonValue("folder")) {
                    folderReview = open;
                } else {
                    cloudFirst.insert(open.value("id").toString(), false);
                }
            }
            if (cloudFirst.isEmpty() && !folderReview.isEmpty()) {
                const QString shown = reviewDetailText(folderReview, b.store());
                QVERIFY2(!shown.contains(QStringLiteral("甲加的批注")), qPrintable(shown));
                folderAsked = true;
                cloudFirst.insert(folderReview.value("id").toString(), true);
            }
            b.runtime->resolve(cloudFirst);
        }
        QVERIFY(folderAsked);
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(libraryOf(b), libraryOf(a));
        const QStringList held = libraryOf(a);
        QVERIFY2(held.filter(QStringLiteral("case 问一 ")).size() == 1
                        && held.filter(QStringLiteral("case 问一 ")).first().endsWith(QStringLiteral(" in 乙"))
                        && held.contains(QStringLiteral("note 甲加的批注")) && held.filter(QStringLiteral("folder 甲")).isEmpty(),
                qPrintable(held.join('\n')));
    }

    // B makes 问三 in 甲 with a note while A deletes 甲: A is asked, the review naming 问三 and its
    // note. Before A answers, B moves 问三 into 乙, and A's next run takes the move: the review no
    // longer shows 问三 or its note, which keeping the deletion does not take; both devices end with
    // 问三 and its note in 乙.
    void aCaseMovedOutWhileTheFoldersDeletionIsAskedIsNoLongerNamed()
    {
        Library library;
        Device& a = library.a;
        Device& b = library.b;
        QCOMPARE(b.syncNow().code, QString());
        const QString third = b.store().addRecord(fixtures::newRecord(library.first, QStringLiteral("问三")), {}, {}, false, {});
        b.store().saveNote(third, QStringLiteral("乙加的批注"), QJsonObject());
        (void)b.store().flushEdits();
        QCOMPARE(b.syncNow().code, QString());
        a.store().removeFolder(library.first);
        (void)a.store().flushEdits();
        QCOMPARE(a.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QVERIFY2(shownReviews(a).join('\n').contains(QStringLiteral("问三")), qPrintable(shownReviews(a).join('\n')));
        b.store().manageRecords({third}, library.first, Store::RecordAction::Move, library.second, false, {});
        (void)b.store().flushEdits();
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(a.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        const QString shown = shownReviews(a).join('\n');
        QVERIFY2(shownReviews(a).size() == 1 && !shown.contains(QStringLiteral("问三"))
                        && !shown.contains(QStringLiteral("乙加的批注")),
                qPrintable(shown));
        settleAll(a, true);
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(libraryOf(b), libraryOf(a));
        const QStringList held = libraryOf(a);
        QVERIFY2(held.filter(QStringLiteral("case 问三 ")).size() == 1
                        && held.filter(QStringLiteral("case 问三 ")).first().endsWith(QStringLiteral(" in 乙"))
                        && held.contains(QStringLiteral("note 乙加的批注"))
                        && held.filter(QStringLiteral("folder 甲")).isEmpty(),
                qPrintable(held.join('\n')));
    }

    // A deletes the case 问一 while B changes its judgment and its note. B takes the cloud's
    // deletion of the case, whose review named B's note as going with it: the note is asked about
    // no more, and nothing of B's goes up.
    void takingACasesDeletionSettlesItsNotesReviews()
    {
        Library library;
        Device& a = library.a;
        Device& b = library.b;
        QCOMPARE(b.syncNow().code, QString());
        library.write(a, QStringLiteral("delete"), QString());
        QCOMPARE(a.syncNow().code, QString());
        library.write(b, QStringLiteral("judgment"), QStringLiteral("乙改的断语"));
        library.write(b, QStringLiteral("note"), QStringLiteral("乙改的批注"));
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QString caseReview;
        for (const QJsonValue& review : b.runtime->reviews()) {
            if (review.toObject().value("kind") == QJsonValue("case")) {
                caseReview = review.toObject().value("id").toString();
            }
        }
        QVERIFY2(shownReviews(b).size() == 2 && shownReviews(b).join('\n').contains(QStringLiteral("本机批注：乙改的批注")),
                qPrintable(shownReviews(b).join('\n')));
        b.runtime->resolve({{caseReview, false}});
        QCOMPARE(shownReviews(b), QStringList());
        QCOMPARE(outboxCount(b), QStringLiteral("0"));
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(libraryOf(b), libraryOf(a));
    }

    // A and B change different fields of one case, or two different preferences, neither having
    // seen the other's change: both changes stand on both devices, and nobody is asked.
    void changesOfDifferentFieldsMerge_data()
    {
        QTest::addColumn<QString>("aField");
        QTest::addColumn<QString>("aText");
        QTest::addColumn<QString>("bField");
        QTest::addColumn<QString>("bText");
        QTest::newRow("move, judgment") << "move" << "" << "judgment" << "TB1";
        QTest::newRow("judgment, move") << "judgment" << "TA1" << "move" << "";
        QTest::newRow("question, judgment") << "question" << "问甲" << "judgment" << "TB1";
        QTest::newRow("judgment, question") << "judgment" << "TA1" << "question" << "问乙";
        QTest::newRow("verification, judgment") << "verification" << "verified" << "judgment" << "TB1";
        QTest::newRow("judgment, verification") << "judgment" << "TA1" << "verification" << "failed";
        QTest::newRow("two preferences") << "showNaJia" << "true" << "almanacLunarFirst" << "true";
        QTest::newRow("two preferences, the other way") << "almanacLunarFirst" << "true" << "showNaJia" << "true";
    }

    void changesOfDifferentFieldsMerge()
    {
        QFETCH(QString, aField);
        QFETCH(QString, aText);
        QFETCH(QString, bField);
        QFETCH(QString, bText);
        Library library;
        Device& a = library.a;
        Device& b = library.b;
        QCOMPARE(b.syncNow().code, QString());
        library.write(a, aField, aText);
        QCOMPARE(a.syncNow().code, QString());
        library.write(b, bField, bText);
        const AccountReply reply = b.syncNow();
        QVERIFY2(reply.code.isEmpty(), qPrintable(syncrig::reason(reply) + '\n' + shownReviews(b).join('\n')));
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(libraryOf(b), libraryOf(a));
        QCOMPARE(b.store().preferences(), a.store().preferences());
        for (Device* device : {&a, &b}) {
            const QString held = libraryOf(*device).join('\n');
            for (const auto& [field, text] : {std::pair(aField, aText), std::pair(bField, bText)}) {
                if (field == QLatin1String("move")) {
                    QVERIFY2(held.contains(QStringLiteral("in 乙")) && !held.contains(QStringLiteral("问一 原断一  in 甲")),
                            qPrintable(held));
                } else if (field.startsWith(QLatin1String("almanac")) || field.startsWith(QLatin1String("show"))) {
                    QCOMPARE(device->store().preferences().value(field), QJsonValue(true));
                } else {
                    QVERIFY2(held.contains(text), qPrintable(held));
                }
            }
        }
    }

    // A writes the judgment; B writes it too and changes the question. B is asked about the judgment
    // alone, and whichever side B takes, B's question stands on both devices.
    void onlyTheFieldBothChangedIsAsked_data()
    {
        QTest::addColumn<bool>("ownSide");
        QTest::newRow("B keeps its judgment") << true;
        QTest::newRow("B takes the cloud's judgment") << false;
    }

    void onlyTheFieldBothChangedIsAsked()
    {
        QFETCH(bool, ownSide);
        Library library;
        Device& a = library.a;
        Device& b = library.b;
        QCOMPARE(b.syncNow().code, QString());
        library.write(a, QStringLiteral("judgment"), QStringLiteral("TA1"));
        QCOMPARE(a.syncNow().code, QString());
        library.write(b, QStringLiteral("judgment"), QStringLiteral("TB1"));
        library.write(b, QStringLiteral("question"), QStringLiteral("问乙"));
        QCOMPARE(b.syncNow().code, QStringLiteral("SYNC_REVIEW_REQUIRED"));
        QCOMPARE(shownReviews(b), QStringList{QStringLiteral("断语内容差异 / 本机：TB1 / 云端：TA1")});
        settleAll(b, ownSide);
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(libraryOf(a), libraryOf(b));
        const QString held = libraryOf(a).join('\n');
        QVERIFY2(held.contains(QStringLiteral("case 问乙 ") + (ownSide ? "TB1" : "TA1")), qPrintable(held));
    }

    // B writes 问一's judgment, renames 乙, orders the folders and deletes 问二; A, which has not
    // pulled any of it, re-syncs from its local data. A is asked only about what A changed since
    // the server's version (the same judgment), and ends with all of B's changes.
    void aResyncAsksOnlyAboutWhatThisDeviceChanged_data()
    {
        QTest::addColumn<QString>("aField");  // what A changed before the re-sync
        QTest::addColumn<QStringList>("asked");
        QTest::newRow("nothing") << "" << QStringList();
        QTest::newRow("the question") << "question" << QStringList();
        QTest::newRow("the same judgment") << "judgment"
                                           << QStringList{QStringLiteral("断语内容差异 / 本机：甲断 / 云端：乙断")};
    }

    void aResyncAsksOnlyAboutWhatThisDeviceChanged()
    {
        QFETCH(QString, aField);
        QFETCH(QStringList, asked);
        Library library;
        Device& a = library.a;
        Device& b = library.b;
        QCOMPARE(b.syncNow().code, QString());
        library.write(b, QStringLiteral("judgment"), QStringLiteral("乙断"));
        b.store().renameFolder(library.second, QStringLiteral("乙改"));
        b.store().setFolderOrder({library.second, library.first});
        b.store().removeRecord(library.other);
        QCOMPARE(b.syncNow().code, QString());
        if (!aField.isEmpty()) {
            library.write(a, aField, aField == QLatin1String("judgment") ? QStringLiteral("甲断") : QStringLiteral("问甲"));
        }

        const AccountReply resynced = a.wait([&](SyncRuntime::Done done) { a.runtime->resyncFromLocal(std::move(done)); });
        QCOMPARE(shownReviews(a), asked);
        QCOMPARE(resynced.code, asked.isEmpty() ? QString() : QStringLiteral("SYNC_REVIEW_REQUIRED"));
        settleAll(a, true);
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(libraryOf(a), libraryOf(b));
        QCOMPARE(a.store().folders(), b.store().folders());
        const QString held = libraryOf(a).join('\n');
        QVERIFY2(held.contains(QStringLiteral("folder 乙改")) && !held.contains(QStringLiteral("问二"))
                        && held.contains(aField == QLatin1String("judgment") ? QStringLiteral("甲断") : QStringLiteral("乙断")),
                qPrintable(held));
        QCOMPARE(a.store().folders().at(0).toObject().value("name").toString(), QStringLiteral("乙改"));
    }

    // A deletes the folder 甲 with 问一 and its note; the waiting deletions of the case and the note
    // go with damaged rows, and the server is restored from a backup that holds them all as A last
    // knew them. A's run rebuilds what went, and the restored server then refuses to take A's
    // proof of the lost state: A takes the re-sync, which sends its deletions on no version.
    // Nobody else changed any of it: A is asked nothing, and the folder, the case and the note go
    // on both devices.
    void aDeletionLostWithItsRowGoesOnNoVersion()
    {
        Library library;
        Device& a = library.a;
        Device& b = library.b;
        QCOMPARE(b.syncNow().code, QString());
        const syncserver::SyncServerModel::Backup backup = library.server.backup();
        a.store().removeFolder(library.first);
        QVERIFY(a.store().flushEdits());
        a.close();
        QCOMPARE(syncrig::writeBeside(a.workspace.file(),
                         QStringLiteral("UPDATE metadata SET value='{' WHERE key LIKE 'sync.outbox.zeduza.%' AND "
                                        "json_extract(value,'$.mutation.entityType') IN ('case','note')")),
                2);
        a.open();
        library.server.restoreBackup(backup);
        library.server.intercept = [](const QString& path, const QJsonObject&) {
            return path.startsWith(QLatin1String("recovery/"))
                    ? syncserver::refusal(409, "SYNC_SERVER_RESTORED", "恢复请求不符")
                    : syncserver::Answer();
        };
        QCOMPARE(a.syncNow().code, QStringLiteral("SYNC_SERVER_RESTORED"));
        library.server.intercept = nullptr;
        QVERIFY(a.runtime->needsResync());
        const AccountReply reply = a.wait([&](SyncRuntime::Done done) { a.runtime->resyncFromLocal(std::move(done)); });
        QCOMPARE(shownReviews(a), QStringList());
        QCOMPARE(syncrig::reason(reply), QStringLiteral(" "));
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(shownReviews(a) + shownReviews(b), QStringList());
        QCOMPARE(libraryOf(a), libraryOf(b));
        QCOMPARE(libraryOf(a), (QStringList{QStringLiteral("case 问二  unknown in 乙"), QStringLiteral("folder 乙")}));
    }

    // A wrote 问一's judgment, and both synced it. The server is restored (nothing lost) and A
    // writes the judgment again; A's run cannot prove the
    // lost state, so A re-syncs from its local data, and that run ends before its pull. A sync row
    // is damaged then, and the next run rebuilds: the judgment, which only A changed over the
    // server's version A last saw, goes up without a question.
    void aWaitingChangeAfterAResyncGoesUpWithTheRebuild()
    {
        Library library;
        Device& a = library.a;
        Device& b = library.b;
        library.write(a, QStringLiteral("judgment"), QStringLiteral("前断"));
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(b.syncNow().code, QString());
        library.server.restoreBackup(library.server.backup());
        library.write(a, QStringLiteral("judgment"), QStringLiteral("甲断"));
        library.server.intercept = [](const QString& path, const QJsonObject&) {
            return path.startsWith(QLatin1String("recovery/"))
                    ? syncserver::refusal(409, "SYNC_SERVER_RESTORED", "恢复请求不符")
                    : syncserver::Answer();
        };
        QCOMPARE(a.syncNow().code, QStringLiteral("SYNC_SERVER_RESTORED"));
        QVERIFY(a.runtime->needsResync());
        library.server.intercept = [](const QString& path, const QJsonObject&) {
            return path == QLatin1String("zeduza/pull") ? syncserver::refusal(503, "SYNC_STORAGE_ERROR", "暂不可用")
                                                        : syncserver::Answer();
        };
        QVERIFY(!a.wait([&](SyncRuntime::Done done) { a.runtime->resyncFromLocal(std::move(done)); }).code.isEmpty());
        library.server.intercept = nullptr;
        a.close();
        QCOMPARE(syncrig::writeBeside(a.workspace.file(),
                         QStringLiteral("UPDATE metadata SET value='{' WHERE key=(SELECT max(key) FROM metadata WHERE "
                                        "key LIKE 'sync.outbox.zeduza.%' AND json_extract(value,'$.mutation.entityType')='folder')")),
                1);
        a.open();
        const AccountReply reply = a.syncNow();
        QCOMPARE(shownReviews(a), QStringList());
        QCOMPARE(syncrig::reason(reply), QStringLiteral(" "));
        QCOMPARE(b.syncNow().code, QString());
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(libraryOf(a), libraryOf(b));
        QVERIFY2(libraryOf(b).contains(QStringLiteral("case 问一 甲断 unknown in 甲")), qPrintable(libraryOf(b).join('\n')));
    }

    // A tool removed the case 问二 (nothing under it) from A's workspace while the program was
    // closed. A rebuild after a damaged sync row, or a re-sync, takes it back from the server: it is
    // never deleted on any device.
    void aVanishedRowComesBackFromTheServer_data()
    {
        QTest::addColumn<bool>("resync");  // a re-sync from the local data, else a rebuild
        QTest::newRow("rebuild after a damaged row") << false;
        QTest::newRow("re-sync") << true;
    }

    void aVanishedRowComesBackFromTheServer()
    {
        QFETCH(bool, resync);
        Library library;
        Device& a = library.a;
        Device& b = library.b;
        QCOMPARE(b.syncNow().code, QString());
        a.close();
        QCOMPARE(syncrig::writeBeside(a.workspace.file(),
                         QStringLiteral("DELETE FROM records WHERE id='%1'").arg(library.other)),
                1);
        if (!resync) {
            QCOMPARE(syncrig::writeBeside(a.workspace.file(),
                             QStringLiteral("UPDATE metadata SET value='{' WHERE key='sync.entity.zeduza.folder.%1'")
                                     .arg(library.first)),
                    1);
        }
        a.open();
        const AccountReply reply = resync ? a.wait([&](SyncRuntime::Done done) { a.runtime->resyncFromLocal(std::move(done)); })
                                          : a.syncNow();
        QCOMPARE(syncrig::reason(reply), QStringLiteral(" "));
        QCOMPARE(a.syncNow().code, QString());
        QCOMPARE(b.syncNow().code, QString());
        for (Device* device : {&a, &b}) {
            QVERIFY2(libraryOf(*device).contains(QStringLiteral("case 问二  unknown in 乙")), qPrintable(libraryOf(*device).join('\n')));
        }
        QVERIFY(library.server.livePayloads().contains("case:" + library.other));
    }
};

SHIYUAN_TEST(BaselineSyncTest)

#include "BaselineSyncTest.moc"
