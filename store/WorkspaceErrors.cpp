/*
 * Turns database errors into the text a user sees and keeps the engine's code and text beside it.
 * userTextOf lets a text with non-ASCII characters through and otherwise chooses a message by
 * result code. DriverError uses it for what(), so callers tell failures apart by code(),
 * engineText() or the tests built on them.
 */
#include "store/WorkspaceErrors.h"

namespace store {

namespace {

// Primary result codes of the database engine.
enum : int {
    kPermission = 3,
    kBusy = 5,
    kLocked = 6,
    kNoMemory = 7,
    kReadOnly = 8,
    kIoError = 10,
    kFull = 13,
    kCantOpen = 14,
    kAuthorization = 23,
};

int codeOf(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    // A missing or non-numeric code becomes -1, which falls to the damaged-workspace message in
    // userTextOf.
    return ok ? code : -1;
}

// The engine writes English; texts of our own triggers are Chinese.
bool isEngineText(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7f) {
            return false;
        }
    }
    return true;
}

} // namespace

QString userTextOf(const QSqlError& error)
{
    const QString text = error.text().trimmed();
    if (!text.isEmpty() && !isEngineText(text)) {
        return text;
    }
    switch (codeOf(error)) {
    case kPermission:
    case kReadOnly:
    case kCantOpen:
    case kAuthorization:
        return QString::fromUtf8(workspacePermissionMessage);
    case kBusy:
    case kLocked:
    case kNoMemory:
    case kIoError:
    case kFull:
        return QString::fromUtf8(workspaceWriteMessage);
    default:
        return QString::fromUtf8(damagedWorkspaceMessage);
    }
}

DriverError::DriverError(const QSqlError& error)
    : std::runtime_error(userTextOf(error).toUtf8().toStdString())
    , resultCode(codeOf(error))
    , engine(error.databaseText())
{
}

bool isDiskFull(const std::exception& error)
{
    // The pointer cast gives null for an exception of another type, so that answers false instead
    // of throwing.
    const auto* failure = dynamic_cast<const DriverError*>(&error);
    return failure != nullptr && failure->code() == kFull;
}

bool DriverError::isForeignKeyFailure() const
{
    // Matches the engine's own English text, which is kept untranslated in engine.
    return engine.contains(QLatin1String("FOREIGN KEY constraint failed"));
}

bool DriverError::isMalformedJson() const
{
    return engine.contains(QLatin1String("malformed JSON"));
}

} // namespace store
