/*
 * Keeps the local account state of a data root as one JSON object, in memory and in a file, next
 * to the credentials it refers to. Construction takes the lock, then reads and checks the stored
 * object, sets a damaged one aside if allowed, or writes a first one. A change is made on a copy,
 * which save checks as a whole, writes and then adopts. A session slot that falls out of use is
 * first named as retired in the saved state and then removed, so a cut between the two steps is
 * finished at the next start.
 */
#include "account/AccountControl.h"
#include "platform/LockFiles.h"
#include "platform/PathEntries.h"

#include "platform/PrivateFolder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

#include <stdexcept>

namespace {

constexpr qint64 maximumFileSize = 1048576;
const char* const lockHeldMessage = "账号资料已在另一个蓍苑窗口中打开。";
const char* const saveFailedMessage = "账号状态保存失败，原资料已保留。";
const char* const missingKeyMessage = "请登录原账号恢复本机资料。";

const QString guestProfile = QStringLiteral("guest");

// The id becomes a folder name and part of a credential name, so only the fixed prefix and 64
// lower-case hex digits pass, which leaves no room for separators or dots. \A and \z also refuse a
// trailing newline, which $ would let through.
bool isAccountProfileId(const QString& id)
{
    static const QRegularExpression pattern(QStringLiteral("\\Aaccount_[0-9a-f]{64}\\z"));
    return pattern.match(id).hasMatch();
}

bool isSessionSlot(const QString& slot)
{
    const QString prefix = QStringLiteral("session.");
    return slot.startsWith(prefix) && isCanonicalUuid(slot.mid(prefix.size()));
}

// Lower case without braces is the form that isCanonicalUuid demands, so a new id passes
// validateAccountControl.
QString newInstallationId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

bool isOneOf(const QJsonValue& value, std::initializer_list<const char*> choices)
{
    if (!value.isString()) {
        return false;
    }
    for (const char* choice : choices) {
        if (value.toString() == QLatin1String(choice)) {
            return true;
        }
    }
    return false;
}

// A date-time text with milliseconds that ends in "Z".
std::optional<QDateTime> zuluTime(const QJsonValue& value)
{
    // The required Z makes the parsed time UTC, so the seven-day sum and the comparisons in
    // isValidDeletionStatus do not depend on the local time zone.
    if (!value.isString() || !value.toString().endsWith(QLatin1Char('Z'))) {
        return std::nullopt;
    }
    const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!time.isValid()) {
        return std::nullopt;
    }
    return time;
}

bool absentOrNull(const QJsonObject& object, const char* key)
{
    return !object.contains(QLatin1String(key)) || object.value(QLatin1String(key)).isNull();
}

void check(bool condition)
{
    if (!condition) {
        throwAccountStateError();
    }
}

