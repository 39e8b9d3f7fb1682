#pragma once

#include "calendar/Culture.h"

#include <string>
#include <vector>

namespace calendar {

// A value that is one entry of a fixed, ordered list of names; arithmetic wraps around the list.
class LoopCulture : public AbstractCulture {
public:
    std::string name() const override { return names[static_cast<std::size_t>(index_)]; }

    int index() const { return index_; }
    int size() const { return static_cast<int>(names.size()); }

    // i modulo the size, never negative.
    int indexOf(int i) const;
    // The first position holding exactly this name; throws std::invalid_argument "illegal name: ...".
    int indexOf(const std::string& name) const;

protected:
    explicit LoopCulture(const std::vector<std::string>& table) : names(table) {}

    std::vector<std::string> names;
    int index_ = 0;
};

} // namespace calendar
