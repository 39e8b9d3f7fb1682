#pragma once

#include <QSqlError>
#include <QString>

#include <stdexcept>

// The user's texts for failures of the workspace file itself, and the one
// translation of the database engine's errors into them. The engine's own
// texts are English and name tables and columns; they never reach the user.
namespace store {

inline constexpr const char* damagedWorkspaceMessage = "资料库检查失败，原文件已保留";
inline constexpr const char* workspacePermissionMessage = "无法读写资料目录，请检查文件夹权限，原文件已保留";
inline constexpr const char* workspaceWriteMessage = "资料无法写入，请检查磁盘空间和文件夹权限，原资料已保留";

// The engine's result code of a file that is not a database (or not with this key).
inline constexpr int kNotADatabase = 26;

// A failed statement, transaction or connection of the workspace. what() is
// the user's text; the engine's result code and text stay available to the
// callers that tell one failure from another (a restore, the legacy import).
class DriverError : public std::runtime_error {
public:
    explicit DriverError(const QSqlError& error);

    int code() const { return resultCode; }
    const QString& engineText() const { return engine; }
    // The engine refused a row for a missing referenced row.
    bool isForeignKeyFailure() const;
    // A statement met a stored text that does not read as JSON (a row damaged by another tool).
    bool isMalformedJson() const;

private:
    int resultCode;
    QString engine;
};

// The open of a workspace stopped by the one who waited for it (a cancelled start): the repair it
// was writing is rolled back, nothing of it left.
class OpeningStopped : public std::runtime_error {
public:
    OpeningStopped()
        : std::runtime_error("已停止打开本机资料，原资料未改动。")
    {
    }
};

// Whether the failure is the engine's finding no room left on the disk for what it writes.
bool isDiskFull(const std::exception& error);

// The user's text for an engine error: a damaged or foreign file, a missing
// permission or a failed write get their messages; a text the workspace wrote
// itself (a trigger's message) passes unchanged.
QString userTextOf(const QSqlError& error);

} // namespace store
