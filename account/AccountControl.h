#pragma once

#include "account/AccountReply.h"
#include "store/CredentialStore.h"

#include <QByteArray>
#include <QJsonObject>
#include <QLockFile>
#include <QString>

#include <functional>

class ProfileMerge;
class Store;

// The data root's account control file "account-control.json": which local
// profile is active (the guest profile, or one profile per account), the
// installation id sent as device id, the session slot and the records of a
// pending switch, deletion or removal. The file is the one source of truth of
// the local account state: every change is validated whole, written
// atomically, and taken into memory only after the write succeeded. The lock
// "account-control.lock" is held for the object's whole life, so a second
// program on the same data root fails at construction.
class AccountControl {
public:
    // Opens the account state of a data root, or writes the first state of an
    // empty one. Throws std::runtime_error with the user's message. With
    // setAsideDamaged a state file that no longer reads as a state (cut short,
    // not JSON, damaged members) is kept beside as
    // "account-control.damaged-<hash>.json" and a state that opens the guest
    // profile takes its place; account folders and credentials stay as they
    // are, so a sign-in to an account finds its profile again. A file of
    // another version, a link or a lock held elsewhere is still refused.
    explicit AccountControl(const QString& dataRoot, bool setAsideDamaged = false);

    AccountControl(const AccountControl&) = delete;
    AccountControl& operator=(const AccountControl&) = delete;

    QString active() const;
    QString installationId() const;
    bool installationChanged() const { return changedInstallation; }
    // Whether the construction set a damaged state file aside (the owner tells the user once).
    bool damagedStateSetAside() const { return stateSetAside; }
    // Issues a new installation id when the installation credential did not
    // confirm the file's one (the data folder came from elsewhere).
    void resetInstallation();

    // "guest" → the data root; an account profile → "<root>/accounts/<id>".
    QString profileDirectory(const QString& profileId) const;
    // Empty for the guest profile; the 32-byte workspace key of an account.
    QByteArray profileKey(const QString& profileId) const;

    QJsonObject activeProfile() const;
    QJsonObject pending() const;
    QJsonObject deletion() const;
    QJsonObject deletionNotice() const;
    QJsonObject state() const { return current; }

    // Validates and writes the whole file; memory follows only a written file.
    void save(const QJsonObject& next);

    QString dataRoot() const { return root; }
    const store::CredentialStore& credentialStore() const { return credentials; }

    // ---- Sessions, keys, switch, sign-out and removal ----

    // The signed-in account's session record; empty when none is usable.
    QJsonObject session() const;
    // Replaces the stored record of the current slot (after a token refresh).
    void storeSession(const QJsonObject& record);
    // Records a pending switch to the account's profile; the session goes to
    // the switch's own slot and is not usable until the switch commits.
    void beginSwitch(const QJsonObject& account, const QJsonObject& sessionRecord);
    // Local sign-out of the active account; with removeLocal the guest
    // profile becomes active and the account's folder is left for removal.
    void signOut(bool removeLocal);
    // Wipes the profile named by "removal", if any.
    void completeRemoval();
    // When the active account's key or session cannot be read here, the
    // program opens the guest profile instead: the account's profile and its
    // folder stay as they are (a sign-in to it restores them), its session
    // slot is emptied. Refused while a switch or deletion is recorded.
    void setAsideActiveAccount();
    // Carries a pending switch through its phases and commits it. store is the
    // open workspace of the active profile; merge (used only before the first
    // phase is saved) asks for the source's content to go into the account.
    // progress, when set, hears "copied", "sourceFinished" and "committed".
    void completePending(Store& store, bool merge, const std::function<void(const QString&)>& progress,
                         ProfileMerge* merger);

    // ---- Deletion phases ----

    void beginDeletion(const QString& requestId, bool clearLocal);
    QJsonObject deletionSession() const;
    void recordDeletionOutcome(const QJsonObject& expected, const AccountReply& reply);
    void dropDeletion(const QJsonObject& expected);
    void finishDeletion(bool localOnly);
    void clearDeletionNotice();

    // Tests stop multi-step operations at named points through this.
    void observeSteps(std::function<void(const QString& step)> observer) { stepObserver = std::move(observer); }

private:
    void step(const QString& name) const
    {
        if (stepObserver) {
            stepObserver(name);
        }
    }
    void writeMergedSourceCopy(Store& source, const QString& target, const QString& operation);
    // Saves a state that no longer refers to oldSlot, then removes that
    // slot's credential. The slot is named in the saved state until it is
    // gone, so a removal cut short is finished at the next start.
    void saveRetiring(QJsonObject next, const QString& oldSlot);
    void dropRetiredSlot();
    QString controlPath() const;
    void readExisting();
    bool isDamagedState() const;
    void replaceDamagedState();
    void writeFirstState();

    QString root;
    QJsonObject current;
    store::CredentialStore credentials;
    QLockFile lock;
    bool changedInstallation = false;
    bool stateSetAside = false;
    std::function<void(const QString&)> stepObserver;
};

// Keeps a workspace key fetched from the server for the account's profile,
// after proving it against an existing encrypted workspace where needed. A
// stored key is never replaced by a different one.
void storeWorkspaceKey(AccountControl& control, const QJsonObject& account, const QByteArray& key);

// "账号资料状态无法读取，原资料已保留。"
[[noreturn]] void throwAccountStateError();

// A UUID text that is not the null UUID and equals its own lower-case,
// braceless form.
bool isCanonicalUuid(const QString& text);

// The account profile id of an account record ("id" and "environment").
// Throws std::invalid_argument "账号资料格式无效" for a malformed record.
QString profileIdFor(const QJsonObject& account);

// The rule of a deletion status object (see the deletion phases).
bool isValidDeletionStatus(const QJsonObject& status, bool allowNotCommitted);

// The strict check of a whole state, on reading and before every write.
void validateAccountControl(const QJsonObject& state);

// Throws the state error when the path, or a folder between it and `within`
// (both included), is a symbolic link. Entries that do not exist pass.
// Folders above the data root are the user's business: a linked home folder
// must not stop the program.
void requireNoLinks(const QString& path, const QString& within);
