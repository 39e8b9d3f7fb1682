#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// Protects small secrets for the current operating-system user.
//
// Data is sealed with AES-256-GCM under a random 32-byte master key of the
// user. Where the desktop runs a Secret Service (a keyring daemon on the
// session bus) the key is an item of the user's keyring, bound to the login;
// only where none runs is it a file in the user's configuration folder
// (folder 0700, file 0600, both owned by the user; anything else is refused).
// A key file found while a keyring runs moves into the keyring and is wiped.
// A locked or refusing keyring is a failure, never a reason to use the file.
// The entropy is authenticated with the data, so a blob only opens with the
// entropy it was sealed with. A data root copied to another user or machine
// finds no master key there, or a different one, and cannot be opened.
// The blob is nonce (12 bytes) + ciphertext + tag (16 bytes).

// Seals data; the master key is created on first use. No value on failure.
std::optional<QByteArray> protectCredentialData(const QByteArray& data, const QByteArray& entropy);

// Opens a sealed blob; never creates a master key. No value on failure,
// including a wrong entropy, a damaged blob or another user's master key.
std::optional<QByteArray> unprotectCredentialData(const QByteArray& blob, const QByteArray& entropy);

// The master key file where no keyring runs (and the one a keyring takes over).
QString credentialMasterKeyFile();

// Moves the master key file (tests); an empty path restores the default.
void setCredentialMasterKeyFile(const QString& path);

} // namespace platform
