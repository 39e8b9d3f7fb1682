/*
 * Opens AccountControl on temporary data roots and checks what it accepts, what it refuses and
 * what it leaves on disk. The helpers build state objects and write them as account-control.json
 * before the constructor runs, so loading is tested through the real file. Refusals are compared
 * by their exact message. A root is locked for as long as an AccountControl on it lives, so tests
 * that reopen one first let the earlier object go out of scope. The last test needs no root: it
 * checks the rule for deletion status replies alone.
 */
#include "account/AccountControl.h"
#include "store/CredentialStore.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <optional>

namespace {

// Compared word for word with the thrown message, so a change of wording in AccountControl has to
// be made here too.
const QString stateError = QStringLiteral("账号资料状态无法读取，原资料已保留。");
// No credential store in these tests ever holds this id, so a root whose state names it opens with
// installationChanged() true. It also serves as an arbitrary well-formed account id.
const QString installation = QStringLiteral("8f0c4a52-4f2e-4b5e-9a8c-2d7e1b9f6a31");

// The environment has to be the one profileOf() uses, because a profile's key is derived from both
// id and environment and is checked against the account stored under it.
QJsonObject account(const QString& id)
{
    return {{"id", id}, {"environment", "production"}};
}

// Derived with the store's own function, so the keys follow any change in how that function builds
// them.
QString profileOf(const QString& id)
{
    return store::accountProfileKey(id, QStringLiteral("production"));
}

// Opens without an error as it stands. The data rows each start from a copy and alter it, so a
// refusal comes from the altered part.
QJsonObject guestState()
{
    return {{"version", 1}, {"installationId", installation}, {"active", "guest"}, {"profiles", QJsonObject()},
            {"sessionSlot", ""}};
}

// Compact output lists the keys in sorted order, which makes the bytes predictable enough to cut
// at a fixed length.
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Creates missing parent folders and replaces old content. A failed check marks the test as failed
// but returns only from this helper, so the calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened reads as empty, just like an empty file. Where absence itself
// matters, the tests ask QFile::exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The message of the failure of opening a data root, "<none>" on success.
QString openFailure(const QString& root)
{
    // The object lives only inside the lambda, so a root that did open is unlocked again when this
    // returns.
    return shiyuan::test::errorOf([&] { AccountControl control(root); });
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with the suffix _data supplies the rows for
// its namesake. The class is declared in a .cpp file, so the .moc include at the end must stay.
class AccountControlTest : public QObject {
    Q_OBJECT

private slots:
    void firstStartWritesTheGuestState()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + "/root";
        QString id;
        {
            // The block ends this object's life and with it the lock; without it, the reopening
            // below would be refused.
            AccountControl control(root);
            QCOMPARE(control.active(), QStringLiteral("guest"));
            QCOMPARE(control.profileDirectory("guest"), root);
            QVERIFY(control.profileKey("guest").isEmpty());
            QVERIFY(!control.installationChanged());
            id = control.installationId();
            QVERIFY(isCanonicalUuid(id));
        }
        const QJsonObject written = QJsonDocument::fromJson(readFile(root + "/account-control.json")).object();
        QCOMPARE(written.value("version"), QJsonValue(1));
        QCOMPARE(written.value("active").toString(), QStringLiteral("guest"));
        QCOMPARE(written.value("profiles").toObject(), QJsonObject());
        QCOMPARE(written.value("sessionSlot").toString(), QString());
        // The id is kept twice, in the state file and as a credential. The credential is what
        // confirms the installation on the next start; an id found only in the state file counts
        // as changed.
        QCOMPARE(store::CredentialStore(root + "/credentials").read("installation"), std::optional(id.toUtf8()));
        // Reopened: the same state, the installation confirmed.
        AccountControl again(root);
        QCOMPARE(again.installationId(), id);
        QVERIFY(!again.installationChanged());
    }

    // At start-up a state file that no longer reads as a state is kept beside
    // and the guest profile opens, the installation keeping its id; a file of
    // another version is still refused.
    void damagedStateIsSetAsideAtStartUp_data()
    {
        // Rows hold the raw bytes of the state file and whether start-up should move them aside
        // (true) or refuse them (false).
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("setAside");
        // With sorted keys, 40 bytes end four characters into the installation id: 18 for the
        // active member, 18 up to the id's opening quote, then "8f0c".
        QTest::newRow("cut short") << compact(guestState()).left(40) << true;
        QTest::newRow("empty") << QByteArray() << true;
        QJsonObject damaged = guestState();
        // Still valid JSON with the right version, but active is a number instead of a string, so
        // damage is judged by members and not by parsing alone.
        damaged.insert("active", 7);
        QTest::newRow("a damaged member") << compact(damaged) << true;
        QTest::newRow("another version") << compact(QJsonObject{{"version", 2}}) << false;
    }
    void damagedStateIsSetAsideAtStartUp()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, setAside);
        QTemporaryDir dir;
        // The temporary writes both state and credential, then releases the lock at the end of
        // this statement. The credential must exist before the state file is overwritten.
        const QString id = AccountControl(dir.path()).installationId();
        writeFile(dir.path() + "/account-control.json", stored);
        if (!setAside) {
            // Even with the second argument true, which permits setting aside, the other version
            // is refused, and its bytes stay untouched for a program that can read them.
            QCOMPARE(shiyuan::test::errorOf([&] { AccountControl control(dir.path(), true); }), stateError);
            QCOMPARE(readFile(dir.path() + "/account-control.json"), stored);
            return;
        }
        {
            AccountControl control(dir.path(), true);
            QVERIFY(control.damagedStateSetAside());
            QCOMPARE(control.active(), QStringLiteral("guest"));
            // In the damaged-member row the file still carries the fixed installation id. Getting
            // this id back instead shows that it came from the credential.
            QCOMPARE(control.installationId(), id);
            QVERIFY(!control.installationChanged());
        }
        const QStringList kept = QDir(dir.path()).entryList({"account-control.damaged-*.json"}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        // The copy must be byte for byte what was found, down to zero bytes in the empty row, so
        // nothing of the damaged state is lost.
        QCOMPARE(readFile(dir.path() + "/" + kept.front()), stored);
        // Setting aside also left a readable state in place, so the next start finds nothing
        // damaged and raises no second notice.
        AccountControl again(dir.path(), true);
        QVERIFY(!again.damagedStateSetAside());
    }

