/*
 * Turns requests for a sync into runs, one at a time. The entry points only set flags and start
 * timers; launch() is the one place a run begins, and it takes the flags with it into a Capture,
 * so that what arrives during the run asks for a following one. A run first probes the network,
 * then calls the owner's function, and its answer comes back through completion() to finishRun(),
 * which retries, starts the next run or rests. Everything shares these flags without a lock, so
 * the calls belong on the object's own thread.
 */
#include "sync/control/SyncScheduler.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace synccontrol {
namespace {

AccountReply codeOnly(const char* code)
{
    return AccountReply{{}, QString::fromLatin1(code), {}, 0};
}

double clampedUnit(double x)
{
    return std::clamp(x, 0.0, 1.0);
}

} // namespace

// The quick start alone may be 0. Each cap must reach its base, or the first retry or edit delay
// would already exceed it.
bool SyncSchedulerConfig::isValid() const
{
    return quickStartMs >= 0 && networkCheckMs > 0 && periodicMs > 0 && retryBaseMs > 0 && retryCapMs >= retryBaseMs
            && editDelayMs > 0 && editDelayCapMs >= editDelayMs;
}

SyncScheduler::SyncScheduler(Launch launch, Probe probe, CanRun canRun, QObject* parent)
    : SyncScheduler(std::move(launch), std::move(probe), std::move(canRun), SyncSchedulerConfig{}, systemRandom,
              systemSchedulerClock(), parent)
{
}

SyncScheduler::SyncScheduler(Launch launch, Probe probe, CanRun canRun, SyncSchedulerConfig config, Random random,
        std::shared_ptr<SchedulerClock> clock, QObject* parent)
    : QObject(parent), launchRun(std::move(launch)), probe(std::move(probe)), canRun(std::move(canRun)),
      config(config), random(std::move(random)), clock(std::move(clock))
{
    // The parameters of the same name were moved from above, so the members are tested through
    // this->; config was only copied.
    if (!launchRun || !this->probe || !this->canRun || !this->random || !this->clock || !config.isValid()) {
        throw std::invalid_argument("Invalid sync scheduler configuration");
    }
    startTimer = this->clock->timer([this] { this->launch(); }, false);
    retryTimer = this->clock->timer([this] { this->launch(); }, false);
    networkTimer = this->clock->timer([this] { detectNetworkRecovery(); }, true);
    periodicTimer = this->clock->timer([this] { periodicFired(); }, false);
    editTimer = this->clock->timer([this] { editSettled(); }, false);
    editCapTimer = this->clock->timer([this] { editSettled(); }, false);
}

SyncScheduler::~SyncScheduler()
{
    shutdown();
}

double SyncScheduler::systemRandom()
{
    const quint64 bits = QRandomGenerator::system()->generate64();
    // Dropping 11 of 64 bits leaves the 53 a double holds exactly, so the largest result is 1 -
    // 2^-53 and never rounds up to 1.
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

bool SyncScheduler::isRetryable(const AccountReply& result)
{
    // These codes are worth another try whatever the status; any other code depends on the status
    // below.
    static const char* const codes[] = {
        "NETWORK_TIMEOUT", "NETWORK_UNAVAILABLE", "SYNC_GROUP_CASES_PENDING", "SYNC_GROUP_LOCAL_EDIT_PENDING",
        "SYNC_DISK_FULL"};
    for (const char* code : codes) {
        if (result.code == QLatin1String(code)) {
            return true;
        }
    }
    return result.status == 408 || result.status == 429 || result.status >= 500;
}

// Doubles the base for each earlier failure and adds up to a quarter; once the doubled value
// reaches the cap, the delay lies between three quarters of the cap and the cap. With the
// defaults, no earlier failure gives 5000 to 6250 ms, five give 160000 to 200000, and six (320000,
// over the cap) give 225000 to 300000.
std::int64_t SyncScheduler::backoffDelay(const SyncSchedulerConfig& config, std::int32_t failuresBefore, double x)
{
    // The limit of 10 keeps the shift within 64 bits however long the failures go on.
    const std::int32_t n = std::clamp(failuresBefore, 0, 10);
    const std::int64_t grown = static_cast<std::int64_t>(config.retryBaseMs) << n;
    const double cap = config.retryCapMs;
    const double f = 0.25 * clampedUnit(x);
    const double delay = static_cast<double>(grown) < cap ? std::min(cap, (1.0 + f) * static_cast<double>(grown))
                                                          : (0.75 + f) * cap;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(delay));
}

