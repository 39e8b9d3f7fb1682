#pragma once

#include <QJsonObject>
#include <QString>

// What the export says of a record of the workspace that cannot go into a backup: which record
// and why, in the export's own words (the record checks speak of a backup being read).
namespace backup {

// Why the record fails its own check as a record of the member ("应验状态「maybe」无效"); empty
// when it passes.
QString exportFaultReason(const QString& member, const QJsonObject& record);

// The message naming the record and the reason: "卦例「问出行」无法备份：应验状态「maybe」无效".
// A note is named by the title of its case where the caller knows it (caseTitle).
QString exportFaultText(const QString& member, const QJsonObject& record, const QString& reason,
                        const QString& caseTitle = QString());

// A record of a backup being read that fails a text rule (the reader's own words name no record),
// named with why, and that nothing was changed: "备份中的卦例「问出行」：所问何事不能超过500个字符，备份无法读取，
// 原资料未改动".
QString readFaultText(const QString& member, const QJsonObject& record);

} // namespace backup
