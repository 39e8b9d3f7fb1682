#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QSoundEffect;

namespace platform {

// True when the computer has an audio output to play sounds on. Asking
// writes nothing, also where there is no sound server.
bool hasAudioOutput();

// Plays short notification sounds through the desktop's audio output (Qt
// Multimedia). Each sound is a QSoundEffect child named after the sound,
// loaded from its WAV file when it is added, or at its first play when the
// audio output came only later. A new sound cuts off the one still playing.
// Where there is no audio output no sound effect is made, nothing is played
// and nothing is reported; a sound whose resource cannot be read stays
// silent and leaves the one playing alone.
class SoundPlayer : public QObject {
public:
    using OutputCheck = std::function<bool()>;

    explicit SoundPlayer(QObject* parent = nullptr, OutputCheck outputAvailable = hasAudioOutput);
    ~SoundPlayer() override;

    // source: a WAV file, for example the embedded "qrc:/audio/x.wav".
    void add(const QString& name, const QUrl& source);
    void play(const QString& name);
    void stop();

private:
    QSoundEffect* effectFor(const QString& name);

    OutputCheck outputAvailable;
    QHash<QString, QUrl> sources;
    QHash<QString, QSoundEffect*> effects;
};

} // namespace platform
