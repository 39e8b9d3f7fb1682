#pragma once

#include <QJsonValue>
#include <QString>

// The verification status of a case: "unknown" (未知), "verified" (已应验) or
// "failed" (未应验). Every road into the workspace, a backup or sync agrees on
// these three and nothing else.

bool isVerificationStatus(const QString& status);

// A JSON string holding one of the three.
bool isVerificationStatus(const QJsonValue& status);

// Throws std::invalid_argument "请选择未知、已应验或未应验" for any other status.
void requireVerificationStatus(const QString& status);
