#include "calendar/SixtyCycle.h"

namespace calendar {

const std::vector<std::string>& SixtyCycle::nameTable()
{
    // Built from the stem and branch tables on first use, so no static-initialisation order matters.
    static const std::vector<std::string> table = [] {
        std::vector<std::string> names;
        names.reserve(60);
        const auto& stems = HeavenStem::nameTable();
        const auto& branches = EarthBranch::nameTable();
        for (std::size_t i = 0; i < 60; ++i)
            names.push_back(stems[i % 10] + branches[i % 12]);
        return names;
    }();
    return table;
}

SixtyCycle::SixtyCycle(int index) : LoopCulture(nameTable())
{
    index_ = indexOf(index);
}

SixtyCycle::SixtyCycle(const std::string& name) : LoopCulture(nameTable())
{
    index_ = indexOf(name);
}

} // namespace calendar
