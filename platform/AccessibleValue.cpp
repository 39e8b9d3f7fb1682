/*
 * Joins the description and value with a full-width comma, or returns one alone when the other is
 * empty.
 */
#include "platform/AccessibleValue.h"

namespace platform {

QString descriptionWithValue(const QString& description, const QString& value)
{
    if (value.isEmpty()) {
        return description;
    }
    if (description.isEmpty()) {
        return value;
    }
    return description + QStringLiteral("，") + value;
}

} // namespace platform
