#pragma once

#include <QString>
#include <QVariant>

class Store;

// The SQL expression that turns one row of "records" (alias r) into the JSON
// object of a listed record: id, folder, question, title, chartDate,
// createdAt, verificationStatus and the stored snapshot, which the listing
// checks (a row whose chart cannot be shown is listed as unreadable) and cuts
// to the parts a list row shows. Members missing from the payload come out as
// null. It is NULL for a row whose payload needs a bounded read (see
// store/BoundedRead.h), which recordRowBoundedFlag() marks.
const QString& recordRowProjection();
// The SQL expression, over the same row, that is true where the projection is NULL for that
// reason. The row is then identified by r.seq.
const QString& recordRowBoundedFlag();

// The listed record's JSON text: the projection as the query gave it, or, for a row it marked,
// the row of that seq read bounded and projected the same way (empty when it cannot be read).
QString projectedRecord(Store& store, const QVariant& projected, bool bounded, const QVariant& seq);
