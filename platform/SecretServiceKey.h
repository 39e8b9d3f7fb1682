#pragma once

#include <QByteArray>

namespace platform {

// The credential master key as an item of the desktop's Secret Service
// (the keyring daemon of the user's login session, reached over the session
// D-Bus). A keyring binds the item to the user's login password, so a copied
// home folder carries no usable key.

// Whether a Secret Service runs or can be started on the session bus. No bus
// at all (a server, a minimal desktop) is "no service"; nothing is started to
// find out.
bool secretServiceAvailable();

struct SecretServiceLookup {
    enum class Status { Found, Missing, Failed };
    Status status = Status::Failed;
    QByteArray key; // only when Found; the caller wipes it
};

// Reads the master key item without unlocking anything: an item in a locked
// keyring, a refused request or a damaged item is Failed, never Missing.
SecretServiceLookup lookupSecretServiceKey();

// Stores the master key in the default keyring; false when the keyring is
// locked, refuses, or the service fails.
bool storeSecretServiceKey(const QByteArray& key);

} // namespace platform
