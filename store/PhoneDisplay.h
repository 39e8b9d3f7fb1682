#pragma once

#include <QJsonObject>
#include <QString>

// An account's phone number as shown to the user: the "+86" prefix dropped
// and the middle four places of a mainland mobile number masked.
QString phoneDisplayText(const QJsonObject& account);
