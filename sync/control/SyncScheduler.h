#pragma once

#include "sync/control/SchedulerClock.h"
#include "sync/session/SyncTransport.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace synccontrol {

using session::AccountReply;

// Every delay of the scheduler, in milliseconds.
struct SyncSchedulerConfig {
    std::int32_t quickStartMs = 750;
    std::int32_t networkCheckMs = 15000;
    std::int32_t periodicMs = 300000;
    std::int32_t retryBaseMs = 5000;
    std::int32_t retryCapMs = 300000;
    std::int32_t editDelayMs = 5000;
    std::int32_t editDelayCapMs = 30000;

    bool isValid() const;
};

// Decides when a sync run starts. It knows nothing of sync: its owner gives
// it a launch function (starts one run, reports the result once), a probe
// (is the service host reachable?) and a canRun test (may an automatic run
// start that nobody asked for?). Local changes, text edits, remote notices,
// the periodic timer, the user's requests, the network coming back and
// retryable failures become at most one run at a time, with debouncing,
// jitter and a jittered exponential back-off.
class SyncScheduler : public QObject {
public:
    using Done = std::function<void(const AccountReply&)>;
    using Launch = std::function<void(Done)>;
    using Answer = std::function<void(bool)>;
    using Probe = std::function<void(Answer)>;
    using CanRun = std::function<bool()>;
    using Random = std::function<double()>;

    SyncScheduler(Launch launch, Probe probe, CanRun canRun, QObject* parent = nullptr);
    SyncScheduler(Launch launch, Probe probe, CanRun canRun, SyncSchedulerConfig config, Random random,
            std::shared_ptr<SchedulerClock> clock, QObject* parent = nullptr);
    ~SyncScheduler() override;

    SyncScheduler(const SyncScheduler&) = delete;
    SyncScheduler& operator=(const SyncScheduler&) = delete;

    // Called with every settled result; the owner assigns it.
    std::function<void(const AccountReply&)> onSettled;

    void setEnabled(bool automatic, bool startSoon);
    void disable();
    void runNow(Done done);
    void nudge();
    void localChange();
    void textEdited();
    void setStreamHealthy(bool healthy);
    void shutdown();

    bool isRunning() const { return running; }
    bool isShutDown() const { return shutDown; }
    // Whether a retry waits for its back-off.
    bool isBackingOff() const { return retryTimer->isActive(); }
    // The delays the next run was last given: its start, or its retry after a failure.
    int startDelayMs() const { return startTimer->interval(); }
    int retryDelayMs() const { return retryTimer->interval(); }

    static bool isRetryable(const AccountReply& result);
    // A value in [0, 1) from the system's random source: the jitter the program's delays take.
    static double systemRandom();
    // The back-off after a retryable failure, with failuresBefore failures
    // in a row before this one and the random value x (clamped to [0, 1]).
    static std::int64_t backoffDelay(const SyncSchedulerConfig& config, std::int32_t failuresBefore, double x);

private:
    struct Capture {
        bool manual = false;
        bool explicitRun = false;
        std::int64_t covered = 0;
        std::int64_t sequence = 0;
        std::shared_ptr<bool> answered;
    };

    void launch();
    void probeNetwork(Answer answer);
    void detectNetworkRecovery();
    void finishRun(const AccountReply& result, const Capture& capture);
    void answerWaiters(std::int64_t number, const AccountReply& result);
    void coalesce();
    void editSettled();
    void periodicFired();
    Done completion(const Capture& capture);
    int periodicInterval() const;
    int periodicRemaining() const;
    bool idle() const { return !running && !retryTimer->isActive(); }
    void stopTimers();

    Launch launchRun;
    Probe probe;
    CanRun canRun;
    SyncSchedulerConfig config;
    Random random;

    std::shared_ptr<SchedulerClock> clock;
    std::unique_ptr<SchedulerClock::Timer> startTimer;
    std::unique_ptr<SchedulerClock::Timer> networkTimer;
    std::unique_ptr<SchedulerClock::Timer> periodicTimer;
    std::unique_ptr<SchedulerClock::Timer> retryTimer;
    std::unique_ptr<SchedulerClock::Timer> editTimer;
    std::unique_ptr<SchedulerClock::Timer> editCapTimer;
    std::optional<std::int64_t> launchedAt;

    bool enabled = false;
    bool automatic = true;
    bool shutDown = false;
    bool running = false;
    bool probing = false;
    bool pending = false;
    bool manualRequested = false;
    bool explicitRequested = false;
    bool editPending = false;
    bool jitteredStart = false;
    bool streamHealthy = false;
    std::int32_t failures = 0;
    std::int64_t requestCounter = 0;
    std::int64_t coveredRequest = 0;
    std::int64_t runSequence = 0;
    std::int64_t probeSequence = 0;
    bool lastProbeOk = false;
    bool lastProbeValid = false;
    std::vector<Answer> probeWaiters;
    std::vector<std::pair<std::int64_t, Done>> runWaiters;
};

} // namespace synccontrol
