#include "account/AccountControl.h"

#include "account/ProfileMerge.h"
#include "platform/PrivateFolder.h"
#include "store/Protection.h"
#include "store/Store.h"
#include "store/TemporaryBackups.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>

#include <stdexcept>

namespace {

const QString guestProfile = QStringLiteral("guest");

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void require(bool condition)
{
    if (!condition) {
        throwAccountStateError();
    }
}

// profileIdFor, with a malformed record reported as the state error.
QString profileOf(const QJsonValue& record)
{
    try {
        return profileIdFor(record.toObject());
    } catch (const std::invalid_argument&) {
        throwAccountStateError();
    }
}

QJsonObject readSessionCredential(const store::CredentialStore& credentials, const QString& slot,
                                  const QString& profile)
{
    const auto bytes = credentials.read(slot);
    require(bytes.has_value());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    require(error.error == QJsonParseError::NoError && document.isObject());
    const QJsonObject record = document.object();
    require(profileOf(record.value(QStringLiteral("profile"))) == profile);
    return record;
}

// Opens the workspace read-only with the key and runs every integrity check.
void proveWorkspaceKey(const QString& workspace, const QByteArray& key)
{
    QSqlDatabase db = store::openProtectedDatabase(workspace, key, true);
    try {
        store::verifyProtectedDatabase(db);
    } catch (...) {
        store::closeDatabase(db);
        throw;
    }
    store::closeDatabase(db);
}

} // namespace

QJsonObject AccountControl::session() const
{
    const QString slot = current.value(QStringLiteral("sessionSlot")).toString();
    if (changedInstallation || !deletion().isEmpty() || slot.isEmpty() || !pending().isEmpty()
        || current.contains(QStringLiteral("removal"))) {
        return {};
    }
    return readSessionCredential(credentials, slot, active());
}

void AccountControl::storeSession(const QJsonObject& record)
{
    const QString slot = current.value(QStringLiteral("sessionSlot")).toString();
    require(deletion().isEmpty() && pending().isEmpty() && !current.contains(QStringLiteral("removal"))
            && !slot.isEmpty());
    require(profileOf(record.value(QStringLiteral("profile"))) == active());
    credentials.write(slot, compact(record));
}

void storeWorkspaceKey(AccountControl& control, const QJsonObject& account, const QByteArray& key)
{
    const QString profile = profileIdFor(account);
    if (key.size() != 32) {
        throwAccountStateError();
    }
    const QString name = QStringLiteral("key.") + profile;
    const QString workspace = control.profileDirectory(profile) + QStringLiteral("/workspace.sqlite");
    std::optional<QByteArray> stored;
    try {
        stored = control.credentialStore().read(name);
    } catch (const std::runtime_error&) {
        // The stored key exists but cannot be read here: the fetched key has
        // to prove itself against the workspace instead.
        proveWorkspaceKey(workspace, key);
    }
    if (stored && *stored != key) {
        throwAccountStateError();
    }
    if (!stored && QFileInfo::exists(workspace) && !store::isPlainSqliteFile(workspace)) {
        proveWorkspaceKey(workspace, key);
    }
    control.credentialStore().write(name, key);
}

void AccountControl::beginSwitch(const QJsonObject& account, const QJsonObject& sessionRecord)
{
    require(deletion().isEmpty());
    const QString target = profileOf(account);
    require(target == profileOf(sessionRecord.value(QStringLiteral("profile"))));
    require(!current.contains(QStringLiteral("removal")));
    if (active() != guestProfile && active() != target) {
        try {
            proveWorkspaceKey(profileDirectory(active()) + QStringLiteral("/workspace.sqlite"), profileKey(active()));
        } catch (const std::exception&) {
            throw std::runtime_error("请先登录原账号恢复本机数据，再切换账号。");
        }
    }
    QJsonObject record = pending();
    if (!record.isEmpty() && record.value(QStringLiteral("target")).toString() != target) {
        throw std::runtime_error("请先登录原账号完成本机资料处理，再切换账号。");
    }
    if (record.isEmpty()) {
        record = {{QStringLiteral("operation"), QUuid::createUuid().toString(QUuid::WithoutBraces).toLower()},
                  {QStringLiteral("source"), active()},
                  {QStringLiteral("target"), target},
                  {QStringLiteral("profile"), account},
                  {QStringLiteral("phase"), QStringLiteral("prepared")}};
    }
    // The credential first: the file never refers to a missing one.
    credentials.write(QStringLiteral("session.") + record.value(QStringLiteral("operation")).toString(),
                      compact(sessionRecord));
    QJsonObject next = current;
    next.insert(QStringLiteral("pending"), record);
    save(next);
}

void AccountControl::signOut(bool removeLocal)
{
    require(deletion().isEmpty() && pending().isEmpty() && active() != guestProfile);
    const QString oldSlot = current.value(QStringLiteral("sessionSlot")).toString();
    QJsonObject next = current;
    next.insert(QStringLiteral("sessionSlot"), QString());
    if (removeLocal) {
        next.insert(QStringLiteral("removal"), active());
        next.insert(QStringLiteral("active"), guestProfile);
    }
    saveRetiring(next, oldSlot);
}

void AccountControl::completeRemoval()
{
    const QString removal = current.value(QStringLiteral("removal")).toString();
    if (removal.isEmpty()) {
        return;
    }
    const QString folder = profileDirectory(removal);
    requireNoLinks(folder, root);
    // One link anywhere below stops the wipe before anything is deleted.
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo info(entries.next());
        if (info.isSymLink() || info.isJunction()) {
            throwAccountStateError();
        }
    }
    if (QFileInfo::exists(folder) && !QDir(folder).removeRecursively()) {
        throw std::runtime_error("本机资料未能完全清空，请重试。");
    }
    step(QStringLiteral("wiped"));
    credentials.remove(QStringLiteral("key.") + removal);
    QJsonObject next = current;
    next.remove(QStringLiteral("removal"));
    QJsonObject profiles = next.value(QStringLiteral("profiles")).toObject();
    profiles.remove(removal);
    next.insert(QStringLiteral("profiles"), profiles);
    save(next);
}

