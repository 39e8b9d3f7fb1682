#pragma once

#include <QString>
#include <QStringList>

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

// Sets aside, under a name of its own beside it, whatever stands where the data root keeps one of
// its own files (the account state's lock, the settings file) but is no file: a named pipe,
// a socket or a device, which the start would wait on for ever. Returns a line for the user per
// thing set aside; what cannot be renamed stays (and is refused where it is read).
QStringList setAsideSpecialEntries(const QString& dataRoot, const QString& settingsFile);

} // namespace app
