/*
 * Takes the deletion of the active account through its recorded phases: request_pending, then
 * server_committed, then finalizing, and last a notice for the user. Each phase is saved before
 * the work that depends on it, so finishDeletion can be called again after a cut. dropDeletion
 * leaves the path while the request is still open, and a local-only finish skips the server's
 * answer.
 */
#include "account/AccountControl.h"

#include <QJsonDocument>

namespace {

void require(bool condition)
{
    if (!condition) {
        throwAccountStateError();
    }
}

QString phaseOf(const QJsonObject& deletion)
{
    return deletion.value(QStringLiteral("phase")).toString();
}

} // namespace

void AccountControl::beginDeletion(const QString& requestId, bool clearLocal)
{
    require(deletion().isEmpty() && deletionNotice().isEmpty() && pending().isEmpty()
            && !current.contains(QStringLiteral("removal")) && isCanonicalUuid(requestId));
    // The request needs a session later, which deletionSession reads from the slot recorded here.
    require(!session().isEmpty());
    QJsonObject next = current;
    // The slot is copied into the record because finishDeletion empties the one in the state and
    // still has to find the credential.
    next.insert(QStringLiteral("deletion"),
                QJsonObject{{QStringLiteral("version"), 1},
                            {QStringLiteral("workspace"), active()},
                            {QStringLiteral("sessionSlot"), current.value(QStringLiteral("sessionSlot"))},
                            {QStringLiteral("requestId"), requestId},
                            {QStringLiteral("clearLocal"), clearLocal},
                            {QStringLiteral("phase"), QStringLiteral("request_pending")}});
    save(next);
}

QJsonObject AccountControl::deletionSession() const
{
    const QJsonObject record = deletion();
    require(phaseOf(record) == QLatin1String("request_pending"));
    const auto bytes = credentials.read(record.value(QStringLiteral("sessionSlot")).toString());
    require(bytes.has_value());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    require(error.error == QJsonParseError::NoError && document.isObject());
    const QJsonObject session = document.object();
    try {
        // The stored session must belong to the profile being deleted, so the request cannot go
        // out under another account. A malformed profile ends in the same state error.
        require(profileIdFor(session.value(QStringLiteral("profile")).toObject())
                == record.value(QStringLiteral("workspace")).toString());
    } catch (const std::invalid_argument&) {
        throwAccountStateError();
    }
    return session;
}

void AccountControl::recordDeletionOutcome(const QJsonObject& expected, const AccountReply& reply)
{
    // The whole record is compared, including the request id, so an answer to an earlier request
    // cannot be booked on a newer one. "not_committed" is no outcome and is refused here.
    require(deletion() == expected && phaseOf(expected) == QLatin1String("request_pending")
            && isValidDeletionStatus(reply.body, false));
    QJsonObject record = expected;
    record.insert(QStringLiteral("phase"), QStringLiteral("server_committed"));
    record.insert(QStringLiteral("outcome"), reply.body);
    QJsonObject next = current;
    next.insert(QStringLiteral("deletion"), record);
    save(next);
}

void AccountControl::dropDeletion(const QJsonObject& expected)
{
    require(deletion() == expected && phaseOf(expected) == QLatin1String("request_pending"));
    QJsonObject next = current;
    next.remove(QStringLiteral("deletion"));
    save(next);
}

void AccountControl::finishDeletion(bool localOnly)
{
    QJsonObject record = deletion();
    require(!record.isEmpty());
    // Without localOnly the server's answer must be on record first.
    require(localOnly || phaseOf(record) != QLatin1String("request_pending"));
    const bool clearLocal = record.value(QStringLiteral("clearLocal")).toBool();
    // A record already in finalizing skips this block: the slot and the active profile were
    // changed by an earlier call, and only the clean-up below is repeated.
    if (phaseOf(record) != QLatin1String("finalizing")) {
        require(record.value(QStringLiteral("workspace")) == QJsonValue(active())
                && record.value(QStringLiteral("sessionSlot")) == current.value(QStringLiteral("sessionSlot")));
        QJsonObject next = current;
        next.insert(QStringLiteral("sessionSlot"), QString());
        if (clearLocal) {
            next.insert(QStringLiteral("removal"), active());
            next.insert(QStringLiteral("active"), QStringLiteral("guest"));
        }
        // No answer was recorded, so the outcome states just that; validateDeletion accepts this
        // one-member form.
        if (phaseOf(record) == QLatin1String("request_pending")) {
            record.insert(QStringLiteral("outcome"), QJsonObject{{QStringLiteral("status"), "local_only_unknown"}});
        }
        record.insert(QStringLiteral("phase"), QStringLiteral("finalizing"));
        next.insert(QStringLiteral("deletion"), record);
        save(next);
        step(QStringLiteral("finalizing"));
    }
    // Removed only after the saved state has stopped using the slot; the record still names it for
    // a repeated call.
    credentials.remove(record.value(QStringLiteral("sessionSlot")).toString());
    completeRemoval();
    const QJsonObject outcome = record.value(QStringLiteral("outcome")).toObject();
    QJsonObject notice{{QStringLiteral("status"), outcome.value(QStringLiteral("status"))},
                       {QStringLiteral("clearLocal"), clearLocal}};
    if (outcome.contains(QStringLiteral("graceExpiresAt")) && !outcome.value(QStringLiteral("graceExpiresAt")).isNull()) {
        notice.insert(QStringLiteral("graceExpiresAt"), outcome.value(QStringLiteral("graceExpiresAt")));
    }
    // Copied after completeRemoval, which may have changed the state; an earlier copy would bring
    // the removed profile back.
    QJsonObject next = current;
    next.remove(QStringLiteral("deletion"));
    next.insert(QStringLiteral("deletionNotice"), notice);
    save(next);
}

void AccountControl::clearDeletionNotice()
{
    QJsonObject next = current;
    next.remove(QStringLiteral("deletionNotice"));
    save(next);
}
