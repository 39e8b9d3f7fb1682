#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace synccontrol {

// The time the sync scheduler reads and the timers it sets. The program runs on the system's
// steady clock and Qt's timers; a clock of one's own decides when every delay has passed.
class SchedulerClock {
public:
    class Timer {
    public:
        virtual ~Timer() = default;
        // Starts (or starts anew) the count of ms milliseconds.
        virtual void start(int ms) = 0;
        virtual void stop() = 0;
        virtual bool isActive() const = 0;
        // The milliseconds of the last start.
        virtual int interval() const = 0;
    };

    virtual ~SchedulerClock() = default;
    // Milliseconds on a count that never goes back.
    virtual std::int64_t now() const = 0;
    // A timer that calls fired once after each start, or every interval while repeating.
    virtual std::unique_ptr<Timer> timer(std::function<void()> fired, bool repeating) = 0;
};

std::shared_ptr<SchedulerClock> systemSchedulerClock();

} // namespace synccontrol
