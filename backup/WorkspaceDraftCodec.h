#pragma once

#include <QJsonObject>
#include <QString>

// The portable form ("backupWorkspace") of a casting workspace item: the six-line casting draft
// ("zeduzaDraft") and the entries of the six-line, eight-characters and tarot casting histories.
// Own failures throw std::runtime_error "备份中的排盘历史或草稿无效，原资料未改动"; text fields throw
// the text rules' std::invalid_argument, manual pillars the engine's error and history entries
// the history codec's error.
namespace backup {

// Version-5 name-based UUID of the UTF-8 bytes of a + ":" + b under the codec's namespace.
QString nameBasedId(const QString& a, const QString& b);

// The checked portable object of a casting window's draft (or the draft's ready
// "backupWorkspace" object after checking it).
QJsonObject backupWorkspaceFromDraft(const QJsonObject& draft);

// Passes when the object satisfies every rule of its kind; changes nothing.
void normaliseBackupWorkspace(const QJsonObject& workspace);

} // namespace backup