// Checks the deletion record against the rest of the state, not just its own form, because
// finishDeletion moves several members in one save. With clearLocal true, a finalizing state has
// an empty session slot, the guest active and "removal" naming the workspace until the wipe is
// done.
void validateDeletion(const QJsonObject& state)
{
    const QJsonValue value = state.value(QStringLiteral("deletion"));
    check(value.isObject());
    const QJsonObject deletion = value.toObject();
    const QString phase = deletion.value(QStringLiteral("phase")).toString();
    const QString workspace = deletion.value(QStringLiteral("workspace")).toString();
    const QString slot = deletion.value(QStringLiteral("sessionSlot")).toString();
    check(deletion.value(QStringLiteral("version")) == QJsonValue(1));
    check(isCanonicalUuid(deletion.value(QStringLiteral("requestId")).toString()));
    check(deletion.value(QStringLiteral("clearLocal")).isBool());
    check(isAccountProfileId(workspace));
    check(isOneOf(deletion.value(QStringLiteral("phase")), {"request_pending", "server_committed", "finalizing"}));
    check(isSessionSlot(slot));
    const QString active = state.value(QStringLiteral("active")).toString();
    const QString fileSlot = state.value(QStringLiteral("sessionSlot")).toString();
    if (phase != QLatin1String("finalizing")) {
        // Until finalizing, nothing has moved yet: the record must still name the active profile
        // and the slot in use, so a save that switches either one while a request is open is
        // refused.
        check(workspace == active && slot == fileSlot
              && state.value(QStringLiteral("profiles")).toObject().contains(workspace));
    } else {
        const bool clearLocal = deletion.value(QStringLiteral("clearLocal")).toBool();
        // The slot now stands only in the deletion record, from which finishDeletion takes the
        // name of the credential to remove.
        check(fileSlot.isEmpty());
        check(active == (clearLocal ? guestProfile : workspace));
        // The removal names the deleted profile while it is recorded; it is
        // required only until the wipe of a cleared profile has finished (the
        // wipe drops the removal and the profile together), so a finished
        // deletion can still be saved.
        const QJsonObject profiles = state.value(QStringLiteral("profiles")).toObject();
        check(!state.contains(QStringLiteral("removal"))
              || state.value(QStringLiteral("removal")).toString() == workspace);
        // Passes when the local data is kept, when the profile entry is already gone, or while the
        // removal is still recorded. A profile due for wiping can therefore not lose its removal
        // mark and stay listed.
        check(!clearLocal || !profiles.contains(workspace) || state.contains(QStringLiteral("removal")));
    }
    // A deletion excludes a pending switch and an older notice. finishDeletion therefore has to
    // drop the record and add the notice in the same save.
    check(!state.contains(QStringLiteral("pending")) && !state.contains(QStringLiteral("deletionNotice")));
    if (phase == QLatin1String("request_pending")) {
        check(!deletion.contains(QStringLiteral("outcome")));
        return;
    }
    const QJsonValue outcome = deletion.value(QStringLiteral("outcome"));
    check(outcome.isObject());
    const QJsonObject result = outcome.toObject();
    // The one-member outcome is what finishDeletion writes when it goes ahead without a server
    // answer. It is accepted in the finalizing phase only; other outcomes must pass as a full
    // status, where "not_committed" is refused.
    const bool localOnly = phase == QLatin1String("finalizing") && result.size() == 1
        && result.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("local_only_unknown"));
    check(localOnly || isValidDeletionStatus(result, false));
}

void validateDeletionNotice(const QJsonObject& state)
{
    const QJsonValue value = state.value(QStringLiteral("deletionNotice"));
    check(value.isObject());
    const QJsonObject notice = value.toObject();
    check(notice.value(QStringLiteral("clearLocal")).isBool());
    check(isOneOf(notice.value(QStringLiteral("status")),
                  {"deletion_pending", "cancelled", "deleted", "local_only_unknown"}));
    if (notice.value(QStringLiteral("status")).toString() == QLatin1String("deletion_pending")) {
        // A missing expiry reads as empty text, which gives an invalid time, so a pending deletion
        // cannot be announced without its end.
        check(QDateTime::fromString(notice.value(QStringLiteral("graceExpiresAt")).toString(), Qt::ISODateWithMs)
                  .isValid());
    }
}

// Hidden and system entries count too, so writeFirstState does not overlook them. A folder that
// does not exist has no entries.
bool hasEntries(const QString& folder, QDir::Filters filters)
{
    QDirIterator it(folder, filters | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    return it.hasNext();
}

} // namespace

void throwAccountStateError()
{
    throw std::runtime_error("账号资料状态无法读取，原资料已保留。");
}

bool isCanonicalUuid(const QString& text)
{
    // QUuid also reads braces and upper case, so the text is compared with its own normal form:
    // "{…}" around a good UUID parses but is refused. Unreadable text gives the null UUID and
    // fails as well.
    const QUuid uuid = QUuid::fromString(text);
    return !uuid.isNull() && uuid.toString(QUuid::WithoutBraces).toLower() == text;
}

QString profileIdFor(const QJsonObject& account)
{
    const QJsonValue id = account.value(QStringLiteral("id"));
    const QJsonValue environment = account.value(QStringLiteral("environment"));
    // A malformed record throws std::invalid_argument, which is no std::runtime_error; callers
    // that want the state error have to translate it, as deletionSession does.
    if (!id.isString() || !environment.isString()) {
        throw std::invalid_argument("账号资料格式无效");
    }
    return store::accountProfileKey(id.toString(), environment.toString());
}

