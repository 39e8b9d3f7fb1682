#include "platform/Sound.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

namespace platform {

bool hasAudioOutput()
{
    return !QMediaDevices::audioOutputs().isEmpty();
}

SoundPlayer::SoundPlayer(QObject* parent, OutputCheck check)
    : QObject(parent)
    , outputAvailable(std::move(check))
{
}

SoundPlayer::~SoundPlayer()
{
    stop();
}

void SoundPlayer::add(const QString& name, const QUrl& source)
{
    auto* effect = new QSoundEffect(this);
    effect->setObjectName(name);
    effect->setSource(source);
    effects.insert(name, effect);
}

void SoundPlayer::play(const QString& name)
{
    QSoundEffect* effect = effects.value(name);
    if (effect == nullptr || !outputAvailable()) {
        return;
    }
    stop();
    // The output may have come or changed since the sound was loaded.
    const QAudioDevice output = QMediaDevices::defaultAudioOutput();
    if (!output.isNull() && effect->audioDevice() != output) {
        effect->setAudioDevice(output);
    }
    effect->play();
}

void SoundPlayer::stop()
{
    for (QSoundEffect* effect : std::as_const(effects)) {
        if (effect->isPlaying()) {
            effect->stop();
        }
    }
}

} // namespace platform
