#pragma once

#include <QJsonObject>
#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

class Store;

namespace tracking {

// A sync row that no longer reads as the tracking wrote it (a tool wrote into the workspace while
// the program ran); what() is the user's text.
class DamagedSyncRow : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The object a sync row holds; DamagedSyncRow with message when the text is not one.
QJsonObject syncRowObject(const QString& text, const char* message);

// Whether a failed save met a sync row damaged while the program runs and the damaged rows are now
// set aside as a sync run sets them aside (after a safety copy; the next run rebuilds the binding
// from the server): a save must not fail for such a row, so the save, rolled back, goes through
// when it runs once more. False for any other failure.
bool setAsideDamagedRowsMet(Store& store, const std::exception_ptr& failure);

// Stores the object as compact JSON under the key, replacing an existing row,
// in one statement of the caller's transaction.
void upsertMetadata(Store& store, const QString& key, const QJsonObject& value);

// The key of an outbox entry: the prefix and the sequence padded to 16 digits.
QString outboxKey(const QString& prefix, qint64 sequence);
// The text of one metadata row, when it exists.
std::optional<QString> metadataText(Store& store, const QString& key);
// A UUID text, with or without braces, other than the nil UUID.
bool isUuidText(const QString& text);
// An ISO 8601 date-time, milliseconds optional.
bool isIsoDateTime(const QString& text);

} // namespace tracking