int SyncScheduler::periodicInterval() const
{
    return streamHealthy ? config.periodicMs * 3 : config.periodicMs;
}

// Time left until a periodic run is due, counted from the last launch; 0 means due now, which
// includes never having launched. A launch 100 s ago leaves 200000 ms of the default 300000.
int SyncScheduler::periodicRemaining() const
{
    if (!launchedAt) {
        return 0;
    }
    return static_cast<int>(std::max<std::int64_t>(0, periodicInterval() - (clock->now() - *launchedAt)));
}

void SyncScheduler::stopTimers()
{
    for (SchedulerClock::Timer* timer : {startTimer.get(), networkTimer.get(), periodicTimer.get(), retryTimer.get(),
                 editTimer.get(), editCapTimer.get()}) {
        timer->stop();
    }
}

void SyncScheduler::launch()
{
    // A manual request passes while disabled and outside automatic mode, but a waiting retry holds
    // back even that one.
    if (shutDown || running || !pending || retryTimer->isActive() || !(enabled || manualRequested)
            || !(automatic || manualRequested)) {
        return;
    }
    startTimer->stop();
    // Set before the checks and the probe, so that a trigger arriving meanwhile only leaves its
    // flag.
    running = true;
    // Edits made up to now go with this run; later ones start the edit timers afresh.
    editTimer->stop();
    editCapTimer->stop();
    editPending = false;
    launchedAt = clock->now();
    if (enabled && automatic) {
        periodicTimer->start(periodicInterval());
    }
    // covered is the highest request number this run answers. A runNow() during the run gets a
    // higher one and waits for the next run.
    Capture capture{manualRequested, explicitRequested, coveredRequest, 0, std::make_shared<bool>(false)};
    manualRequested = false;
    explicitRequested = false;
    pending = false;
    coveredRequest = 0;
    capture.sequence = ++runSequence;

    const Done done = completion(capture);
    // Only a run nobody asked for needs the owner's consent. The refusal takes the normal way
    // through done, which clears running again.
    if (!capture.manual && !capture.explicitRun && !canRun()) {
        done(codeOnly("SYNC_SUPERSEDED"));
        return;
    }
    const QPointer<SyncScheduler> self(this);
    probeNetwork([self, capture, done](bool ok) {
        if (!self || self->shutDown) {
            return;
        }
        // disable() may have come during the probe; a run the user asked for goes on regardless.
        if (!self->enabled && !capture.manual) {
            done(codeOnly("SYNC_SUPERSEDED"));
        } else if (!ok) {
            done(codeOnly("NETWORK_UNAVAILABLE"));
        } else {
            try {
                self->launchRun(done);
            } catch (const std::exception&) {
                // A launch that throws counts as a retryable failure. Had it already answered,
                // this second answer is ignored.
                done(codeOnly("NETWORK_UNAVAILABLE"));
            }
        }
    });
}

// Lets only the first answer of the current run through. The copies of the callback share the
// answered flag, and finishRun() is put off to the event loop, so an owner answering at once does
// not re-enter launch().
SyncScheduler::Done SyncScheduler::completion(const Capture& capture)
{
    const QPointer<SyncScheduler> self(this);
    return [self, capture](const AccountReply& result) {
        if (!self || self->shutDown || self->runSequence != capture.sequence || *capture.answered) {
            return;
        }
        *capture.answered = true;
        QTimer::singleShot(0, self.data(), [self, capture, result] {
            if (self && !self->shutDown && self->runSequence == capture.sequence) {
                self->finishRun(result, capture);
            }
        });
    };
}

