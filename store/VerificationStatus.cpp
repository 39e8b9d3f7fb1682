/*
 * Compares a status with the three exact, case-sensitive names, and lets a caller either ask or
 * have any other value throw.
 */
#include "store/VerificationStatus.h"

#include <stdexcept>

bool isVerificationStatus(const QString& status)
{
    return status == QLatin1String("unknown") || status == QLatin1String("verified")
            || status == QLatin1String("failed");
}

bool isVerificationStatus(const QJsonValue& status)
{
    return status.isString() && isVerificationStatus(status.toString());
}

void requireVerificationStatus(const QString& status)
{
    if (!isVerificationStatus(status)) {
        throw std::invalid_argument("请选择未知、已应验或未应验");
    }
}
