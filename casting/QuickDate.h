#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The digits typed into the casting-time dialog: year, month, day, hour and
// minute in that order (4, 2, 2, 2 and 2 digits). Parts not typed keep the
// pickers' values.

struct QuickDateFields {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
};

struct QuickDate {
    // "日期格式有误", "日期时间未填完整" or empty.
    QString error;
    // The time to show in the pickers: China Standard Time fields tagged as
    // UTC; invalid when there is nothing to apply.
    QDateTime time;

    bool valid() const { return error.isEmpty(); }
    // While typing, an input that is merely unfinished shows no error.
    QString shownError(bool final) const;
};

// seconds: the dialog's seconds value, kept unless all twelve digits are typed.
QuickDate parseQuickDate(const QString& input, const QuickDateFields& pickers, int seconds);

// The spoken words for the parts the input now covers whose digits differ
// from the previous input ("2024年", "3月").
QStringList quickDateWords(const QString& previous, const QString& input);

// What to tell a screen-reader user after each change of the quick input: a
// new error once, otherwise the words of the parts just typed.
class QuickDateNarration {
public:
    // shownError: the error shown under the input after this change.
    QString next(const QString& input, const QString& shownError);

private:
    QString previousInput;
    QString previousError;
};
