/*
 * Looks names up in one static table and wraps the index, so -1 gives 9 and 10 gives 0.
 */
#include "calendar/HeavenStem.h"

#include "calendar/StemBranchNames.h"

namespace calendar {

const std::vector<std::string>& HeavenStem::nameTable()
{
    static const std::vector<std::string> table(stemNames.begin(), stemNames.end());
    return table;
}

HeavenStem::HeavenStem(int index) : LoopCulture(nameTable())
{
    index_ = indexOf(index);
}

} // namespace calendar
