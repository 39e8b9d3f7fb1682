#pragma once

#include <QString>

// Stem and branch orders and sexagenary names shared by the eight-characters code.
namespace engine {

// The one message every eight-characters failure carries.
inline constexpr char kBaziInvalidMessage[] = "备份中的八字资料无效";

[[noreturn]] void throwBaziInvalid();

// "甲乙丙丁戊己庚辛壬癸", positions 0..9.
const QString& baziStems();
// "子丑寅卯辰巳午未申酉戌亥", positions 0..11.
const QString& baziBranches();

// Mathematical remainder, always in 0..n-1.
int baziMod(int x, int n);

// Index 0..59 of a two-character sexagenary name (甲子 = 0); throws on anything else.
int sexagenaryIndex(const QString& name);
// Two-character name of n, wrapped into 0..59 first.
QString sexagenaryText(int n);

} // namespace engine
