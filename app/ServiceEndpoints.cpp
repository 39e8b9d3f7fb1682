#include "app/ServiceEndpoints.h"

#include <QRegularExpression>
#include <QSettings>

namespace app {

namespace {

// The public half of the release-signing key; the private half never leaves
// the release machine.
constexpr const char* defaultSigningKey = "ce21d084ebec2070fb9663cfe336f2e3e373305f28f52d66c9a207b945d0e39d";

} // namespace

QByteArray updateSigningPublicKey()
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    const QString value = QSettings().value(QStringLiteral("update/signingKey")).toString().trimmed().toLower();
    return QByteArray::fromHex(hex.match(value).hasMatch() ? value.toLatin1() : QByteArray(defaultSigningKey));
}

} // namespace app
