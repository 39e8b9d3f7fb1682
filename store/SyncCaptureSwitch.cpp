#include "store/SyncCaptureSwitch.h"

#include "store/CipherDriver.h"

#include <QSqlDatabase>

#include <sqlcipher/sqlite3.h>

#include <stdexcept>

namespace tracking {

namespace {

void capturingFunction(sqlite3_context* context, int, sqlite3_value**)
{
    const auto* state = static_cast<const std::shared_ptr<bool>*>(sqlite3_user_data(context));
    sqlite3_result_int(context, **state ? 1 : 0);
}

void releaseState(void* state)
{
    std::unique_ptr<std::shared_ptr<bool>> owned(static_cast<std::shared_ptr<bool>*>(state));
}

} // namespace

SyncCaptureSwitch::SyncCaptureSwitch(QSqlDatabase& db) : capturing(std::make_shared<bool>(true))
{
    auto* driver = dynamic_cast<store::CipherDriver*>(db.driver());
    sqlite3* connection = driver ? driver->connection() : nullptr;
    // The connection owns its copy of the state from here on, and releases it when the function
    // is replaced or the connection closes (also when registering fails).
    auto state = std::make_unique<std::shared_ptr<bool>>(capturing);
    if (connection == nullptr
            || sqlite3_create_function_v2(connection, "sync_capturing", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS,
                       state.release(), capturingFunction, nullptr, nullptr, releaseState)
                    != SQLITE_OK) {
        throw std::runtime_error("资料库无法打开，请重试");
    }
}

SyncCaptureSwitch::Pause::Pause(const SyncCaptureSwitch& owner) : capturing(owner.capturing), before(*capturing)
{
    *capturing = false;
}

SyncCaptureSwitch::Pause::~Pause()
{
    *capturing = before;
}

} // namespace tracking
