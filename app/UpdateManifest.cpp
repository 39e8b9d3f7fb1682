/*
 * Turns the bytes of a served update manifest into a checked release record, or throws a
 * runtime_error whose text is meant for the user. Control runs from the manifest reader into the
 * signature check, which picks a key by id, verifies the signed payload and requires the readable
 * outer members to equal it. Only then are the single fields read and held against fixed limits
 * and the expected download path. The comparison with the running build is a separate, later step
 * on the finished record. Nothing is kept between calls but constants, compiled patterns and
 * read-only key maps.
 */
#include "app/UpdateManifest.h"
#include "shell/AppIdentity.h"
#include "app/ServiceEndpoints.h"
#include "account/ServiceHost.h"
#include "engine/QtJsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace app {

namespace {

// verifySignedJson applies this limit before it parses anything; fromManifest then holds manifests
// to the tighter one below. A body of 100000 bytes can therefore pass the signature check and
// still be refused as a manifest.
constexpr qsizetype maximumEnvelopeBytes = 131072;
constexpr qsizetype maximumManifestBytes = 65536;
// 300 MiB (300 * 1024 * 1024).
constexpr qint64 maximumInstallerBytes = 314572800;
constexpr const char* applicationId = "com.vemu.pelorin";
constexpr const char* invalidManifest = "更新信息无效，请稍后重试。";
constexpr const char* invalidVersion = "更新版本信息无效。";
constexpr const char* invalidNotes = "更新说明无效。";

// The deleters let unique_ptr release the OpenSSL objects on every return path, including the
// early ends of the && chain below.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// False covers a wrong signature as well as a key or context that could not be created, so the
// caller has one failure to handle.
bool ed25519Verifies(const QByteArray& publicKey, const QByteArray& signature, const QByteArray& message)
{
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_public_key_ex(
        nullptr, "ED25519", nullptr, reinterpret_cast<const unsigned char*>(publicKey.constData()),
        std::size_t(publicKey.size())));
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    // Ed25519 does its own hashing, so no digest is named and the message goes through in one
    // call. The results are compared with 1 because OpenSSL also reports errors as negative
    // values, which would count as true.
    return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1
        && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            std::size_t(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            std::size_t(message.size()))
               == 1;
}

QJsonObject parseObjectOrThrow(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = engine::readQtJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throwUpdateSignatureError();
    return document.object();
}

// The envelope is taken by value, so the channel is replaced only in this copy and the caller
// still returns "internal". Payload "official" under envelope "internal" passes; payload
// "internal" under envelope "official" stays unequal and is refused.
bool envelopeMatchesPayload(QJsonObject envelope, const QJsonObject& payload, const QByteArray& context)
{
    // An official release may be served on the internal channel by changing
    // only the unsigned outer channel.
    if (context == "windows-update" && payload.value(QStringLiteral("channel")) == QStringLiteral("official")
        && envelope.value(QStringLiteral("channel")) == QStringLiteral("internal"))
        envelope.insert(QStringLiteral("channel"), QStringLiteral("official"));
    return envelope == payload;
}

[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

// Zero stands for "unusable" and fails the lower bound of 1 that fromManifest sets for both the
// build and the size. 149.0 gives 149; 149.5 truncates to 149, differs from the original and gives
// 0.
qint64 integerOrZero(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (number != double(qint64(number)) || number < -9.0e15 || number > 9.0e15)
        return 0;
    return qint64(number);
}

// The length limit counts UTF-16 units before trimming. Blank notes are dropped and each kept note
// ends with a newline: " a ", "" and "b" become "a\nb\n".
QString joinedNotes(const QJsonArray& notes)
{
    QString text;
    for (const QJsonValue& note : notes) {
        if (!note.isString() || note.toString().size() > 2000)
            fail(invalidNotes);
        const QString trimmed = note.toString().trimmed();
        if (!trimmed.isEmpty())
            text += trimmed + QLatin1Char('\n');
    }
    return text;
}

} // namespace

