#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace calendar {

// Remembers the latest results of a pure function of one double, per thread.
// Term and new-moon instants are asked for again and again with the same
// targets (every casting in a year lands on the same two dozen terms), and
// each one costs a full run of the longitude series. Keys are compared bit
// for bit, so a remembered result is exactly what the function would return.
template <std::size_t Slots>
class RecentResults {
public:
    template <typename Compute>
    double get(double key, Compute compute)
    {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(key);
        Slot& slot = slots_[(bits ^ (bits >> 29) ^ (bits >> 47)) % Slots];
        if (!slot.used || slot.key != bits) {
            slot.value = compute(key);
            slot.key = bits;
            slot.used = true;
        }
        return slot.value;
    }

private:
    struct Slot {
        std::uint64_t key = 0;
        double value = 0;
        bool used = false;
    };
    std::array<Slot, Slots> slots_{};
};

} // namespace calendar
