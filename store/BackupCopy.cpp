/*
 * Streams one file into another through a QSaveFile and turns a failed open, read, write or commit
 * into an exception.
 */
#include "store/BackupCopy.h"
#include "platform/PathEntries.h"

#include <QFile>
#include <QSaveFile>

#include <stdexcept>

void copyBackupFile(const QString& source, const QString& target)
{
    constexpr qint64 kPiece = 1048576;
    QFile input(source);
    QSaveFile output(target);
    // In a folder that refuses new files, the fallback would overwrite the target in place; with
    // it off, open fails instead.
    output.setDirectWriteFallback(false);
    if (!platform::openRegularFile(input, QIODevice::ReadOnly) || !output.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("无法写入备份，请检查磁盘空间和文件夹权限");
    }
    while (!input.atEnd()) {
        const QByteArray piece = input.read(kPiece);
        if (input.error() != QFileDevice::NoError || output.write(piece) != piece.size()) {
            output.cancelWriting();
            throw std::runtime_error("备份写入失败，原文件已保留");
        }
    }
    if (!output.commit()) {
        throw std::runtime_error("备份保存失败，原文件已保留");
    }
}