// An empty map rather than a null pointer, so key() can dereference without a check.
TrustedKeys::TrustedKeys() : keys(QSharedPointer<const QMap<QString, QByteArray>>::create()) {}

TrustedKeys::TrustedKeys(QMap<QString, QByteArray> map)
    : keys(QSharedPointer<const QMap<QString, QByteArray>>::create(std::move(map)))
{
}

// An unknown id yields an empty array, which verifySignedJson refuses by its length.
QByteArray TrustedKeys::key(const QString& keyId) const
{
    return keys->value(keyId);
}

TrustedKeys makeTrustedKeys(const std::vector<std::pair<QString, QByteArray>>& pairs)
{
    QMap<QString, QByteArray> map;
    for (const auto& [id, key] : pairs)
        map.insert(id, key);
    return TrustedKeys(std::move(map));
}

TrustedKeys updateSigningKeys()
{
    return makeTrustedKeys({{QStringLiteral("windows-release-v1"), updateSigningPublicKey()}});
}

void throwUpdateSignatureError()
{
    throw std::runtime_error("无法验证更新签名，请稍后重试或从官方渠道重新下载安装。");
}

QByteArray decodeBase64UrlStrict(const QJsonValue& value)
{
    if (!value.isString())
        throwUpdateSignatureError();
    const QByteArray text = value.toString().toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(
        text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // Comparing the re-encoded text allows one spelling per value. "QQ" decodes to the byte "A"
    // and passes; "QQ==" and "QR" stand for the same byte but would re-encode as "QQ", so they are
    // refused.
    if (!decoded
        || decoded.decoded.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) != text)
        throwUpdateSignatureError();
    return decoded.decoded;
}

QJsonObject verifySignedJson(const QByteArray& bytes, const QByteArray& context, const TrustedKeys& keys)
{
    if (bytes.size() > maximumEnvelopeBytes)
        throwUpdateSignatureError();
    QJsonObject envelope = parseObjectOrThrow(bytes);
    // take() also removes the member from the envelope, leaving just what has to equal the
    // payload.
    const QJsonObject signature = envelope.take(QStringLiteral("signature")).toObject();
    const QByteArray key = keys.key(signature.value(QStringLiteral("keyId")).toString());
    // A raw Ed25519 public key has 32 bytes and a signature 64.
    if (key.size() != 32)
        throwUpdateSignatureError();
    const QByteArray payload = decodeBase64UrlStrict(signature.value(QStringLiteral("payload")));
    const QByteArray value = decodeBase64UrlStrict(signature.value(QStringLiteral("value")));
    // The context is part of the signed message, so a signature made for one purpose does not
    // verify for another. The payload is verified as decoded bytes and parsed only afterwards.
    if (value.size() != 64 || !ed25519Verifies(key, value, "Shiyuan/" + context + '\n' + payload))
        throwUpdateSignatureError();
    if (!envelopeMatchesPayload(envelope, parseObjectOrThrow(payload), context))
        throwUpdateSignatureError();
    return envelope;
}

bool isTrustedInstallerUrl(const QUrl& url, const QString& expectedPath)
{
    // port() is -1 only when the address names no port, so an explicit ":443" is refused too. Host
    // and path are compared decoded, so percent-encoding does not change the result.
    return url.isValid() && url.scheme() == QStringLiteral("https")
        && url.host(QUrl::FullyDecoded) == serviceHost() && url.port() == -1 && url.userInfo().isEmpty()
        && !url.hasQuery() && !url.hasFragment() && url.path(QUrl::FullyDecoded) == expectedPath;
}

QVersionNumber parseReleaseVersion(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,4}\\.[0-9]{1,4}(\\.[0-9]{1,4})?$"));
    if (!pattern.match(text).hasMatch())
        fail(invalidVersion);
    // Normalising drops trailing zero groups, so "1.2.0" and "1.2" compare as equal.
    return QVersionNumber::fromString(text).normalized();
}

