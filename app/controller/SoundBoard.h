#pragma once

#include "platform/Sound.h"

#include <QObject>

class AccountApp;

// The four notification sounds of a run and the rule of when they play: the
// first successful sync of the run always sounds, later ones only when the
// sync asks to be announced; attention, failure and a shown announcement
// always sound. They play through the desktop's audio output where there is
// one and stay silent where there is none.
class SoundBoard : public QObject {
    Q_OBJECT

public:
    SoundBoard(AccountApp& account, QObject* context,
               platform::SoundPlayer::OutputCheck outputAvailable = platform::hasAudioOutput);

    void syncCompleted(bool announceResult);
    // Cuts off the sound still playing (at the end of the run).
    void stop();

private:
    platform::SoundPlayer* player;
    bool firstCompletionPlayed = false;
};