void SyncScheduler::finishRun(const AccountReply& result, const Capture& capture)
{
    running = false;
    if (capture.manual) {
        answerWaiters(capture.covered, result);
    }
    const bool authentication = result.code == QLatin1String("AUTHENTICATION_REQUIRED");
    // A missing sign-in is never retried, even when its status alone would allow it.
    if (isRetryable(result) && !authentication) {
        pending = true;
        // The retry keeps the rights of the failed run, so a manual one may still start outside
        // automatic mode. Its waiters were answered above and are not called again.
        manualRequested = manualRequested || capture.manual;
        explicitRequested = explicitRequested || capture.explicitRun;
        // While disabled no timer starts, but pending stays set and setEnabled() takes the work
        // up.
        if (!shutDown && enabled && !retryTimer->isActive()) {
            const std::int64_t delay = backoffDelay(config, failures, random());
            failures += 1;
            retryTimer->start(static_cast<int>(delay));
        }
    } else if (manualRequested) {
        // A request made during the run starts at once, even after a refusal.
        failures = 0;
        launch();
    } else if (enabled) {
        failures = 0;
        // Work left pending here would be launched and refused again without end, so it is dropped
        // until a new trigger.
        if (authentication || result.code == QLatin1String("SYNC_SUPERSEDED")) {
            explicitRequested = false;
            pending = false;
        } else {
            // Does nothing unless a trigger set pending during the run.
            launch();
        }
    }
    // The next run may have begun above, so isRunning() can already be true here. The waiters
    // queued above hear the result after this call.
    if (onSettled) {
        onSettled(result);
    }
}

// Answers the requests numbered up to number. With 1 and 2 made before the launch and 3 during it,
// number is 2 and 3 stays. The calls are queued, so a callback may use runNow() without touching
// the lists being sorted.
void SyncScheduler::answerWaiters(std::int64_t number, const AccountReply& result)
{
    std::vector<std::pair<std::int64_t, Done>> kept;
    std::vector<Done> answered;
    for (auto& waiter : runWaiters) {
        if (waiter.first <= number) {
            answered.push_back(std::move(waiter.second));
        } else {
            kept.push_back(std::move(waiter));
        }
    }
    runWaiters = std::move(kept);
    for (Done& done : answered) {
        QTimer::singleShot(0, this, [done = std::move(done), result] { done(result); });
    }
}

void SyncScheduler::runNow(Done done)
{
    if (shutDown) {
        if (done) {
            done(codeOnly("SYNC_SUPERSEDED"));
        }
        return;
    }
    coveredRequest = ++requestCounter;
    if (done) {
        runWaiters.emplace_back(coveredRequest, std::move(done));
    }
    pending = true;
    manualRequested = true;
    explicitRequested = true;
    // Otherwise the flags wait for finishRun() or for the retry timer.
    if (idle()) {
        startTimer->stop();
        launch();
    }
}

void SyncScheduler::nudge()
{
    // The run that follows the edits will do; it only becomes one that needs no consent from
    // canRun.
    if (editPending) {
        explicitRequested = true;
        return;
    }
    if (shutDown || !automatic) {
        return;
    }
    explicitRequested = true;
    pending = true;
    // A jittered start already waiting is not put off, while the slower one of localChange() is
    // replaced.
    if (!enabled || !idle() || (startTimer->isActive() && jitteredStart)) {
        return;
    }
    jitteredStart = true;
    // With the defaults d is 150, so the start comes after 150 to 300 ms; a random value of 0.5
    // gives 225.
    const int d = std::min(config.quickStartMs, 150);
    startTimer->start(d + static_cast<int>(clampedUnit(random()) * d));
}

void SyncScheduler::localChange()
{
    if (shutDown || !automatic) {
        return;
    }
    pending = true;
    if (!enabled || !idle() || (startTimer->isActive() && jitteredStart)) {
        return;
    }
    jitteredStart = false;
    // Each further change restarts the delay, so the run follows the last change of a burst.
    startTimer->start(config.quickStartMs);
}

void SyncScheduler::textEdited()
{
    if (shutDown || !automatic) {
        return;
    }
    // Kept apart from pending, so a run does not count the text as waiting work until the typing
    // settles.
    editPending = true;
    if (enabled) {
        coalesce();
    }
}

void SyncScheduler::coalesce()
{
    editTimer->start(config.editDelayMs);
    // The cap is not restarted by further edits: with the defaults, typing without a 5 s pause
    // still leads to a run after 30 s.
    if (!editCapTimer->isActive()) {
        editCapTimer->start(config.editDelayCapMs);
    }
}

void SyncScheduler::editSettled()
{
    editTimer->stop();
    editCapTimer->stop();
    editPending = false;
    if (shutDown || !automatic) {
        return;
    }
    pending = true;
    if (enabled && idle()) {
        startTimer->stop();
        launch();
    }
}

void SyncScheduler::periodicFired()
{
    // Restarted first, because the launch below may not happen while a run or a retry is under
    // way.
    periodicTimer->start(periodicInterval());
    if (shutDown || !automatic) {
        return;
    }
    pending = true;
    if (enabled && idle()) {
        startTimer->stop();
        launch();
    }
}

