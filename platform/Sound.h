#pragma once

#include <QByteArray>

namespace platform {

// Plays an in-memory WAV image asynchronously, cutting off the sound still
// playing. Returns whether anything is being played: this build has no audio
// output, so it always reports false and stays silent.
bool playSound(const QByteArray& wav);

// Stops whatever is playing (nothing here).
void stopSound();

} // namespace platform
