#include "store/SyncMetadata.h"

#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/WorkspaceErrors.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QUuid>

#include <stdexcept>

namespace tracking {

void upsertMetadata(Store& store, const QString& key, const QJsonObject& value)
{
    store.execute(QStringLiteral("INSERT INTO metadata VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value"),
            {key, storedJsonText(value)});
}

QString outboxKey(const QString& prefix, qint64 sequence)
{
    return prefix + QStringLiteral("%1").arg(sequence, 16, 10, QLatin1Char('0'));
}

std::optional<QString> metadataText(Store& store, const QString& key)
{
    // A key lookup: the one row is read ahead, so the kept statement is done.
    QSqlQuery& row = store.executePrepared(QStringLiteral("SELECT value FROM metadata WHERE key=?"), {key});
    if (!row.next()) {
        return std::nullopt;
    }
    return row.value(0).toString();
}

QJsonObject syncRowObject(const QString& text, const char* message)
{
    try {
        return parseJsonObject(text.toUtf8(), message);
    } catch (const std::runtime_error&) {
        throw DamagedSyncRow(message);
    }
}

bool setAsideDamagedRowsMet(Store& store, const std::exception_ptr& failure)
{
    // The set-aside writes in a transaction of its own, whose failure is not looked into again.
    static thread_local bool settingAside = false;
    if (settingAside) {
        return false;
    }
    // A statement that read a damaged row as JSON failed in the engine: the set-aside looks for
    // such rows, and the failure stands where it finds none.
    try {
        std::rethrow_exception(failure);
    } catch (const DamagedSyncRow&) {
    } catch (const store::DriverError& error) {
        if (!error.isMalformedJson()) {
            return false;
        }
    } catch (...) {
        return false;
    }
    settingAside = true;
    bool setAside = false;
    try {
        setAside = store.setAsideDamagedSyncRows(true);
    } catch (const std::exception&) {
        // The save's own failure says more than a safety copy that could not be made.
    }
    settingAside = false;
    return setAside;
}

bool isUuidText(const QString& text)
{
    return !QUuid::fromString(text).isNull();
}

bool isIsoDateTime(const QString& text)
{
    return QDateTime::fromString(text, Qt::ISODateWithMs).isValid();
}

} // namespace tracking
