/*
 * Packs a moment's local date and clock into two 16-bit fields.
 */
#include "backup/ZipTime.h"

namespace backup {

ZipTime zipTimeOf(const QDateTime& moment)
{
    const QDateTime local = moment.toLocalTime();
    const QDate day = local.date();
    const QTime clock = local.time();
    // The year offset has seven bits, 0 to 127, hence 2107; conversion to local time can shift the
    // year.
    if (!local.isValid() || day.year() < 1980 || day.year() > 2107)
        return {};
    return {quint16((clock.hour() << 11) | (clock.minute() << 5) | (clock.second() / 2)),
            quint16(((day.year() - 1980) << 9) | (day.month() << 5) | day.day())};
}

} // namespace backup
