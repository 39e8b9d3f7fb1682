#include "sync/control/SyncServerRecovery.h"

#include "store/Store.h"
#include "store/SyncProtocolFailure.h"
#include "sync/session/SyncSessionJournal.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QUuid>

#include <stdexcept>

namespace synccontrol {

const char* const kServerRestoredMessage = "云同步暂时暂停，本机资料已保留。";

namespace {

void requireRecoverable(bool condition)
{
    if (!condition) {
        throw SyncProtocolFailure(QStringLiteral("SYNC_SERVER_RESTORED"), QString::fromUtf8(kServerRestoredMessage));
    }
}

QJsonObject parseStoredObject(const QVariant& value)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(value.toString().toUtf8(), &error);
    requireRecoverable(error.error == QJsonParseError::NoError && document.isObject());
    return document.object();
}

} // namespace

QString syncMetadataFingerprint(Store& store)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto feed = [&hash](const QString& text) {
        const QByteArray bytes = text.toUtf8();
        hash.addData(QByteArray::number(bytes.size()) + ':');
        hash.addData(bytes);
    };
    QSqlQuery rows = store.execute(QStringLiteral("SELECT key,value FROM metadata WHERE key LIKE 'sync.%' ORDER BY key"));
    while (rows.next()) {
        feed(rows.value(0).toString());
        feed(rows.value(1).toString());
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString recoveryRequestId(const QString& accountId, const QString& sourceEpoch, const QString& serverEpoch,
        const QString& fingerprint)
{
    static const QUuid urlNamespace(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8"));
    const QString name = accountId + QLatin1Char('/') + sourceEpoch + QLatin1Char('/') + serverEpoch + QLatin1Char('/')
            + fingerprint;
    return QUuid::createUuidV5(urlNamespace, name.toUtf8()).toString(QUuid::WithoutBraces).toLower();
}

QString evidenceRowHash(const QJsonObject& row)
{
    return QString::fromLatin1(
            QCryptographicHash::hash(QJsonDocument(row).toJson(QJsonDocument::Compact), QCryptographicHash::Sha256)
                    .toHex());
}

SyncServerRecovery::SyncServerRecovery(Store& store, session::SyncTransport& service, QObject* parent)
    : QObject(parent), store(store), service(service)
{
    connect(&service, &session::SyncTransport::changed, this, &SyncServerRecovery::accountChanged);
}

void SyncServerRecovery::ensure(const QJsonObject& epochReply, Done callback)
{
    if (busy) {
        callback(session::failureReply(QStringLiteral("SYNC_BUSY"), QStringLiteral("同步正在进行")));
        return;
    }
    busy = true;
    done = std::move(callback);
    accountId = service.session().value(QStringLiteral("profile")).toObject().value(QStringLiteral("id")).toString();
    installationId = service.installationId();
    requestGeneration = service.requestGeneration();
    sourceEpoch.clear();
    serverEpoch = epochReply.value(QStringLiteral("serverEpoch")).toString();
    runStep([this, epochReply] { decide(epochReply); });
}

void SyncServerRecovery::decide(const QJsonObject& epochReply)
{
    requireRecoverable(epochReply.value(QStringLiteral("protocolVersion")) == QJsonValue(1)
            && session::isSyncUuid(epochReply.value(QStringLiteral("serverEpoch")))
            && epochReply.value(QStringLiteral("restored")).isBool()
            && epochReply.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("active")));
    const bool restored = epochReply.value(QStringLiteral("restored")).toBool();

    const QJsonObject marker = readObject(QStringLiteral("sync.server"));
    if (!marker.isEmpty()) {
        requireRecoverable(marker.value(QStringLiteral("version")) == QJsonValue(1)
                && marker.value(QStringLiteral("accountId")) == QJsonValue(accountId)
                && marker.value(QStringLiteral("installationId")) == QJsonValue(installationId)
                && session::isSyncUuid(marker.value(QStringLiteral("serverEpoch"))));
        sourceEpoch = marker.value(QStringLiteral("serverEpoch")).toString();
    }
    QSqlQuery sessions = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key LIKE 'sync.session.%'"));
    while (sessions.next()) {
        const QJsonObject state = parseStoredObject(sessions.value(0));
        requireRecoverable(state.value(QStringLiteral("accountId")) == QJsonValue(accountId)
                && state.value(QStringLiteral("installationId")) == QJsonValue(installationId)
                && session::isSyncUuid(state.value(QStringLiteral("serverEpoch"))));
        const QString epoch = state.value(QStringLiteral("serverEpoch")).toString();
        if (sourceEpoch.isEmpty()) {
            sourceEpoch = epoch;
        }
        requireRecoverable(epoch == sourceEpoch);
    }

    if (sourceEpoch.isEmpty()) {
        if (restored) {
            QSqlQuery content = store.execute(QStringLiteral(
                    "SELECT 1 FROM folders UNION ALL SELECT 1 FROM records UNION ALL SELECT 1 FROM notes "
                    "UNION ALL SELECT 1 FROM case_groups UNION ALL SELECT 1 FROM drafts UNION ALL SELECT 1 FROM history "
                    "UNION ALL SELECT 1 FROM metadata WHERE (key LIKE 'sync.%' AND key<>'sync.runtime') "
                    "OR key LIKE 'history.%' OR key LIKE 'portable.%' OR key LIKE 'account.guestMerge.%' "
                    "OR key='folderOrder' OR key LIKE 'folderSort.%' LIMIT 1"));
            requireRecoverable(!content.next());
        }
        store.transact([this] { writeServerMarker(serverEpoch); }, false);
        finish({});
        return;
    }
    if (sourceEpoch == serverEpoch) {
        store.transact([this] { writeServerMarker(serverEpoch); }, false);
        finish({});
        return;
    }
    requireRecoverable(restored && epochReply.value(QStringLiteral("sourceEpoch")) == QJsonValue(sourceEpoch));
    if (started) {
        started();
    }
    if (marker.isEmpty()) {
        store.transact([this] { writeServerMarker(sourceEpoch); }, false);
    }
    // Proving the confirmed state to the restored server (inventory, upload
    // and rebind) is not part of this build: the run stops here with the
    // local data and the binding to the source epoch kept.
    requireRecoverable(false);
}

void SyncServerRecovery::writeServerMarker(const QString& epoch)
{
    const QJsonObject marker{{QStringLiteral("version"), 1}, {QStringLiteral("accountId"), accountId},
            {QStringLiteral("installationId"), installationId}, {QStringLiteral("serverEpoch"), epoch}};
    store.execute(QStringLiteral("INSERT INTO metadata VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value"),
            {QStringLiteral("sync.server"), QString::fromUtf8(QJsonDocument(marker).toJson(QJsonDocument::Compact))});
}

QJsonObject SyncServerRecovery::readObject(const QString& key)
{
    QSqlQuery row = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key=?"), {key});
    return row.next() ? parseStoredObject(row.value(0)) : QJsonObject{};
}

bool SyncServerRecovery::stillCurrent() const
{
    const QJsonObject sessionRecord = service.session();
    return !sessionRecord.isEmpty() && service.requestGeneration() == requestGeneration
            && sessionRecord.value(QStringLiteral("profile")).toObject().value(QStringLiteral("id")).toString()
            == accountId
            && service.installationId() == installationId;
}

void SyncServerRecovery::runStep(const std::function<void()>& step)
{
    if (!busy) {
        return;
    }
    if (!stillCurrent()) {
        finish(session::failureReply(QStringLiteral("SYNC_SUPERSEDED"), QStringLiteral("账号已切换")));
        return;
    }
    try {
        step();
    } catch (const SyncProtocolFailure& failure) {
        finish(session::failureReply(failure.code, failure.message));
    } catch (const std::exception&) {
        finish(session::failureReply(QStringLiteral("SYNC_LOCAL_STATE_UNAVAILABLE"),
                QStringLiteral("同步进度无法确认，本机资料与待同步内容已保留。")));
    }
}

void SyncServerRecovery::finish(const session::AccountReply& reply)
{
    if (!busy) {
        return;
    }
    busy = false;
    Done callback = std::move(done);
    done = {};
    callback(reply);
}

void SyncServerRecovery::accountChanged()
{
    if (busy && !stillCurrent()) {
        finish(session::failureReply(QStringLiteral("SYNC_SUPERSEDED"), QStringLiteral("账号已切换")));
    }
}

} // namespace synccontrol
