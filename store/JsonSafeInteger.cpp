/*
 * Checks type, then range, then wholeness: for 1.5 the integer read falls back to -1, which
 * differs.
 */
#include "store/JsonSafeInteger.h"

namespace tracking {

bool isJsonSafeInteger(const QJsonValue& value)
{
    if (value.type() != QJsonValue::Double)
        return false;
    const double number = value.toDouble();
    if (!(number >= 0.0) || !(number <= 9007199254740990.0))
        return false;
    return static_cast<double>(value.toInteger(-1)) == number;
}

} // namespace tracking
