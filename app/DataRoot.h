#pragma once

#include <QString>

namespace app {

// The default data root: the roaming folder followed by "vemu/Shiyuan".
QString roamingDataDirectory();

// The folder where earlier versions kept their data.
QString oldDataFolder();

// Throws "资料目录不能使用链接，原资料已保留。" when the path is a symbolic link,
// or when one of its parent folders up to and including `within` is one.
// Folders above `within` (or above the path itself when `within` is empty)
// are not the program's to judge: a home folder that is a link must not stop
// the program.
void rejectLinkedPath(const QString& path, const QString& within = QString());

} // namespace app
