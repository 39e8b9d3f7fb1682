#pragma once

#include <string>

namespace engine {

// One pillar or line: stem index 0..9 and branch index 0..11 (of equal parity when valid).
struct GanZhi {
    int stem = 0;
    int branch = 0;
};

// The four pillars of a chart; the two void-branch texts are left empty by the engine.
struct BaZi {
    GanZhi year;
    GanZhi month;
    GanZhi day;
    GanZhi hour;
    std::string voidBranch1;
    std::string voidBranch2;
};

} // namespace engine
