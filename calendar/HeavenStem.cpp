#include "calendar/HeavenStem.h"

namespace calendar {

const std::vector<std::string>& HeavenStem::nameTable()
{
    static const std::vector<std::string> table{"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸"};
    return table;
}

HeavenStem::HeavenStem(int index) : LoopCulture(nameTable())
{
    index_ = indexOf(index);
}

} // namespace calendar
