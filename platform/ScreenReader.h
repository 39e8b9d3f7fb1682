#pragma once

#include <QLibrary>
#include <QString>
#include <QStringList>

#include <memory>

namespace platform {

// The speech library of an installed Chinese screen reader, loaded once by
// absolute path from the reader's program folder. When no reader is
// installed every operation reports that speech is unavailable, and callers
// rely on the accessibility events alone.
class ScreenReaderApi {
public:
    // Looks for "<folder>/zdsr/zdsr/<library>" in each folder in order and
    // keeps the first library that offers all three entry points.
    explicit ScreenReaderApi(const QStringList& programFolders);

    bool loaded() const { return library != nullptr; }
    QString libraryPath() const;

    bool speak(const QString& text, bool flag);
    bool speaking() const;

    ScreenReaderApi(const ScreenReaderApi&) = delete;
    ScreenReaderApi& operator=(const ScreenReaderApi&) = delete;

private:
    using InitTts = int (*)(int, int, int);
    using Speak = int (*)(const char16_t*, int);
    using GetSpeakState = int (*)();

    std::unique_ptr<QLibrary> library;
    InitTts initTts = nullptr;
    Speak speakText = nullptr;
    GetSpeakState getSpeakState = nullptr;
    bool initialised = false;
};

// File name of the reader's speech library on this platform.
QString screenReaderLibraryName();

// The program folders where a reader installs itself; none on this platform.
QStringList screenReaderProgramFolders();

// The process-wide instance, loaded on first use and never unloaded.
ScreenReaderApi& screenReaderApi();

// True when the reader accepted the text.
bool speakWithScreenReader(const QString& text, bool flag);

// True while the reader is talking; false until a text was spoken once.
bool screenReaderSpeaking();

} // namespace platform
