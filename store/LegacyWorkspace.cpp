/*
 * Computes the digest over a whole buffer when a key is given, and otherwise by streaming the file
 * through the hash.
 */
#include "store/LegacyWorkspace.h"
#include "platform/PathEntries.h"

#include "store/PrivateFile.h"

#include <QCryptographicHash>
#include <QFile>

#include <stdexcept>

QString legacyFileSha256(const QString& path, const QByteArray& key)
{
    if (!key.isEmpty()) {
        // The digest is over the plain contents, so it survives protection.
        return QString::fromLatin1(
                QCryptographicHash::hash(store::readPrivateFile(path, key), QCryptographicHash::Sha256).toHex());
    }
    QFile file(path);
    if (!platform::openRegularFile(file, QIODevice::ReadOnly)) {
        throw std::runtime_error("无法读取旧版资料");
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Both results are checked so that a read that stops early throws instead of yielding the
    // digest of a partial file.
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError) {
        throw std::runtime_error("无法核对旧版资料");
    }
    return QString::fromLatin1(hash.result().toHex());
}
