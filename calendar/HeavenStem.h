#pragma once

#include "calendar/LoopCulture.h"

namespace calendar {

// One of the ten heavenly stems, 甲 (0) to 癸 (9).
class HeavenStem : public LoopCulture {
public:
    explicit HeavenStem(int index);

    static HeavenStem fromIndex(int index) { return HeavenStem(index); }
    static const std::vector<std::string>& nameTable();
};

} // namespace calendar
