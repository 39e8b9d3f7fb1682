/*
 * Looks names up in one static table and wraps the index, so -1 gives 11 and 12 gives 0.
 */
#include "calendar/EarthBranch.h"

#include "calendar/StemBranchNames.h"

namespace calendar {

const std::vector<std::string>& EarthBranch::nameTable()
{
    static const std::vector<std::string> table(branchNames.begin(), branchNames.end());
    return table;
}

EarthBranch::EarthBranch(int index) : LoopCulture(nameTable())
{
    index_ = indexOf(index);
}

} // namespace calendar
