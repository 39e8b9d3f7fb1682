#pragma once

#include <QJsonObject>
#include <QString>

// The result of every server call of the account service: the server's JSON
// object (empty when the exchange gave none), an upper-case error code (empty
// on success), the user's message in Chinese and the HTTP status (0 when no
// response arrived). Success means exactly: the code is empty.
struct AccountReply {
    QJsonObject body;
    QString code;
    QString message;
    qint32 status = 0;

    bool succeeded() const { return code.isEmpty(); }
};

inline AccountReply failureReply(const char* code, const char* message)
{
    return AccountReply{{}, QString::fromUtf8(code), QString::fromUtf8(message), 0};
}