bool isValidDeletionStatus(const QJsonObject& status, bool allowNotCommitted)
{
    const QJsonValue revoked = status.value(QStringLiteral("allSessionsRevoked"));
    if (!revoked.isBool()) {
        return false;
    }
    const QString name = status.value(QStringLiteral("status")).toString();
    const char* const times[] = {"requestedAt", "graceExpiresAt", "cancelledAt", "deletedAt"};
    // Nothing was committed, so no session may be revoked and none of the four times may be set;
    // null counts as not set.
    if (status.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("not_committed"))) {
        if (!allowNotCommitted || revoked.toBool()) {
            return false;
        }
        for (const char* key : times) {
            if (!absentOrNull(status, key)) {
                return false;
            }
        }
        return true;
    }
    if (!isOneOf(status.value(QStringLiteral("status")), {"deletion_pending", "cancelled", "deleted"})
        || !revoked.toBool()) {
        return false;
    }
    std::optional<QDateTime> parsed[4];
    for (int i = 0; i < 4; ++i) {
        // A missing time stays empty and is judged by the rules of the status below, while a time
        // that is present but unreadable refuses the whole object.
        if (absentOrNull(status, times[i])) {
            continue;
        }
        parsed[i] = zuluTime(status.value(QLatin1String(times[i])));
        if (!parsed[i]) {
            return false;
        }
    }
    const auto& [requested, grace, cancelled, deleted] = parsed;
    // All three remaining statuses need both times, exactly seven days apart: a request on day 1
    // at 10:00 needs a grace end on day 8 at 10:00, and one millisecond more or less fails.
    if (!requested || !grace || *grace != requested->addDays(7)) {
        return false;
    }
    if (name == QLatin1String("deletion_pending")) {
        return !cancelled && !deleted;
    }
    if (name == QLatin1String("cancelled")) {
        // A cancellation may fall on the moment of the request but must come before the grace end;
        // at the grace end itself only "deleted" is possible.
        return cancelled && !deleted && *requested <= *cancelled && *cancelled < *grace;
    }
    return !cancelled && deleted && *deleted >= *grace;
}

// Members not named here are let through unchecked, among them "retiredSessionSlot" and
// "previousInstallationId", so code that reads those has to check them itself.
void validateAccountControl(const QJsonObject& state)
{
    check(state.value(QStringLiteral("version")) == QJsonValue(1));
    check(isCanonicalUuid(state.value(QStringLiteral("installationId")).toString()));
    check(state.value(QStringLiteral("profiles")).isObject());
    const QJsonObject profiles = state.value(QStringLiteral("profiles")).toObject();
    // The key of each entry is computed again from its account record, so an entry cannot stand
    // under another account's profile id.
    for (auto it = profiles.begin(); it != profiles.end(); ++it) {
        check(it.value().isObject());
        // A malformed account record fails with its own message.
        check(profileIdFor(it.value().toObject()) == it.key());
    }
    const QJsonValue active = state.value(QStringLiteral("active"));
    check(active.isString() && (active.toString() == guestProfile || profiles.contains(active.toString())));
    const QJsonValue slot = state.value(QStringLiteral("sessionSlot"));
    // Absent and empty both mean that no session is stored; other values must have the form
    // "session." and a canonical UUID.
    check(slot.isUndefined() || (slot.isString() && (slot.toString().isEmpty() || isSessionSlot(slot.toString()))));
    if (state.contains(QStringLiteral("pending"))) {
        const QJsonValue value = state.value(QStringLiteral("pending"));
        check(value.isObject() && !value.toObject().isEmpty());
        const QJsonObject pending = value.toObject();
        check(isCanonicalUuid(pending.value(QStringLiteral("operation")).toString()));
        // The active profile cannot change while a switch is recorded, unless the same save also
        // drops or rewrites "pending".
        check(pending.value(QStringLiteral("source")) == active);
        check(pending.value(QStringLiteral("profile")).isObject());
        // The target need not be listed in "profiles" yet; it only has to match the account record
        // carried by the switch.
        check(pending.value(QStringLiteral("target")).toString()
              == profileIdFor(pending.value(QStringLiteral("profile")).toObject()));
        check(isOneOf(pending.value(QStringLiteral("phase")), {"prepared", "copied", "sourceFinished"}));
    }
    if (state.contains(QStringLiteral("removal"))) {
        const QJsonValue removal = state.value(QStringLiteral("removal"));
        check(removal.isString() && profiles.contains(removal.toString()));
    }
    if (state.contains(QStringLiteral("deletion"))) {
        validateDeletion(state);
    }
    if (state.contains(QStringLiteral("deletionNotice"))) {
        validateDeletionNotice(state);
    }
}

