#pragma once

#include <QAccessible>

// The role of reading entries that a screen reader should read by their text
// alone, without saying what kind of thing they are. The desktop's
// accessibility bus reports an object without a role as invalid, and readers
// pass over invalid objects; a label is read by its text with no role word,
// which is what a role-less entry means to the reader.
inline constexpr QAccessible::Role silentReadingRole = QAccessible::StaticText;