void SyncScheduler::setEnabled(bool automaticMode, bool startSoon)
{
    if (shutDown) {
        return;
    }
    enabled = true;
    automatic = automaticMode;
    if (!networkTimer->isActive()) {
        networkTimer->start(config.networkCheckMs);
    }
    const int remaining = periodicRemaining();
    if (automatic) {
        if (!periodicTimer->isActive()) {
            // Keeps what is left of the interval, so switching off and on does not postpone the
            // periodic run.
            periodicTimer->start(remaining > 0 ? remaining : periodicInterval());
        }
    } else {
        periodicTimer->stop();
        editTimer->stop();
        editCapTimer->stop();
        editPending = false;
        // Leaving automatic mode drops the automatic work, but not a run the user still waits for.
        if (!manualRequested) {
            startTimer->stop();
            retryTimer->stop();
            pending = false;
            explicitRequested = false;
        }
    }
    if (startSoon && automatic && remaining == 0) {
        explicitRequested = true;
        pending = true;
        if (enabled && idle()) {
            startTimer->stop();
            launch();
        }
    } else if (pending && idle()) {
        jitteredStart = false;
        startTimer->start(config.quickStartMs);
    }
    if (editPending && automatic) {
        coalesce();
    }
}

// Stops the timers and keeps the flags, so that setEnabled() can resume what was waiting. A run
// already handed to the owner goes on.
void SyncScheduler::disable()
{
    enabled = false;
    stopTimers();
}

void SyncScheduler::setStreamHealthy(bool healthy)
{
    if (healthy == streamHealthy || shutDown) {
        return;
    }
    streamHealthy = healthy;
    if (enabled && automatic) {
        // Measured from the last launch: if the stream fails 8 minutes after it, the 5 minute
        // interval has passed and the delay is 0.
        periodicTimer->start(launchedAt ? periodicRemaining() : periodicInterval());
    }
}

// Callers arriving while a probe is out share its answer. The sequence number shuts out a late or
// repeated answer.
void SyncScheduler::probeNetwork(Answer answer)
{
    probeWaiters.push_back(std::move(answer));
    if (probing) {
        return;
    }
    probing = true;
    const std::int64_t sequence = ++probeSequence;
    const QPointer<SyncScheduler> self(this);
    const auto answered = [self, sequence](bool ok) {
        if (!self || self->shutDown || !self->probing || self->probeSequence != sequence) {
            return;
        }
        self->probing = false;
        self->lastProbeOk = ok;
        self->lastProbeValid = true;
        // Taken out first, since a waiter may ask for another probe, or end or delete the
        // scheduler.
        const std::vector<Answer> waiters = std::move(self->probeWaiters);
        self->probeWaiters.clear();
        for (const Answer& waiter : waiters) {
            waiter(ok);
            if (!self || self->shutDown) {
                break;
            }
        }
    };
    try {
        probe(answered);
    } catch (const std::exception&) {
        answered(false);
    }
}

void SyncScheduler::detectNetworkRecovery()
{
    if (shutDown || !enabled) {
        return;
    }
    if (!canRun() && !manualRequested) {
        return;
    }
    // Copied before the probe, which overwrites both. Only a change from a known failure to
    // success counts as recovery, so the first probe never does.
    const bool rememberedOk = lastProbeOk;
    const bool rememberedValid = lastProbeValid;
    const QPointer<SyncScheduler> self(this);
    probeNetwork([self, rememberedOk, rememberedValid](bool ok) {
        if (!self || !ok || !self->enabled || !rememberedValid || rememberedOk) {
            return;
        }
        self->failures = 0;
        // A retry still waiting would make launch() return.
        self->retryTimer->stop();
        if (!self->automatic && !self->manualRequested) {
            return;
        }
        self->explicitRequested = true;
        self->pending = true;
        if ((self->enabled || self->manualRequested) && !self->running) {
            self->startTimer->stop();
            self->launch();
        }
    });
}

void SyncScheduler::shutdown()
{
    if (shutDown) {
        return;
    }
    // Set first, so that late answers of the run or the probe are ignored from here on.
    shutDown = true;
    enabled = false;
    stopTimers();
    manualRequested = false;
    explicitRequested = false;
    pending = false;
    running = false;
    probeWaiters.clear();
    // No request has a number above the counter, so every waiter is answered.
    answerWaiters(requestCounter, codeOnly("SYNC_SUPERSEDED"));
}

} // namespace synccontrol