void requireNoLinks(const QString& path, const QString& within)
{
    // The path is made absolute and cleaned but not resolved: a canonical path would already have
    // followed the links this walk is looking for.
    const QString boundary = QDir::cleanPath(QFileInfo(within).absoluteFilePath());
    QString entry = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (true) {
        const QFileInfo info(entry);
        if (info.isSymLink() || info.isJunction()) {
            throwAccountStateError();
        }
        const QString parent = QDir::cleanPath(info.absolutePath());
        // The entry is tested before this stop, so the boundary itself is covered. For
        // "accounts/x" under the root the walk tests x, then accounts, then the root. It also ends
        // at the top of the file system and at a path outside the boundary.
        if (entry == boundary || parent == entry || !entry.startsWith(boundary)) {
            return;
        }
        entry = parent;
    }
}

// Members are initialised in the order of their declaration, so root is ready before credentials
// and lock are built from it. The comma expression refuses a linked root before the credential
// store is given a path inside it.
AccountControl::AccountControl(const QString& dataRoot, bool setAsideDamaged)
    : root(QDir::cleanPath(QFileInfo(dataRoot).absoluteFilePath()))
    , credentials((requireNoLinks(root, root), root + QStringLiteral("/credentials")))
    , lock(root + QStringLiteral("/account-control.lock"))
{
    // The lock is held as long as the program runs. With zero, QLockFile does not call it stale by
    // age alone, as it would after its default of 30 seconds.
    lock.setStaleLockTime(0);
    // The folder has to exist before a lock file can be created in it.
    if (!platform::makePrivateFolders(root) || !platform::takeLock(lock, 100)) {
        throw std::runtime_error(lockHeldMessage);
    }
    requireNoLinks(controlPath(), root);
    // Something special at this path counts as present too; otherwise it would be taken for an
    // empty data root and a first state would be written.
    if (QFileInfo::exists(controlPath()) || platform::entryKind(controlPath()) == platform::EntryKind::Special) {
        try {
            readExisting();
        } catch (const std::exception&) {
            // Without permission to set files aside, or when the file is not judged damaged, the
            // first error goes on to the caller unchanged.
            if (!setAsideDamaged || !isDamagedState()) {
                throw;
            }
            replaceDamagedState();
        }
        try {
            dropRetiredSlot();
        } catch (const std::exception&) {
            // Tried again at the next start; nothing depends on it.
        }
    } else {
        writeFirstState();
    }
}

QString AccountControl::controlPath() const
{
    return root + QStringLiteral("/account-control.json");
}

void AccountControl::readExisting()
{
    QFile file(controlPath());
    if (!platform::openRegularFile(file, QIODevice::ReadOnly) || file.size() > maximumFileSize) {
        throwAccountStateError();
    }
    // One byte more than the limit is requested, so a file that grew after the size check yields
    // 1048577 bytes and is refused instead of being parsed cut short.
    const QByteArray bytes = file.read(maximumFileSize + 1);
    if (bytes.size() > maximumFileSize) {
        throwAccountStateError();
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throwAccountStateError();
    }
    validateAccountControl(document.object());
    current = document.object();
    // A missing, different or unreadable installation credential does not stop the opening; it
    // only marks the id as unconfirmed until resetInstallation issues a new one.
    try {
        const auto confirmed = credentials.read(QStringLiteral("installation"));
        changedInstallation = !confirmed || *confirmed != installationId().toUtf8();
    } catch (const std::exception&) {
        changedInstallation = true;
    }
}

bool AccountControl::isDamagedState() const
{
    // A named pipe, a socket or a device where the state belongs (another program's doing) holds
    // no state at all: it is damage, never read.
    if (platform::entryKind(controlPath()) == platform::EntryKind::Special) {
        return true;
    }
    QFile file(controlPath());
    // A file that cannot be opened or is too large is not called damaged, since its content is
    // unknown; the caller then reports the first error and leaves it in place.
    if (!QFileInfo(controlPath()).isFile() || !platform::openRegularFile(file, QIODevice::ReadOnly)
        || file.size() > maximumFileSize) {
        return false;
    }
    // A state that names another version is a newer program's, not a damaged one.
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    // Text that is not JSON gives an empty object without a version and counts as damaged, as does
    // a version 1 state that failed the checks. An object with version 2 gives false and stays
    // untouched.
    return !object.contains(QStringLiteral("version")) || object.value(QStringLiteral("version")) == QJsonValue(1);
}

