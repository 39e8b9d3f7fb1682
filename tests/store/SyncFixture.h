#pragma once

#include "StoreFixtures.h"

#include <QJsonObject>
#include <QStringList>

#include <exception>
#include <typeinfo>

// Sync tracking on a content workspace: one account and generation, the
// outboxes summarised as lines, metadata rows read and written directly.
namespace syncfix {

inline const QString account = QStringLiteral("3f2b8c1e-5a6d-4e7f-8a9b-0c1d2e3f4a5b");
inline const QString generation = QStringLiteral("0d8e1f5a-2b3c-4d5e-9f60-718293a4b5c6");

// Binds the record, group and history trackers as a sync run does.
void bindAll(Store& store);

// One line per outbox entry of every module, in module then sequence order:
// "folder update name,normalizedName,updatedAtUtc", "case create",
// "group 组 2" / "group null", "review-item membership", "history link".
QStringList outboxLines(Store& store);

// The parsed object under a metadata key; empty when the row is absent.
QJsonObject row(Store& store, const QString& key);
QString text(Store& store, const QString& key);
void put(Store& store, const QString& key, const QJsonObject& value);
void put(Store& store, const QString& key, const QString& value);
// Every outbox entry of one module prefix ("sync.outbox.zeduza." …), parsed.
QList<QJsonObject> entries(Store& store, const QString& prefix);
// Forgets every outbox entry, as after a complete upload.
void clearOutboxes(Store& store);

// The message of the exception the call throws, prefixed with the kind when it
// is not the expected one; "<none>" when the call returns.
template <class Expected, class Call>
QString errorOf(Call&& call)
{
    try {
        call();
    } catch (const Expected& error) {
        return QString::fromUtf8(error.what());
    } catch (const std::exception& error) {
        return QStringLiteral("<other %1> ").arg(QLatin1String(typeid(error).name())) + QString::fromUtf8(error.what());
    }
    return QStringLiteral("<none>");
}

} // namespace syncfix
