#pragma once

#include <optional>

namespace platform {

// The two desktop settings the looks depend on. This platform has no
// system-wide query for either: both answer "unknown" (nullopt), and the
// caller decides what an unknown answer means. Tests pin the answers.

// Whether the desktop asks every program for its high-contrast colours.
std::optional<bool> highContrastMode();

// Whether the desktop allows animations inside windows.
std::optional<bool> clientAreaAnimations();

// Test hooks: a pinned answer replaces the system's; nullopt unpins.
void pinHighContrastMode(std::optional<bool> on);
void pinClientAreaAnimations(std::optional<bool> on);

} // namespace platform
