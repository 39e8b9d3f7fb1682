#include "store/CredentialStore.h"
#include "platform/PathEntries.h"
#include "platform/PrivateFolder.h"

#include "platform/CredentialProtection.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>

namespace store {

namespace {

// Fixed entropy prefix: application, platform and format version.
constexpr char entropyPrefix[] = "com.vemu.shiyuan/linux/v001/";
static_assert(sizeof(entropyPrefix) - 1 == 28);

constexpr qsizetype secretLimit = 524288;
constexpr qint64 fileLimit = 1048576;

QByteArray sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}


} // namespace

void throwCredentialFailure()
{
    throw std::runtime_error(credentialFailureMessage);
}

CredentialStore::CredentialStore(const QString& directoryPath)
    : directory(QDir::cleanPath(QDir(directoryPath).absolutePath()))
{
    if (!platform::makePrivateFolders(directory) || QFileInfo(directory).isSymLink())
        throwCredentialFailure();
}

QString CredentialStore::path(const QString& key) const
{
    static const QRegularExpression keyRule(QStringLiteral("^[a-z0-9_.-]{1,160}$"));
    if (!keyRule.match(key).hasMatch())
        throwCredentialFailure();
    const QString file = directory + u'/' + QString::fromLatin1(sha256Hex(key.toUtf8())) + QStringLiteral(".protected");
    if (QFileInfo(file).isSymLink())
        throwCredentialFailure();
    return file;
}

std::optional<QByteArray> CredentialStore::read(const QString& key) const
{
    const QString file = path(key);
    const QFileInfo info(file);
    if (!info.exists())
        return std::nullopt;
    QFile input(file);
    if (!info.isFile() || !platform::openRegularFile(input, QIODevice::ReadOnly) || input.size() == 0 || input.size() > fileLimit)
        throwCredentialFailure();
    const QByteArray blob = input.readAll();
    if (blob.size() != input.size())
        throwCredentialFailure();
    return protectCredential(blob, key, false);
}

void CredentialStore::write(const QString& key, const QByteArray& secret) const
{
    if (secret.isEmpty() || secret.size() > secretLimit)
        throwCredentialFailure();
    const QString file = path(key);
    const QByteArray blob = protectCredential(secret, key, true);
    QSaveFile output(file);
    output.setDirectWriteFallback(false);
    if (!output.open(QIODevice::WriteOnly) || !output.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || output.write(blob) != blob.size() || !output.commit())
        throwCredentialFailure();
    const std::optional<QByteArray> stored = read(key);
    if (!stored || *stored != secret)
        throwCredentialFailure();
}

void CredentialStore::remove(const QString& key) const
{
    const QString file = path(key);
    if (QFileInfo::exists(file) && !QFile::remove(file))
        throwCredentialFailure();
}

QByteArray protectCredential(const QByteArray& data, const QString& key, bool protect)
{
    const QByteArray entropy = QByteArray(entropyPrefix) + key.toUtf8();
    const std::optional<QByteArray> result = protect ? platform::protectCredentialData(data, entropy)
                                                     : platform::unprotectCredentialData(data, entropy);
    if (!result)
        throwCredentialFailure();
    return *result;
}

QString accountProfileKey(const QString& accountId, const QString& environment)
{
    static const QRegularExpression uuidRule(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    const QString id = accountId.toLower();
    if (!uuidRule.match(id).hasMatch()
        || (environment != QLatin1String("production") && environment != QLatin1String("apple_sandbox")))
        throw std::invalid_argument("账号资料格式无效");
    return QStringLiteral("account_") + QString::fromLatin1(sha256Hex((environment + u':' + id).toUtf8()));
}

} // namespace store
