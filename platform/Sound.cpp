#include "platform/Sound.h"

namespace platform {

bool playSound(const QByteArray& wav)
{
    // No audio back end is linked in; an empty buffer is silent anyway.
    static_cast<void>(wav);
    return false;
}

void stopSound()
{
}

} // namespace platform
