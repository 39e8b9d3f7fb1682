#pragma once

#include <QString>

#include <stdexcept>

// A sync rule stopped the run and the user must see this code and message;
// what() is the message in UTF-8. Ordinary failures of sync code stay plain
// runtime errors.
class SyncProtocolFailure : public std::runtime_error {
public:
    SyncProtocolFailure(QString code, QString message);

    QString code;
    QString message;
};