void AccountControl::setAsideActiveAccount()
{
    require(active() != guestProfile && deletion().isEmpty() && pending().isEmpty()
            && !current.contains(QStringLiteral("removal")));
    const QString oldSlot = current.value(QStringLiteral("sessionSlot")).toString();
    QJsonObject next = current;
    next.insert(QStringLiteral("active"), guestProfile);
    next.insert(QStringLiteral("sessionSlot"), QString());
    try {
        saveRetiring(next, oldSlot);
    } catch (const std::exception&) {
        // The state is saved when only the removal failed: an unreadable
        // record that the next start tries to remove again.
        if (!current.value(QStringLiteral("sessionSlot")).toString().isEmpty()) {
            throw;
        }
    }
}

void AccountControl::writeMergedSourceCopy(Store& source, const QString& target, const QString& operation)
{
    const QString folder = profileDirectory(target) + QStringLiteral("/backups");
    const QString path = folder + QStringLiteral("/merged-source-") + operation + QStringLiteral(".sqlite");
    if (!QFileInfo::exists(path)) {
        // Written under a temporary name and renamed only when complete, so
        // a copy cut short is never taken for the recovery copy.
        const QString partial = path + QStringLiteral(".partial");
        if (!platform::makePrivateFolders(folder)) {
            store::throwProtectionFailure();
        }
        QFile::remove(partial);
        store::exportDatabaseCopy(source.dataDirectory() + QStringLiteral("/workspace.sqlite"), profileKey(active()),
                                  partial, profileKey(target));
        if (!QFile::rename(partial, path)) {
            QFile::remove(partial);
            store::throwProtectionFailure();
        }
    }
    step(QStringLiteral("copyWritten"));
    recordTemporaryBackup(path);
}

void AccountControl::completePending(Store& store, bool merge, const std::function<void(const QString&)>& progress,
                                     ProfileMerge* merger)
{
    QJsonObject record = pending();
    require(!record.isEmpty());
    require(QDir::cleanPath(QFileInfo(store.dataDirectory()).absoluteFilePath()) == profileDirectory(active()));
    const QString target = record.value(QStringLiteral("target")).toString();
    const QString operation = record.value(QStringLiteral("operation")).toString();
    const auto report = [&progress](const char* phase) {
        if (progress) {
            progress(QString::fromLatin1(phase));
        }
    };
    const auto mergeService = [merger]() -> ProfileMerge& {
        if (merger == nullptr) {
            throw std::runtime_error("本机资料合并暂不可用，原资料已保留。");
        }
        return *merger;
    };
    if (active() != target) {
        // Refused before the account's workspace is even created.
        const QString phase = record.value(QStringLiteral("phase")).toString();
        if ((phase == QLatin1String("prepared") && merge)
            || (phase == QLatin1String("copied") && record.value(QStringLiteral("merge")).toBool()
                && active() == guestProfile)) {
            mergeService();
        }
        Store targetStore(profileDirectory(target), nullptr, profileKey(target));
        if (record.value(QStringLiteral("phase")).toString() == QLatin1String("prepared")) {
            if (merge) {
                ProfileMerge& service = mergeService();
                const QString fingerprint = service.fingerprint(store);
                service.importInto(store, targetStore);
                step(QStringLiteral("imported"));
                writeMergedSourceCopy(store, target, operation);
                require(service.fingerprint(store) == fingerprint);
                record.insert(QStringLiteral("fingerprint"), fingerprint);
            }
            record.insert(QStringLiteral("merge"), merge);
            record.insert(QStringLiteral("phase"), QStringLiteral("copied"));
            QJsonObject next = current;
            next.insert(QStringLiteral("pending"), record);
            save(next);
            step(QStringLiteral("copied"));
            report("copied");
        }
        if (record.value(QStringLiteral("phase")).toString() == QLatin1String("copied")) {
            if (record.value(QStringLiteral("merge")).toBool() && active() == guestProfile) {
                mergeService().finishGuestMerge(store, operation, record.value(QStringLiteral("fingerprint")).toString());
                step(QStringLiteral("guestCleared"));
            }
            record.insert(QStringLiteral("phase"), QStringLiteral("sourceFinished"));
            QJsonObject next = current;
            next.insert(QStringLiteral("pending"), record);
            save(next);
            step(QStringLiteral("sourceFinished"));
            report("sourceFinished");
        }
    }
    const QString oldSlot = current.value(QStringLiteral("sessionSlot")).toString();
    const QString newSlot = QStringLiteral("session.") + operation;
    QJsonObject next = current;
    QJsonObject profiles = next.value(QStringLiteral("profiles")).toObject();
    profiles.insert(target, record.value(QStringLiteral("profile")));
    next.insert(QStringLiteral("profiles"), profiles);
    next.insert(QStringLiteral("active"), target);
    next.insert(QStringLiteral("sessionSlot"), newSlot);
    next.remove(QStringLiteral("pending"));
    if (!oldSlot.isEmpty() && oldSlot != newSlot) {
        next.insert(QStringLiteral("retiredSessionSlot"), oldSlot);
    }
    save(next);
    step(QStringLiteral("committed"));
    if (record.value(QStringLiteral("merge")).toBool() && record.value(QStringLiteral("source")).toString() != target) {
        completeTemporaryBackups(profileDirectory(target), {QStringLiteral("import"), QStringLiteral("merge")});
    }
    report("committed");
    dropRetiredSlot();
}
