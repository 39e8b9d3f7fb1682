#pragma once

#include <array>
#include <string_view>

// The names of the ten heavenly stems and the twelve earthly branches, in
// cycle order (甲 = 0, 子 = 0). The calendar and the chart engine read them
// from here alone.
namespace calendar {

inline constexpr std::array<std::string_view, 10> stemNames{"甲", "乙", "丙", "丁", "戊",
                                                            "己", "庚", "辛", "壬", "癸"};
inline constexpr std::array<std::string_view, 12> branchNames{"子", "丑", "寅", "卯", "辰", "巳",
                                                              "午", "未", "申", "酉", "戌", "亥"};

} // namespace calendar
