#pragma once

#include <QString>
#include <QStringList>

namespace store {

// The file names registered as user exports in "backups/.user-exports" of a
// data folder, in registry order, limited to files that still exist. A
// missing registry gives an empty list. Throws std::runtime_error
// "无法读取用户备份登记。" or "用户备份登记无效。".
QStringList readUserExports(const QString& dataFolder);

} // namespace store
