/*
 * Walks the absolute path from the top down, so /a/b tries /a and then /a/b.
 */
#include "platform/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <sys/stat.h>

namespace platform {

bool makePrivateFolders(const QString& folder)
{
    if (folder.isEmpty()) {
        return false;
    }
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    QString prefix;
    for (const QString& part : clean.split(u'/', Qt::SkipEmptyParts)) {
        prefix += u'/' + part;
        const QByteArray local = QFile::encodeName(prefix);
        // EEXIST also comes back for a file of that name, so the final isDir check decides.
        if (::mkdir(local.constData(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return QFileInfo(clean).isDir();
}

} // namespace platform
