#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QUrl>
#include <QVersionNumber>

#include <utility>
#include <vector>

namespace app {

// Public keys by key id. Copies share one read-only map.
class TrustedKeys {
public:
    TrustedKeys();
    explicit TrustedKeys(QMap<QString, QByteArray> keys);
    QByteArray key(const QString& keyId) const;

private:
    QSharedPointer<const QMap<QString, QByteArray>> keys;
};

// Pairs in order; a later pair with the same id replaces the earlier key.
TrustedKeys makeTrustedKeys(const std::vector<std::pair<QString, QByteArray>>& pairs);

// The release key set: "windows-release-v1" with the configured public key.
TrustedKeys updateSigningKeys();

// The one message of every envelope, key, encoding and signature failure.
[[noreturn]] void throwUpdateSignatureError();

// Unpadded base64url, strictly: anything that does not re-encode to the same
// text is refused with the signature error.
QByteArray decodeBase64UrlStrict(const QJsonValue& value);

// Verifies a signed envelope and returns it without its "signature" member.
QJsonObject verifySignedJson(const QByteArray& bytes, const QByteArray& context, const TrustedKeys& keys);

// An https address on the service host, default port, no user, query or
// fragment, whose decoded path is exactly the expected one.
bool isTrustedInstallerUrl(const QUrl& url, const QString& expectedPath);

// "1.2" or "1.2.3" (groups of 1 to 4 digits), normalised; anything else
// throws "更新版本信息无效。".
QVersionNumber parseReleaseVersion(const QString& text);

// "1.0.23-148": the running program as releases are labelled.
QString runningReleaseLabel();

struct UpdateRelease {
    QString versionName;
    QString channel;
    QString notesText;
    QString sha256;
    QString platform;
    qint32 versionCode = 0;
    qint64 sizeBytes = 0;
    QUrl installerUrl;

    // Verifies, checks and converts one served manifest.
    static UpdateRelease fromManifest(const QByteArray& body, bool internal, const TrustedKeys& keys,
                                      const QString& platform);

    // "1.0.24-149": the version padded to three groups, a hyphen, the build.
    QString label() const;
    QString installerFileName() const;
    // Offered only above the running build, and for the official channel
    // also above the running version.
    bool isNewerThanRunning() const;
};

} // namespace app
