/*
 * Puts the scheduler's clock on Qt: the time is counted from the making of the clock object, and
 * each timer wraps a QTimer, so its callback runs from the event loop of the thread that made it.
 */
#include "sync/control/SchedulerClock.h"

#include <QElapsedTimer>
#include <QTimer>

namespace synccontrol {
namespace {

class QtTimer : public SchedulerClock::Timer {
public:
    QtTimer(std::function<void()> fired, bool repeating)
    {
        timer.setSingleShot(!repeating);
        // With the timer as the connection's context, the callback is disconnected when the
        // QtTimer is destroyed.
        QObject::connect(&timer, &QTimer::timeout, &timer, std::move(fired));
    }

    void start(int ms) override { timer.start(ms); }
    void stop() override { timer.stop(); }
    bool isActive() const override { return timer.isActive(); }
    int interval() const override { return timer.interval(); }

private:
    QTimer timer;
};

class SystemClock : public SchedulerClock {
public:
    SystemClock() { clock.start(); }

    std::int64_t now() const override { return clock.elapsed(); }

    std::unique_ptr<Timer> timer(std::function<void()> fired, bool repeating) override
    {
        return std::make_unique<QtTimer>(std::move(fired), repeating);
    }

private:
    QElapsedTimer clock;
};

} // namespace

std::shared_ptr<SchedulerClock> systemSchedulerClock()
{
    return std::make_shared<SystemClock>();
}

} // namespace synccontrol
