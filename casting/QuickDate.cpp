/*
 * Turns a string of typed digits into a date and time while it is still being typed, and into the
 * words to be spoken about it. parseQuickDate and quickDateWords both walk kParts, so its entries
 * must stay in typing order. QuickDateNarration remembers the last input and error, so next has to
 * be called once for each change, in order.
 */
#include "casting/QuickDate.h"

#include <QRegularExpression>

#include <array>

namespace {

const QString kMalformed = QStringLiteral("日期格式有误");
const QString kUnfinished = QStringLiteral("日期时间未填完整");

struct Part {
    int start;
    int length;
    int low;
    int high;
    const char* unit;
};

constexpr std::array<Part, 5> kParts{{
    {0, 4, 1900, 2100, "年"},
    {4, 2, 1, 12, "月"},
    {6, 2, 1, 31, "日"},
    {8, 2, 0, 23, "时"},
    {10, 2, 0, 59, "分"},
}};

// The largest first digit a part may start with, by input length.
int largestFirstDigit(int length)
{
    switch (length) {
    case 5: return 1;
    case 7: return 3;
    case 9: return 2;
    case 11: return 5;
    default: return 9;
    }
}

} // namespace

QString QuickDate::shownError(bool final) const
{
    // The kind of error is recognised by its text, so an unfinished input must carry exactly
    // kUnfinished.
    return !final && error == kUnfinished ? QString() : error;
}

QuickDate parseQuickDate(const QString& input, const QuickDateFields& pickers, int seconds)
{
    QuickDate result;
    if (input.isEmpty()) {
        // Empty input is no error, but the time stays invalid, so there is nothing to apply.
        return result;
    }
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(input).hasMatch() || input.size() > 12) {
        result.error = kMalformed;
        return result;
    }
    if (input.size() < 4) {
        result.error = kUnfinished;
        return result;
    }
    std::array<int, 5> values{pickers.year, pickers.month, pickers.day, pickers.hour, pickers.minute};
    for (std::size_t i = 0; i < kParts.size(); ++i) {
        const Part& part = kParts[i];
        if (input.size() < part.start + part.length) {
            continue;
        }
        values[i] = input.mid(part.start, part.length).toInt();
        if (values[i] < part.low || values[i] > part.high) {
            result.error = kMalformed;
            return result;
        }
    }
    if (input.size() % 2 == 1) {
        const int first = input.back().digitValue();
        // A digit that can no longer lead to a valid part is reported at once: "20243" is
        // malformed because no month starts with 3, while "20241" is only unfinished.
        result.error = first > largestFirstDigit(int(input.size())) ? kMalformed : kUnfinished;
        return result;
    }
    const QDate date(values[0], values[1], values[2]);
    // The ranges above let 20240230 through, as 30 is within 1 to 31; only the calendar rejects
    // it.
    if (!date.isValid()) {
        result.error = kMalformed;
        return result;
    }
    const QTime time(values[3], values[4], input.size() == 12 ? 0 : seconds);
    result.time = QDateTime(date, time, Qt::UTC);
    return result;
}

QStringList quickDateWords(const QString& previous, const QString& input)
{
    QStringList words;
    for (const Part& part : kParts) {
        if (input.size() < part.start + part.length) {
            break;
        }
        const QString digitsNow = input.mid(part.start, part.length);
        if (digitsNow != previous.mid(part.start, part.length)) {
            words << QString::number(digitsNow.toInt()) + QString::fromUtf8(part.unit);
        }
    }
    return words;
}

QString QuickDateNarration::next(const QString& input, const QString& shownError)
{
    QString text;
    if (!shownError.isEmpty()) {
        if (shownError != previousError) {
            text = shownError;
        }
    } else {
        text = quickDateWords(previousInput, input).join(QLatin1Char(' '));
    }
    // Remembered even while an error is shown, so parts typed during the error are not read out
    // after it clears.
    previousInput = input;
    previousError = shownError;
    return text;
}