    void unsealableInstallationStillOpensTheGuest()
    {
        QTemporaryDir dir;
        // The installation credential's file cannot be written: a folder stands in its place.
        const QByteArray name = QCryptographicHash::hash("installation", QCryptographicHash::Sha256).toHex();
        // The name must be exactly the one CredentialStore gives this credential: the SHA-256 of
        // its name in hex plus the suffix. If that scheme changes, the folder blocks nothing and
        // the test fails.
        QVERIFY(QDir().mkpath(dir.path() + "/credentials/" + QString::fromLatin1(name) + ".protected"));
        {
            AccountControl control(dir.path());
            QCOMPARE(control.active(), QStringLiteral("guest"));
            QVERIFY(control.installationChanged());
        }
        // The folder is still in the way, so the id stays unconfirmed on every start, yet opening
        // succeeds each time.
        AccountControl again(dir.path());
        QVERIFY(again.installationChanged());
    }

    void refusedDataRoots_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        // Replaces or adds one member of the guest state, leaving the rest acceptable.
        auto with = [](const char* key, const QJsonValue& value) {
            QJsonObject state = guestState();
            state.insert(QLatin1String(key), value);
            return compact(state);
        };
        const QString upperSlot = "session." + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        // With no state file, leftovers under accounts or credentials mean this is not a first
        // start. Writing a fresh guest state would hide the accounts they belong to.
        QTest::newRow("traces of accounts") << "accounts/old/x" << QByteArray("x") << stateError;
        QTest::newRow("traces of credentials") << "credentials/x" << QByteArray("x") << stateError;
        QTest::newRow("not json") << "account-control.json" << QByteArray("{") << stateError;
        QTest::newRow("an array") << "account-control.json" << QByteArray("[]") << stateError;
        // One byte over 1 MiB (1048576 + 1). The padding is trailing spaces, which JSON allows, so
        // size is the only thing wrong.
        QTest::newRow("too large") << "account-control.json"
                                   << compact(guestState()).leftJustified(1048577, ' ') << stateError;
        QTest::newRow("version 2") << "account-control.json" << with("version", 2) << stateError;
        QTest::newRow("upper-case installation") << "account-control.json"
                                                 << with("installationId", installation.toUpper()) << stateError;
        QTest::newRow("upper-case slot") << "account-control.json" << with("sessionSlot", upperSlot) << stateError;
        // The key is well formed, but the profiles object is empty, so active points at nothing.
        QTest::newRow("active unknown") << "account-control.json" << with("active", profileOf(installation))
                                        << stateError;
        // The key is derived from one id and the account beneath it has another, so deriving the
        // key again gives a different result.
        QTest::newRow("profile key mismatch")
            << "account-control.json"
            << with("profiles", QJsonObject{{profileOf(installation), account(QUuid::createUuid().toString(QUuid::WithoutBraces))}})
            << stateError;
        // This row expects its own message: "x" is no UUID, and the account's format is reported
        // rather than the general state error.
        QTest::newRow("malformed account")
            << "account-control.json"
            << with("profiles", QJsonObject{{profileOf(installation), QJsonObject{{"id", "x"}, {"environment", "production"}}}})
            << QStringLiteral("账号资料格式无效");
        QTest::newRow("removal of no profile") << "account-control.json" << with("removal", profileOf(installation))
                                               << stateError;
    }

    void refusedDataRoots()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        writeFile(dir.path() + "/" + file, content);
        QCOMPARE(openFailure(dir.path()), expected);
        // Nothing is repaired or created.
        QCOMPARE(readFile(dir.path() + "/" + file), content);
        // Only the two rows about leftovers start without a state file, and a refusal must not
        // have created one.
        if (file != QLatin1String("account-control.json")) {
            QVERIFY(!QFile::exists(dir.path() + "/account-control.json"));
        }
    }

    void secondHolderOfTheDataRootIsRefused()
    {
        QTemporaryDir dir;
        // The test takes the lock file itself to stand for another window. After the unlock, a
        // live AccountControl has to hold the same lock, even against a second one in this
        // process.
        QLockFile held(dir.path() + "/account-control.lock");
        QVERIFY(held.tryLock(0));
        QCOMPARE(openFailure(dir.path()), QStringLiteral("账号资料已在另一个蓍苑窗口中打开。"));
        held.unlock();
        AccountControl first(dir.path());
        QCOMPARE(openFailure(dir.path()), QStringLiteral("账号资料已在另一个蓍苑窗口中打开。"));
    }

    void unknownKeysSurviveEverySave()
    {
        QTemporaryDir dir;
        QJsonObject state = guestState();
        // A member this code does not know must be carried through load and save, or a save here
        // would drop data written by another version.
        state.insert("laterKey", QJsonObject{{"a", 1}});
        writeFile(dir.path() + "/account-control.json", compact(state));
        AccountControl control(dir.path());
        // The copied folder's installation is not confirmed here: a new id.
        QVERIFY(control.installationChanged());
        // Gives the installation a new id, moves the old one to previousInstallationId and saves
        // at once, so the file can be read while control is still open.
        control.resetInstallation();
        const QJsonObject written = QJsonDocument::fromJson(readFile(dir.path() + "/account-control.json")).object();
        QCOMPARE(written.value("laterKey").toObject(), QJsonObject({{"a", 1}}));
        QCOMPARE(written.value("previousInstallationId").toString(), installation);
        QVERIFY(written.value("installationId").toString() != installation);
        QVERIFY(!control.installationChanged());
    }

    void refusedSaveKeepsFileAndMemory()
    {
        QTemporaryDir dir;
        AccountControl control(dir.path());
        const QByteArray before = readFile(dir.path() + "/account-control.json");
        QJsonObject next = control.state();
        // The profile is not listed, so the new state breaks a rule. It has to be checked before
        // anything is written or adopted, since file and memory must both keep the old state.
        next.insert("active", profileOf(installation));
        QCOMPARE(shiyuan::test::errorOf([&] { control.save(next); }), stateError);
        QCOMPARE(readFile(dir.path() + "/account-control.json"), before);
        QCOMPARE(control.active(), QStringLiteral("guest"));
    }

    void profileFoldersAndKeys()
    {
        QTemporaryDir dir;
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString profile = profileOf(id);
        QJsonObject state = guestState();
        state.insert("profiles", QJsonObject{{profile, account(id)}});
        state.insert("active", profile);
        writeFile(dir.path() + "/account-control.json", compact(state));
        AccountControl control(dir.path());
        QCOMPARE(control.activeProfile(), account(id));
        QCOMPARE(control.profileDirectory(profile), dir.path() + "/accounts/" + profile);
        // Upper-cases the key and then restores its prefix, so only the letter case of the digits
        // differs. It is refused, so one profile cannot be reached under two spellings.
        QCOMPARE(shiyuan::test::errorOf([&] { control.profileDirectory(profile.toUpper().replace("ACCOUNT_", "account_")); }),
                 stateError);
        // A profile name becomes part of a path, so one that climbs out of the accounts folder
        // must be refused.
        QCOMPARE(shiyuan::test::errorOf([&] { control.profileDirectory("../guest"); }), stateError);
        const store::CredentialStore credentials(dir.path() + "/credentials");
        QCOMPARE(shiyuan::test::errorOf([&] { control.profileKey(profile); }),
                 QStringLiteral("请登录原账号恢复本机资料。"));
        // Written through a separate store after control was opened, so profileKey() has to look
        // at the credentials on each call. A key of 31 bytes is treated like a missing one; only
        // the full 32 are returned.
        credentials.write("key." + profile, QByteArray(31, 'k'));
        QCOMPARE(shiyuan::test::errorOf([&] { control.profileKey(profile); }),
                 QStringLiteral("请登录原账号恢复本机资料。"));
        credentials.write("key." + profile, QByteArray(32, 'k'));
        QCOMPARE(control.profileKey(profile), QByteArray(32, 'k'));
    }

    void linkedProfileFolderIsRefused()
    {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString profile = profileOf(id);
        QJsonObject state = guestState();
        state.insert("profiles", QJsonObject{{profile, account(id)}});
        writeFile(dir.path() + "/account-control.json", compact(state));
        // The link replaces the accounts folder, the parent of the profile's own, so checking the
        // last path component would not be enough. Opening still succeeds with the guest active;
        // the refusal comes when the folder is asked for.
        QVERIFY(QFile::link(elsewhere.path(), dir.path() + "/accounts"));
        AccountControl control(dir.path());
        QCOMPARE(shiyuan::test::errorOf([&] { control.profileDirectory(profile); }), stateError);
    }

    // The rows grow from one signed-in state. While a request is pending, its slot must equal the
    // state's. Once finalizing, the state's slot is empty and clearLocal decides the rest: true
    // moves active to the guest and needs a removal while the profile is listed, false leaves the
    // profile active without one.
    void deletionRecordsMustMatchTheFile_data()
    {
        QTest::addColumn<QJsonObject>("state");
        QTest::addColumn<bool>("opens");
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString profile = profileOf(id);
        const QString slot = "session." + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QJsonObject signedIn = guestState();
        signedIn.insert("profiles", QJsonObject{{profile, account(id)}});
        signedIn.insert("active", profile);
        signedIn.insert("sessionSlot", slot);
        const QJsonObject pendingDeletion{{"version", 1}, {"workspace", profile}, {"sessionSlot", slot},
                                          {"requestId", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                          {"clearLocal", true}, {"phase", "request_pending"}};
        QJsonObject requested = signedIn;
        requested.insert("deletion", pendingDeletion);
        QTest::newRow("request pending") << requested << true;
        QJsonObject otherSlot = requested;
        otherSlot.insert("sessionSlot", "session." + QUuid::createUuid().toString(QUuid::WithoutBraces));
        QTest::newRow("slot differs") << otherSlot << false;
        QJsonObject withNotice = requested;
        withNotice.insert("deletionNotice", QJsonObject{{"status", "cancelled"}, {"clearLocal", false}});
        QTest::newRow("notice beside a deletion") << withNotice << false;
        QJsonObject finalizing = signedIn;
        // The record keeps its own sessionSlot and workspace here, although the state around it
        // has already let go of both.
        QJsonObject finishing = pendingDeletion;
        finishing.insert("phase", "finalizing");
        finishing.insert("outcome", QJsonObject{{"status", "local_only_unknown"}});
        finalizing.insert("deletion", finishing);
        finalizing.insert("sessionSlot", "");
        finalizing.insert("active", "guest");
        finalizing.insert("removal", profile);
        QTest::newRow("finalizing to guest") << finalizing << true;
        QJsonObject keptActive = finalizing;
        keptActive.insert("active", profile);
        QTest::newRow("finalizing kept the cleared profile") << keptActive << false;
        // A finished wipe drops the removal together with the profile; the
        // deletion can then still be saved and finished.
        QJsonObject wiped = finalizing;
        wiped.remove("removal");
        wiped.insert("profiles", QJsonObject());
        QTest::newRow("finalizing after the wipe") << wiped << true;
        QJsonObject unwiped = finalizing;
        unwiped.remove("removal");
        QTest::newRow("cleared profile listed without removal") << unwiped << false;
        QJsonObject keptData = signedIn;
        QJsonObject keeping = finishing;
        keeping.insert("clearLocal", false);
        // Replaces the whole deletion record; active still names the profile, which is right only
        // because clearLocal is false.
        keptData.insert("deletion", keeping);
        keptData.insert("sessionSlot", "");
        QTest::newRow("finalizing that keeps the data") << keptData << true;
        QJsonObject notice = guestState();
        notice.insert("deletionNotice", QJsonObject{{"status", "deletion_pending"}, {"clearLocal", true},
                                                    {"graceExpiresAt", "2026-01-08T00:00:00.000Z"}});
        QTest::newRow("notice after a deletion") << notice << true;
    }

    void deletionRecordsMustMatchTheFile()
    {
        QFETCH(QJsonObject, state);
        QFETCH(bool, opens);
        QTemporaryDir dir;
        writeFile(dir.path() + "/account-control.json", compact(state));
        QCOMPARE(openFailure(dir.path()), opens ? QString() : stateError);
    }

    void deletionStatusRule_data()
    {
        QTest::addColumn<QJsonObject>("status");
        QTest::addColumn<bool>("allowNotCommitted");
        QTest::addColumn<bool>("valid");
        // Exactly seven days lie between these two times, the only length of grace the rule
        // accepts; the next row is one second longer and fails.
        const QString requested = "2026-01-01T00:00:00.000Z";
        const QString grace = "2026-01-08T00:00:00.000Z";
        QTest::newRow("pending") << QJsonObject{{"status", "deletion_pending"}, {"allSessionsRevoked", true},
                                                {"requestedAt", requested}, {"graceExpiresAt", grace}}
                                 << false << true;
        QTest::newRow("grace not 7 days")
            << QJsonObject{{"status", "deletion_pending"}, {"allSessionsRevoked", true}, {"requestedAt", requested},
                           {"graceExpiresAt", "2026-01-08T00:00:01.000Z"}}
            << false << false;
        // Without the trailing Z the time could be read as local time, so the form is refused.
        QTest::newRow("no zone letter")
            << QJsonObject{{"status", "deletion_pending"}, {"allSessionsRevoked", true},
                           {"requestedAt", "2026-01-01T00:00:00.000"}, {"graceExpiresAt", grace}}
            << false << false;
        QTest::newRow("cancelled inside grace")
            << QJsonObject{{"status", "cancelled"}, {"allSessionsRevoked", true}, {"requestedAt", requested},
                           {"graceExpiresAt", grace}, {"cancelledAt", "2026-01-03T00:00:00.000Z"}}
            << false << true;
        // The end of the grace period is exclusive for cancelling and inclusive for deleting: at
        // 2026-01-08T00:00:00.000Z a cancellation is invalid, while the deletion in the next row
        // is valid.
        QTest::newRow("cancelled at grace end")
            << QJsonObject{{"status", "cancelled"}, {"allSessionsRevoked", true}, {"requestedAt", requested},
                           {"graceExpiresAt", grace}, {"cancelledAt", grace}}
            << false << false;
        QTest::newRow("deleted after grace")
            << QJsonObject{{"status", "deleted"}, {"allSessionsRevoked", true}, {"requestedAt", requested},
                           {"graceExpiresAt", grace}, {"deletedAt", grace}}
            << false << true;
        // The same status object appears in both rows, so the verdict depends on allowNotCommitted
        // alone.
        QTest::newRow("not committed allowed") << QJsonObject{{"status", "not_committed"}, {"allSessionsRevoked", false}}
                                               << true << true;
        QTest::newRow("not committed refused") << QJsonObject{{"status", "not_committed"}, {"allSessionsRevoked", false}}
                                               << false << false;
        // A JSON number 1 must not pass as true; the flag is checked by type as well as value.
        QTest::newRow("sessions flag not bool")
            << QJsonObject{{"status", "deletion_pending"}, {"allSessionsRevoked", 1}, {"requestedAt", requested},
                           {"graceExpiresAt", grace}}
            << false << false;
    }

    void deletionStatusRule()
    {
        QFETCH(QJsonObject, status);
        QFETCH(bool, allowNotCommitted);
        QFETCH(bool, valid);
        QCOMPARE(isValidDeletionStatus(status, allowNotCommitted), valid);
    }
};

SHIYUAN_TEST(AccountControlTest)
#include "AccountControlTest.moc"
