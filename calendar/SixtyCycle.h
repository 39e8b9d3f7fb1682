#pragma once

#include "calendar/EarthBranch.h"
#include "calendar/HeavenStem.h"
#include "calendar/LoopCulture.h"

namespace calendar {

// One of the sixty stem-branch pairs, 甲子 (0) to 癸亥 (59).
class SixtyCycle : public LoopCulture {
public:
    explicit SixtyCycle(int index);
    // Throws std::invalid_argument "illegal name: ..." for a name outside the cycle.
    explicit SixtyCycle(const std::string& name);

    static SixtyCycle fromIndex(int index) { return SixtyCycle(index); }
    static SixtyCycle fromName(const std::string& name) { return SixtyCycle(name); }
    static const std::vector<std::string>& nameTable();

    HeavenStem heavenStem() const { return HeavenStem(index_ % 10); }
    EarthBranch earthBranch() const { return EarthBranch(index_ % 12); }
    SixtyCycle next(int n) const { return SixtyCycle(index_ + n); }
};

} // namespace calendar
