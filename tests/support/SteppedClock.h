#pragma once

// A clock for the sync scheduler that moves only when the test steps it or
// moves it on by a given time, and a wait that steps it: the scheduler's delays
// (a retry's back-off, a quick start, the network check) pass at once when
// nothing else is left to do, or exactly when the test says, so a test never
// waits out a delay on the wall clock, and the order in which they pass is
// always the same.
#include "support/Patience.h"
#include "sync/control/SchedulerClock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace syncrig {

class SteppedClock : public synccontrol::SchedulerClock {
public:
    std::int64_t now() const override { return time; }

    std::unique_ptr<Timer> timer(std::function<void()> fired, bool repeating) override
    {
        auto made = std::make_unique<SteppedTimer>(*this, std::move(fired), repeating);
        timers.push_back(made.get());
        return made;
    }

    // Fires the active timer that falls due first (the one started first among equals), with the
    // time moved on to it; false when no timer is active.
    bool fireNext()
    {
        SteppedTimer* first = firstDue(std::numeric_limits<std::int64_t>::max());
        if (first == nullptr) {
            return false;
        }
        fire(*first);
        return true;
    }

    // Moves the time on by ms, firing each timer when it falls due, in the order they fall due,
    // with the queued calls of each firing delivered before the next.
    void advance(std::int64_t ms)
    {
        const std::int64_t end = time + ms;
        settle();
        for (SteppedTimer* next = firstDue(end); next != nullptr; next = firstDue(end)) {
            fire(*next);
            settle();
        }
        time = end;
    }

private:
    class SteppedTimer : public Timer {
    public:
        SteppedTimer(SteppedClock& clock, std::function<void()> fired, bool repeating)
            : clock(clock), fired(std::move(fired)), repeating(repeating)
        {
        }
        ~SteppedTimer() override { std::erase(clock.timers, this); }

        void start(int ms) override
        {
            active = true;
            length = ms;
            due = clock.time + ms;
            order = ++clock.starts;
        }
        void stop() override { active = false; }
        bool isActive() const override { return active; }
        int interval() const override { return length; }

        void fire()
        {
            if (repeating) {
                start(std::max(length, 1));
            } else {
                active = false;
            }
            fired();
        }

        SteppedClock& clock;
        std::function<void()> fired;
        bool repeating;
        bool active = false;
        int length = 0;
        std::int64_t due = 0;
        std::int64_t order = 0;
    };

    // The active timer that falls due first by end (the one started first among equals).
    SteppedTimer* firstDue(std::int64_t end) const
    {
        SteppedTimer* first = nullptr;
        for (SteppedTimer* timer : timers) {
            if (timer->active && timer->due <= end
                    && (first == nullptr || std::pair(timer->due, timer->order) < std::pair(first->due, first->order))) {
                first = timer;
            }
        }
        return first;
    }

    void fire(SteppedTimer& timer)
    {
        time = std::max(time, timer.due);
        timer.fire();
    }

    // The scheduler answers on the next turn of the event loop (a queued call); a few rounds
    // deliver the calls that those calls queue in turn.
    static void settle()
    {
        for (int round = 0; round < 8; ++round) {
            QCoreApplication::sendPostedEvents();
        }
    }

    std::int64_t time = 0;
    std::int64_t starts = 0;
    std::vector<SteppedTimer*> timers;
};

// Counts the events the program's thread delivers: a turn of the event loop that delivered none
// had nothing left to do.
class DeliveredEvents : public QObject {
public:
    DeliveredEvents() { QCoreApplication::instance()->installEventFilter(this); }
    ~DeliveredEvents() override { QCoreApplication::instance()->removeEventFilter(this); }
    DeliveredEvents(const DeliveredEvents&) = delete;
    DeliveredEvents& operator=(const DeliveredEvents&) = delete;

    std::uint64_t count = 0;

protected:
    bool eventFilter(QObject*, QEvent*) override
    {
        ++count;
        return false;
    }
};

// Runs the event loop until reached() holds, and steps clock whenever no event is left to deliver
// and nothing is working (working(): a run is under way, which may wait on a real timer of its
// own). False when reached() can no longer come: nothing left to deliver, nothing working and no
// timer of the clock active, or a day of the clock's time gone by (a run that never ends), or a
// working run stuck for the whole patience.
inline bool stepUntil(const std::function<bool()>& reached, SteppedClock& clock, const std::function<bool()>& working)
{
    constexpr std::int64_t dayMs = 24LL * 3600 * 1000;
    const std::int64_t limit = clock.now() + dayMs;
    DeliveredEvents delivered;
    while (!reached()) {
        const std::uint64_t before = delivered.count;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (reached()) {
            return true;
        }
        if (delivered.count != before) {
            continue;
        }
        if (working()) {
            bool expired = false;
            QTimer patience;
            patience.setSingleShot(true);
            QObject::connect(&patience, &QTimer::timeout, &patience, [&expired] { expired = true; });
            patience.start(workPatienceMs);
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (expired) {
                return false;
            }
        } else if (clock.now() > limit || !clock.fireNext()) {
            return false;
        }
    }
    return true;
}

} // namespace syncrig
