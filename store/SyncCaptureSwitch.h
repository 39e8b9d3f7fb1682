#pragma once

#include <memory>

class QSqlDatabase;

// The switch the record outbox's capture triggers read, as sync_capturing() on the workspace
// connection. Work whose captured changes are dropped anyway (the sync session's own writes)
// turns it off, so that the triggers do not copy each row written, a case's whole chart twice.
namespace tracking {

class SyncCaptureSwitch {
public:
    // Registers sync_capturing() on the connection, which keeps the switch's state for as long as
    // it holds the function.
    explicit SyncCaptureSwitch(QSqlDatabase& db);

    // Off while it lives; then back as it was.
    class Pause {
    public:
        explicit Pause(const SyncCaptureSwitch& owner);
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

    private:
        std::shared_ptr<bool> capturing;
        bool before;
    };

private:
    std::shared_ptr<bool> capturing;
};

} // namespace tracking
