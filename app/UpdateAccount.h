#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

namespace app {

// What the update check needs of the account service: whether someone is
// signed in, a generation that changes with every sign-in and sign-out (late
// replies of an older generation are ignored), and the signed-in account's
// record, which says whether the internal release channel is open to it.
class UpdateAccount : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    using AccountReply = std::function<void(const QString& errorCode, const QJsonObject& body)>;

    virtual bool hasSession() const = 0;
    virtual quint64 requestGeneration() const = 0;
    // GET "account"; the answer arrives on the event loop while context lives.
    virtual void requestAccount(QObject* context, AccountReply reply) = 0;

signals:
    void changed();
};

// What the update check needs of the main window's account panels: a found
// release waits until their sign-in announcement has been heard.
class UpdateAnnouncementGate : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // True once the sign-in announcement was made at least a second ago.
    virtual bool signInAnnouncementSettled() const = 0;
};

} // namespace app
