#pragma once

#include "store/CredentialStore.h"

#include <QByteArray>
#include <QJsonObject>
#include <QLockFile>
#include <QString>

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
    // empty one. Throws std::runtime_error with the user's message.
    explicit AccountControl(const QString& dataRoot);

    AccountControl(const AccountControl&) = delete;
    AccountControl& operator=(const AccountControl&) = delete;

    QString active() const;
    QString installationId() const;
    bool installationChanged() const { return changedInstallation; }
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

private:
    QString controlPath() const;
    void readExisting();
    void writeFirstState();

    QString root;
    QJsonObject current;
    store::CredentialStore credentials;
    QLockFile lock;
    bool changedInstallation = false;
};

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
