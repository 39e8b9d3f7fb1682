#pragma once

#include <QByteArray>
#include <QString>

namespace app {

// Which key signs the program's releases: a setting ("update/signingKey" in
// the settings file), so a test or a private deployment points it elsewhere
// without a new build; a missing or malformed value gives the release
// default. The service host is the account layer's (account/ServiceHost.h).

// The Ed25519 public key (32 bytes) that signs update manifests.
QByteArray updateSigningPublicKey();

} // namespace app
