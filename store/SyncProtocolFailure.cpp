/*
 * Builds a sync failure from its code and message.
 */
#include "store/SyncProtocolFailure.h"

#include <utility>

// The base is initialised first, so message is converted before it is moved from.
SyncProtocolFailure::SyncProtocolFailure(QString code, QString message)
    : std::runtime_error(message.toUtf8().toStdString())
    , code(std::move(code))
    , message(std::move(message))
{
}