UpdateRelease UpdateRelease::fromManifest(const QByteArray& body, bool internal, const TrustedKeys& keys,
                                          const QString& platform)
{
    // The platform goes into both the signature context and the expected path, so it is settled
    // first.
    if (platform != QStringLiteral("windows"))
        fail("更新平台无效。");
    const bool bodyIsObject = engine::readQtJson(body).isObject();
    const QJsonObject object = verifySignedJson(body, platform.toLatin1() + "-update", keys);
    const QJsonObject installer = object.value(QStringLiteral("installer")).toObject();

    UpdateRelease release;
    release.versionName = object.value(QStringLiteral("versionName")).toString();
    release.channel = object.value(QStringLiteral("channel")).toString();
    const qint64 code = integerOrZero(object.value(QStringLiteral("versionCode")));
    // A build outside 1 to 65535 becomes 0, which the check below refuses: 65536 is not cut down
    // to some other build.
    release.versionCode = code >= 1 && code <= 65535 ? qint32(code) : 0;
    release.installerUrl = QUrl(installer.value(QStringLiteral("url")).toString(), QUrl::TolerantMode);
    release.sha256 = installer.value(QStringLiteral("sha256")).toString();
    release.sizeBytes = integerOrZero(installer.value(QStringLiteral("sizeBytes")));
    release.platform = platform;

    static const QRegularExpression hexDigest(QStringLiteral("^[0-9a-f]{64}$"));
    // Needs versionName and versionCode to be set already. Version 1.0.24 with build 149 expects
    // folder "149" and a file name containing "1.0.24-149", so the address cannot point to another
    // release's installer.
    const QString expectedPath = QStringLiteral("/update/%1/releases/%2/").arg(platform).arg(release.versionCode)
        + release.installerFileName();
    const bool valid = body.size() <= maximumManifestBytes && bodyIsObject
        && object.value(QStringLiteral("schemaVersion")) == QJsonValue(1)
        && object.value(QStringLiteral("applicationId")) == QLatin1String(applicationId)
        && object.value(QStringLiteral("architecture")) == QStringLiteral("x64")
        && release.channel == (internal ? QStringLiteral("internal") : QStringLiteral("official"))
        && release.versionCode != 0 && release.sizeBytes >= 1 && release.sizeBytes <= maximumInstallerBytes
        && isTrustedInstallerUrl(release.installerUrl, expectedPath)
        && !installer.contains(QStringLiteral("canonicalUrl")) && hexDigest.match(release.sha256).hasMatch()
        && object.value(QStringLiteral("releaseNotes")).isArray();
    if (!valid)
        fail(invalidManifest);
    // Called only for its exception; the text itself is kept, because label() needs the groups as
    // written.
    parseReleaseVersion(release.versionName);
    release.notesText = joinedNotes(object.value(QStringLiteral("releaseNotes")).toArray());
    return release;
}

// Works on the text because a normalised version would lose its zeros: "1.2" with build 7 gives
// "1.2.0-7".
QString UpdateRelease::label() const
{
    QStringList groups = versionName.split(QLatin1Char('.'));
    while (groups.size() < 3)
        groups.append(QStringLiteral("0"));
    return groups.join(QLatin1Char('.')) + QLatin1Char('-') + QString::number(versionCode);
}

// fromManifest builds the expected path from this name, so changing the pattern refuses manifests
// that use the old one.
QString UpdateRelease::installerFileName() const
{
    return QStringLiteral("Shiyuan-") + label() + QStringLiteral("-x64-setup.exe");
}

// Equal builds are not newer. On the official channel a higher build of the same version is not
// enough either, and a malformed versionName throws here if the record did not come from
// fromManifest.
bool UpdateRelease::isNewerThanRunning() const
{
    if (versionCode <= shell::runningBuild)
        return false;
    return channel == QStringLiteral("internal")
        || parseReleaseVersion(versionName) > parseReleaseVersion(QString::fromLatin1(shell::applicationVersion));
}

QString runningReleaseLabel()
{
    return QString::fromLatin1(shell::applicationVersion) + QLatin1Char('-') + QString::number(shell::runningBuild);
}

} // namespace app
