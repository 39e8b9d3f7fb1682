/*
 * Picks the phone number stored on an account and formats it for display, falling back from
 * displayPhone to maskedPhone.
 */
#include "store/PhoneDisplay.h"

#include "store/TextRules.h"

#include <QRegularExpression>

QString phoneDisplayText(const QJsonObject& account)
{
    static const QRegularExpression countryPrefix(QStringLiteral("^\\+86\\s*"));
    // Stars are allowed in the middle four places, so a number that is already masked still
    // matches and comes out unchanged.
    static const QRegularExpression mobile(QStringLiteral("^(1[3-9][0-9])[0-9*]{4}([0-9]{4})$"));
    QString phone = trimmedText(account.value(QStringLiteral("displayPhone")).toString());
    if (phone.isEmpty())
        phone = trimmedText(account.value(QStringLiteral("maskedPhone")).toString());
    phone.remove(countryPrefix);
    const QRegularExpressionMatch match = mobile.match(phone);
    if (!match.hasMatch())
        return phone;
    return match.captured(1) + QStringLiteral("****") + match.captured(2);
}
