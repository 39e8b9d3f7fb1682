/*
 * Each query returns what its pin function last stored in one shared static object; before any
 * pin, and after nullopt is pinned, the answer stays unknown.
 */
#include "platform/DesktopEffects.h"

namespace platform {

namespace {

struct Pins {
    std::optional<bool> highContrast;
    std::optional<bool> animations;
};

Pins& pins()
{
    static Pins held;
    return held;
}

} // namespace

std::optional<bool> highContrastMode()
{
    return pins().highContrast;
}

std::optional<bool> clientAreaAnimations()
{
    return pins().animations;
}

void pinHighContrastMode(std::optional<bool> on)
{
    pins().highContrast = on;
}

void pinClientAreaAnimations(std::optional<bool> on)
{
    pins().animations = on;
}

} // namespace platform