void AccountControl::replaceDamagedState()
{
    // Two steps, each whole on its own: the damaged file kept beside under a name of its content
    // (a second run after a cut finds it there), then the guest state written over it. What is no
    // file is renamed beside, unread.
    if (platform::entryKind(controlPath()) == platform::EntryKind::Special) {
        // The entry is not read, so there is no content to hash and the name comes from the UTC
        // time. QFile::rename does not overwrite, so a name already taken ends in the state error.
        const QString aside = root + QStringLiteral("/account-control.damaged-special-")
            + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".json");
        if (!QFile::rename(controlPath(), aside)) {
            throwAccountStateError();
        }
    }
    QFile file(controlPath());
    // After a special entry was renamed away nothing is left here, so the bytes stay empty and no
    // copy is kept.
    const bool present = QFileInfo::exists(controlPath());
    if (present && !platform::openRegularFile(file, QIODevice::ReadOnly)) {
        throwAccountStateError();
    }
    const QByteArray bytes = present ? file.readAll() : QByteArray();
    file.close();
    const QString kept = root + QStringLiteral("/account-control.damaged-")
        + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16))
        + QStringLiteral(".json");
    requireNoLinks(kept, root);
    if (present && !QFileInfo::exists(kept)) {
        QSaveFile copy(kept);
        // Without the fallback QSaveFile fails rather than writing in place. That matters because
        // the test above takes an existing copy for a complete one.
        copy.setDirectWriteFallback(false);
        if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() || !copy.commit()) {
            throw std::runtime_error(saveFailedMessage);
        }
    }
    // The installation keeps its id when the credential still holds it.
    QString installation;
    try {
        const auto confirmed = credentials.read(QStringLiteral("installation"));
        installation = confirmed ? QString::fromUtf8(*confirmed) : QString();
    } catch (const std::exception&) {
        installation.clear();
    }
    // A missing or unreadable credential left the text empty, which fails this test too. The new
    // id is not written to the credentials here, so it stays unconfirmed and resetInstallation
    // will replace it.
    changedInstallation = !isCanonicalUuid(installation);
    if (changedInstallation) {
        installation = newInstallationId();
    }
    save(QJsonObject{{QStringLiteral("version"), 1},
                     {QStringLiteral("installationId"), installation},
                     {QStringLiteral("active"), guestProfile},
                     {QStringLiteral("profiles"), QJsonObject()},
                     {QStringLiteral("sessionSlot"), QString()}});
    // Reached only when the save succeeded, so the user is not told of a replacement that did not
    // happen.
    stateSetAside = true;
}

void AccountControl::writeFirstState()
{
    // Traces of an earlier state are never silently replaced by a fresh one.
    if (hasEntries(root + QStringLiteral("/accounts"), QDir::Dirs)
        || hasEntries(root + QStringLiteral("/credentials"), QDir::Files)) {
        throwAccountStateError();
    }
    const QString installation = newInstallationId();
    // The state goes first. A credential written before it could, after a cut, be found without a
    // state file and make the next start fail in the test above; this way round the id is merely
    // unconfirmed.
    save(QJsonObject{{QStringLiteral("version"), 1},
                     {QStringLiteral("installationId"), installation},
                     {QStringLiteral("active"), guestProfile},
                     {QStringLiteral("profiles"), QJsonObject()},
                     {QStringLiteral("sessionSlot"), QString()}});
    // The guest profile needs no credential. When the installation id cannot
    // be sealed now (a locked keyring), the program still starts; the id is
    // then unconfirmed and is issued afresh at the first sign-in.
    try {
        credentials.write(QStringLiteral("installation"), installation.toUtf8());
    } catch (const std::exception&) {
        changedInstallation = true;
    }
}

QString AccountControl::active() const
{
    return current.value(QStringLiteral("active")).toString();
}

QString AccountControl::installationId() const
{
    return current.value(QStringLiteral("installationId")).toString();
}

