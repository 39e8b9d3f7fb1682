#include "platform/Sound.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

#include <QtGlobal>

#include <mutex>
#include <optional>

namespace platform {

namespace {

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

// Qt's audio layer writes warnings of its own the first time it looks for a
// sound server and finds none; a computer without sound is nothing to report,
// so they are dropped while the layer is first asked. The handler is the whole
// process's: later asks leave it alone, so that no other thread's messages are
// lost while a sound is added or played.
class QuietAudioLayer {
public:
    QuietAudioLayer()
        : previous(qInstallMessageHandler(dropMessage))
    {
    }
    ~QuietAudioLayer() { qInstallMessageHandler(previous); }
    QuietAudioLayer(const QuietAudioLayer&) = delete;
    QuietAudioLayer& operator=(const QuietAudioLayer&) = delete;

private:
    QtMessageHandler previous;
};

} // namespace

bool hasAudioOutput()
{
    static std::once_flag firstProbe;
    std::optional<bool> first;
    std::call_once(firstProbe, [&first] {
        const QuietAudioLayer quiet;
        first = !QMediaDevices::audioOutputs().isEmpty();
    });
    if (first.has_value()) {
        return *first;
    }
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
    sources.insert(name, source);
    if (outputAvailable()) {
        effectFor(name);
    }
}

QSoundEffect* SoundPlayer::effectFor(const QString& name)
{
    QSoundEffect* effect = effects.value(name);
    if (effect != nullptr || !sources.contains(name)) {
        return effect;
    }
    effect = new QSoundEffect(this);
    effect->setObjectName(name);
    effect->setSource(sources.value(name));
    effects.insert(name, effect);
    return effect;
}

void SoundPlayer::play(const QString& name)
{
    if (!sources.contains(name) || !outputAvailable()) {
        return;
    }
    // An output that came after the start gets the sounds made now.
    QSoundEffect* effect = effectFor(name);
    if (effect->status() == QSoundEffect::Error) {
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
