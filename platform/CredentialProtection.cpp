#include "platform/CredentialProtection.h"
#include "platform/PrivateFolder.h"
#include "platform/SecretServiceKey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int keySize = 32;
constexpr int nonceSize = 12;
constexpr int tagSize = 16;

QString& keyFileOverride()
{
    static QString path;
    return path;
}

// The master key, wiped when it goes out of scope.
struct MasterKey {
    std::array<unsigned char, keySize> bytes{};
    ~MasterKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

bool readAll(int fd, unsigned char* out, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

bool writeAll(int fd, const unsigned char* in, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, in + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

bool isPrivateToUser(const struct stat& st)
{
    return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Creates the missing folders of path with mode 0700; the key's own folder
// must then be a real folder of this user that nobody else may enter.
bool preparePrivateFolder(const QString& folder)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    if (!makePrivateFolders(clean))
        return false;
    struct stat st {};
    const QByteArray local = QFile::encodeName(clean);
    return ::lstat(local.constData(), &st) == 0 && S_ISDIR(st.st_mode) && isPrivateToUser(st);
}

bool loadKey(const QString& path, MasterKey& key)
{
    const QByteArray local = QFile::encodeName(path);
    const int fd = ::open(local.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && isPrivateToUser(st) && st.st_size == keySize
        && readAll(fd, key.bytes.data(), key.bytes.size());
    ::close(fd);
    return ok;
}

// Writes a new random key under a temporary name and links it into place,
// so the key file appears whole or not at all, and a key made meanwhile by
// another process wins.
bool createKey(const QString& path)
{
    MasterKey fresh;
    if (RAND_bytes(fresh.bytes.data(), keySize) != 1)
        return false;
    QByteArray temporary = QFile::encodeName(path + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, fresh.bytes.data(), fresh.bytes.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        const QByteArray local = QFile::encodeName(path);
        ok = ::link(temporary.constData(), local.constData()) == 0 || errno == EEXIST;
    }
    ::unlink(temporary.constData());
    return ok;
}

bool obtainFileKey(MasterKey& key, bool create)
{
    const QString path = credentialMasterKeyFile();
    if (path.isEmpty() || !preparePrivateFolder(QFileInfo(path).absolutePath()))
        return false;
    if (loadKey(path, key))
        return true;
    struct stat st {};
    const QByteArray local = QFile::encodeName(path);
    if (!create || ::lstat(local.constData(), &st) == 0 || errno != ENOENT)
        return false;
    return createKey(path) && loadKey(path, key);
}

// Overwrites the key file with zeros before removing it, so the old key does
// not linger in the file's blocks once the keyring holds it.
bool wipeKeyFile(const QString& path)
{
    const QByteArray local = QFile::encodeName(path);
    const int fd = ::open(local.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::array<unsigned char, keySize> zeros{};
    bool ok = writeAll(fd, zeros.data(), zeros.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok && ::unlink(local.constData()) == 0;
}

bool keyFileExists(const QString& path)
{
    struct stat st {};
    const QByteArray local = QFile::encodeName(path);
    return !path.isEmpty() && ::lstat(local.constData(), &st) == 0;
}

bool takeServiceKey(const SecretServiceLookup& found, MasterKey& key)
{
    if (found.status != SecretServiceLookup::Status::Found || found.key.size() != keySize)
        return false;
    std::memcpy(key.bytes.data(), found.key.constData(), keySize);
    return true;
}

// Reads the keyring's key again after a store: only a key the service gives
// back is used, so a store that silently failed never seals anything.
bool storeAndReadBack(const MasterKey& candidate, MasterKey& key)
{
    QByteArray bytes(reinterpret_cast<const char*>(candidate.bytes.data()), keySize);
    const bool stored = storeSecretServiceKey(bytes);
    OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
    if (!stored)
        return false;
    SecretServiceLookup found = lookupSecretServiceKey();
    const bool ok = takeServiceKey(found, key) && std::memcmp(key.bytes.data(), candidate.bytes.data(), keySize) == 0;
    OPENSSL_cleanse(found.key.data(), std::size_t(found.key.size()));
    return ok;
}

// The keyring holds the key. A key file left from before the keyring was
// found moves into it and is then wiped; a refusing or locked keyring is a
// failure, never a reason to fall back to the file.
bool obtainServiceKey(MasterKey& key, bool create)
{
    SecretServiceLookup found = lookupSecretServiceKey();
    const QString path = credentialMasterKeyFile();
    if (found.status == SecretServiceLookup::Status::Failed)
        return false;
    if (found.status == SecretServiceLookup::Status::Found) {
        const bool ok = takeServiceKey(found, key);
        OPENSSL_cleanse(found.key.data(), std::size_t(found.key.size()));
        if (!ok || !keyFileExists(path))
            return ok;
        // A move that ended before the file was wiped: the file must hold
        // the same key; a different one is kept and nothing is sealed.
        MasterKey old;
        if (!loadKey(path, old) || std::memcmp(old.bytes.data(), key.bytes.data(), keySize) != 0)
            return false;
        return wipeKeyFile(path);
    }
    MasterKey candidate;
    if (keyFileExists(path)) {
        if (!loadKey(path, candidate) || !storeAndReadBack(candidate, key))
            return false;
        return wipeKeyFile(path);
    }
    if (!create || RAND_bytes(candidate.bytes.data(), keySize) != 1)
        return false;
    return storeAndReadBack(candidate, key);
}

bool obtainKey(MasterKey& key, bool create)
{
    return secretServiceAvailable() ? obtainServiceKey(key, create) : obtainFileKey(key, create);
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const auto* bytesOf(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

} // namespace

QString credentialMasterKeyFile()
{
    if (!keyFileOverride().isEmpty())
        return keyFileOverride();
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        return {};
    return config + QStringLiteral("/vemu/shiyuan-keyring/master.key");
}

void setCredentialMasterKeyFile(const QString& path)
{
    keyFileOverride() = path;
}

std::optional<QByteArray> protectCredentialData(const QByteArray& data, const QByteArray& entropy)
{
    MasterKey key;
    if (!obtainKey(key, true))
        return std::nullopt;
    QByteArray blob(nonceSize + data.size() + tagSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    if (RAND_bytes(out, nonceSize) != 1)
        return std::nullopt;
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.bytes.data(), out) != 1
        || EVP_EncryptUpdate(context.get(), nullptr, &length, bytesOf(entropy), int(entropy.size())) != 1
        || EVP_EncryptUpdate(context.get(), out + nonceSize, &length, bytesOf(data), int(data.size())) != 1
        || EVP_EncryptFinal_ex(context.get(), out + nonceSize + length, &finalLength) != 1
        || length + finalLength != data.size()
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize, out + nonceSize + data.size()) != 1)
        return std::nullopt;
    return blob;
}

std::optional<QByteArray> unprotectCredentialData(const QByteArray& blob, const QByteArray& entropy)
{
    if (blob.size() < nonceSize + tagSize)
        return std::nullopt;
    MasterKey key;
    if (!obtainKey(key, false))
        return std::nullopt;
    const qsizetype size = blob.size() - nonceSize - tagSize;
    const unsigned char* in = bytesOf(blob);
    QByteArray data(size, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(data.data());
    QByteArray tag = blob.right(tagSize);
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    const bool ok = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.bytes.data(), in) == 1
        && EVP_DecryptUpdate(context.get(), nullptr, &length, bytesOf(entropy), int(entropy.size())) == 1
        && EVP_DecryptUpdate(context.get(), out, &length, in + nonceSize, int(size)) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) == 1
        && EVP_DecryptFinal_ex(context.get(), out + length, &finalLength) == 1 && length + finalLength == size;
    if (!ok) {
        OPENSSL_cleanse(data.data(), std::size_t(data.size()));
        return std::nullopt;
    }
    return data;
}

} // namespace platform
