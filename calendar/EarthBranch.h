#pragma once

#include "calendar/LoopCulture.h"

namespace calendar {

// One of the twelve earthly branches, 子 (0) to 亥 (11).
class EarthBranch : public LoopCulture {
public:
    explicit EarthBranch(int index);

    static EarthBranch fromIndex(int index) { return EarthBranch(index); }
    static const std::vector<std::string>& nameTable();
};

} // namespace calendar
