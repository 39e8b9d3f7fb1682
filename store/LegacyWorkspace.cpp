#include "store/LegacyWorkspace.h"

#include <QCryptographicHash>
#include <QFile>

#include <stdexcept>

QString legacyFileSha256(const QString& path, const QByteArray& key)
{
    if (!key.isEmpty()) {
        throw std::logic_error("not built");
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("无法读取旧版资料");
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError) {
        throw std::runtime_error("无法核对旧版资料");
    }
    return QString::fromLatin1(hash.result().toHex());
}
