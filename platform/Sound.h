#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class QSoundEffect;
class QUrl;

namespace platform {

// True when the computer has an audio output to play sounds on.
bool hasAudioOutput();

// Plays short notification sounds through the desktop's audio output (Qt
// Multimedia). Each sound is a QSoundEffect child named after the sound,
// loaded from its WAV file when it is added. A new sound cuts
// off the one still playing. Where there is no audio output nothing is
// played and nothing is reported; a sound whose resource cannot be read
// stays silent.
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
    OutputCheck outputAvailable;
    QHash<QString, QSoundEffect*> effects;
};

} // namespace platform
