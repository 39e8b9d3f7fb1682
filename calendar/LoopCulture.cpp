/*
 * Supplies the two index lookups, by wrapped number and by exact name.
 */
#include "calendar/LoopCulture.h"

#include <stdexcept>

namespace calendar {

int LoopCulture::indexOf(int i) const
{
    const int n = size();
    // The remainder takes the sign of i, so -1 with ten names gives -1 and then 9.
    const int r = i % n;
    return r < 0 ? r + n : r;
}

int LoopCulture::indexOf(const std::string& name) const
{
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].size() == name.size() && names[i] == name)
            return static_cast<int>(i);
    }
    throw std::invalid_argument("illegal name: " + name);
}

} // namespace calendar
