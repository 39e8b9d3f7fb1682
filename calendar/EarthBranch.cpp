#include "calendar/EarthBranch.h"

namespace calendar {

const std::vector<std::string>& EarthBranch::nameTable()
{
    static const std::vector<std::string> table{"子", "丑", "寅", "卯", "辰", "巳",
                                                "午", "未", "申", "酉", "戌", "亥"};
    return table;
}

EarthBranch::EarthBranch(int index) : LoopCulture(nameTable())
{
    index_ = indexOf(index);
}

} // namespace calendar
