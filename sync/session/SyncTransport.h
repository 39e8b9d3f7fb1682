#pragma once

#include "account/AccountReply.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>

namespace session {

// What the account service answers for one request; an empty code is success.
using AccountReply = ::AccountReply;

// A reply that sync makes itself: no body, no HTTP status.
AccountReply failureReply(const QString& code, const QString& message);

// The failure of a run whose step threw anything but a protocol failure: a disk without room for
// what the step writes is "SYNC_DISK_FULL" with the store's text for a failed write (the step
// wrote nothing, and the next run with room takes it up again); anything else
// "SYNC_LOCAL_STATE_UNAVAILABLE", whose text does not pass on the exception's own.
AccountReply localFailureReply(const std::exception& error);

// The part of the account service a sync session uses: authorised requests,
// the signed-in session with its counter, and the installation's id. The
// account service implements it; tests put a loopback server behind it.
class SyncTransport : public QObject {
    Q_OBJECT

public:
    using Done = std::function<void(const AccountReply&)>;

    using QObject::QObject;

    // Sends the request and calls done once, unless context is gone or the
    // session was cleared since.
    virtual void request(const QByteArray& method, const QString& path, const QJsonObject& body, QObject* context,
            Done done) = 0;
    virtual QJsonObject session() const = 0;
    virtual quint64 requestGeneration() const = 0;
    virtual QString installationId() const = 0;

signals:
    // The session or the account state changed.
    void changed();
};

} // namespace session
