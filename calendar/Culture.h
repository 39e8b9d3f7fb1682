#pragma once

#include <string>

namespace calendar {

// Every calendar value can name itself; the full text may say more than the name.
class Culture {
public:
    virtual ~Culture() = default;
    virtual std::string name() const = 0;
    virtual std::string text() const = 0;
};

class AbstractCulture : public Culture {
public:
    std::string text() const override { return name(); }

    // Values are equal when their full texts are byte-equal, whatever their classes.
    bool equals(const Culture& other) const { return text() == other.text(); }
};

} // namespace calendar
