#pragma once

#include <QByteArray>
#include <QString>

namespace app {

// Where the program's services live and which key signs its releases. Both
// are settings ("service/host", "update/signingKey" in the settings file), so
// a test or a private deployment points them elsewhere without a new build;
// a missing or malformed value gives the release defaults.

// The host name of the account, sync and update service (no scheme, no port).
QString serviceHost();

// The Ed25519 public key (32 bytes) that signs update manifests.
QByteArray updateSigningPublicKey();

} // namespace app
