#pragma once

#include <QString>

// The SQL expression that turns one row of "records" (alias r) into the JSON
// object of a listed record: id, folder, question, title, chartDate,
// createdAt, verificationStatus and the three stored snapshot parts a list
// row shows. Members missing from the payload come out as null.
const QString& recordRowProjection();
