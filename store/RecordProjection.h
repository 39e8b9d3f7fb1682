#pragma once

#include <QString>

// The SQL expression that turns one row of "records" (alias r) into the JSON
// object of a listed record: id, folder, question, title, chartDate,
// createdAt, verificationStatus and the stored snapshot, which the listing
// checks (a row whose chart cannot be shown is listed as unreadable) and cuts
// to the parts a list row shows. Members missing from the payload come out as
// null.
const QString& recordRowProjection();
