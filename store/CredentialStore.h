#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace store {

// The one message of every failed credential operation.
inline constexpr const char* credentialFailureMessage = "无法读取或保存本机安全凭据，原资料已保留。";

// Small secrets of the installation, one protected file per key in one
// directory. A key's file is named by the SHA-256 of the key; the key name
// itself is never written to disk. Every failure throws std::runtime_error
// with credentialFailureMessage.
class CredentialStore {
public:
    // Creates the directory (mode 0700) when needed; a linked directory is refused.
    explicit CredentialStore(const QString& directory);

    // The secret of key, or no value when it has no file.
    std::optional<QByteArray> read(const QString& key) const;
    // Replaces the secret of key atomically and proves it reads back.
    void write(const QString& key, const QByteArray& secret) const;
    // Removes the file of key; a key without file is not an error.
    void remove(const QString& key) const;

private:
    QString path(const QString& key) const;

    QString directory;
};

// Protects (or, with protect false, unprotects) data for the current user,
// bound to key: data protected under one key does not open under another.
QByteArray protectCredential(const QByteArray& data, const QString& key, bool protect);

// "account_" + hex SHA-256 of environment + ":" + lower-case account id.
// Throws std::invalid_argument "账号资料格式无效" for an id that is not a UUID
// of version 1 to 5 or an environment other than "production" or "apple_sandbox".
QString accountProfileKey(const QString& accountId, const QString& environment);

[[noreturn]] void throwCredentialFailure();

} // namespace store