void AccountControl::resetInstallation()
{
    if (!changedInstallation) {
        return;
    }
    QJsonObject next = current;
    next.insert(QStringLiteral("previousInstallationId"), installationId());
    const QString installation = newInstallationId();
    next.insert(QStringLiteral("installationId"), installation);
    const QString oldSlot = current.value(QStringLiteral("sessionSlot")).toString();
    next.insert(QStringLiteral("sessionSlot"), QString());
    // The old slot's record belongs to another installation; once nothing
    // refers to it, it does not stay on disk.
    saveRetiring(next, oldSlot);
    // Written after the state. If this fails, the flag stays set and the next start finds the
    // mismatch again, so the reset can be repeated.
    credentials.write(QStringLiteral("installation"), installation.toUtf8());
    changedInstallation = false;
}

QString AccountControl::profileDirectory(const QString& profileId) const
{
    if (profileId == guestProfile) {
        return root;
    }
    // The form is checked before the id is joined into a path. Neither the entry in "profiles" nor
    // the existence of the folder is checked.
    if (!isAccountProfileId(profileId)) {
        throwAccountStateError();
    }
    const QString folder = root + QStringLiteral("/accounts/") + profileId;
    requireNoLinks(folder, root);
    return folder;
}

QByteArray AccountControl::profileKey(const QString& profileId) const
{
    if (profileId == guestProfile) {
        return {};
    }
    // Called only for its checks of the id and of links; the path is not needed.
    profileDirectory(profileId);
    const auto key = credentials.read(QStringLiteral("key.") + profileId);
    // A key of the wrong length is treated like a missing one, so no caller receives a key other
    // than 32 bytes for an account.
    if (!key || key->size() != 32) {
        throw std::runtime_error(missingKeyMessage);
    }
    return *key;
}

QJsonObject AccountControl::activeProfile() const
{
    return current.value(QStringLiteral("profiles")).toObject().value(active()).toObject();
}

// Empty means that no switch is recorded, because validateAccountControl refuses an empty
// "pending" object.
QJsonObject AccountControl::pending() const
{
    return current.value(QStringLiteral("pending")).toObject();
}

QJsonObject AccountControl::deletion() const
{
    return current.value(QStringLiteral("deletion")).toObject();
}

QJsonObject AccountControl::deletionNotice() const
{
    return current.value(QStringLiteral("deletionNotice")).toObject();
}

void AccountControl::save(const QJsonObject& next)
{
    validateAccountControl(next);
    requireNoLinks(controlPath(), root);
    QSaveFile file(controlPath());
    file.setDirectWriteFallback(false);
    const QByteArray bytes = QJsonDocument(next).toJson(QJsonDocument::Compact);
    // A short write counts as a failure. Without a commit QSaveFile discards its temporary file,
    // so the earlier state stays on disk and in current.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw std::runtime_error(saveFailedMessage);
    }
    current = next;
}

void AccountControl::saveRetiring(QJsonObject next, const QString& oldSlot)
{
    // With no old slot, or one that stays in use, there is nothing to remove and a single save is
    // enough.
    if (oldSlot.isEmpty() || oldSlot == next.value(QStringLiteral("sessionSlot")).toString()) {
        save(next);
        return;
    }
    next.insert(QStringLiteral("retiredSessionSlot"), oldSlot);
    save(next);
    // An error from here reaches the caller although the new state is already on disk and in
    // current.
    dropRetiredSlot();
}

void AccountControl::dropRetiredSlot()
{
    const QString slot = current.value(QStringLiteral("retiredSessionSlot")).toString();
    if (!current.contains(QStringLiteral("retiredSessionSlot"))) {
        return;
    }
    // A slot can be in use in three places: the state itself, a pending switch, whose slot is
    // "session." plus its operation id, and a deletion record. Without a switch the second text is
    // just "session.", which is no valid slot.
    const bool referenced = slot == current.value(QStringLiteral("sessionSlot")).toString()
        || slot == QStringLiteral("session.") + pending().value(QStringLiteral("operation")).toString()
        || slot == deletion().value(QStringLiteral("sessionSlot")).toString();
    // The stored name was not checked on reading. Requiring the slot form keeps a value such as
    // "installation" from deleting that credential; the name is then just dropped from the state.
    if (isSessionSlot(slot) && !referenced) {
        credentials.remove(slot);
    }
    QJsonObject next = current;
    next.remove(QStringLiteral("retiredSessionSlot"));
    save(next);
}
