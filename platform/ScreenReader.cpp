/*
 * Finds a speech library, binds its three functions and passes text to it. One process-wide object
 * serves the free functions; its constructor searches, and speak starts the library up on the
 * first call. The folder list here is empty, so that object holds no library, and both speaking a
 * text and asking whether speech is running answer false.
 */
#include "platform/ScreenReader.h"

namespace platform {

QString screenReaderLibraryName()
{
    return QStringLiteral("ZDSRAPI_x64.so");
}

QStringList screenReaderProgramFolders()
{
    // The reader exists for another desktop only.
    return {};
}

ScreenReaderApi::ScreenReaderApi(const QStringList& programFolders)
{
    for (const QString& folder : programFolders) {
        if (folder.isEmpty()) {
            continue;
        }
        const QString path = folder + QStringLiteral("/zdsr/zdsr/") + screenReaderLibraryName();
        // An absolute file name: the loader never searches the current
        // directory or the library path for it.
        auto candidate = std::make_unique<QLibrary>(path);
        if (!candidate->load()) {
            continue;
        }
        const auto init = reinterpret_cast<InitTts>(candidate->resolve("InitTTS"));
        const auto speakFunction = reinterpret_cast<Speak>(candidate->resolve("Speak"));
        const auto state = reinterpret_cast<GetSpeakState>(candidate->resolve("GetSpeakState"));
        // All three are needed; a partial library is unloaded and the next folder tried.
        if (init == nullptr || speakFunction == nullptr || state == nullptr) {
            candidate->unload();
            continue;
        }
        // The members are set only here, so a non-null library implies that the three pointers are
        // set.
        library = std::move(candidate);
        initTts = init;
        speakText = speakFunction;
        getSpeakState = state;
        return;
    }
}

QString ScreenReaderApi::libraryPath() const
{
    return library ? library->fileName() : QString();
}

bool ScreenReaderApi::speak(const QString& text, bool flag)
{
    if (!library) {
        return false;
    }
    if (!initialised) {
        // A failed start leaves initialised false, so the next call to speak tries again.
        if (initTts(0, 0, 1) != 0) {
            return false;
        }
        initialised = true;
    }
    const int state = getSpeakState();
    // 3 is the state speaking() reports as talking, so text is also passed on during speech.
    if (state != 3 && state != 4) {
        return false;
    }
    return speakText(reinterpret_cast<const char16_t*>(text.utf16()), flag ? 1 : 0) == 0;
}

bool ScreenReaderApi::speaking() const
{
    return initialised && getSpeakState != nullptr && getSpeakState() == 3;
}

ScreenReaderApi& screenReaderApi()
{
    static ScreenReaderApi api(screenReaderProgramFolders());
    return api;
}

bool speakWithScreenReader(const QString& text, bool flag)
{
    return screenReaderApi().speak(text, flag);
}

bool screenReaderSpeaking()
{
    return screenReaderApi().speaking();
}

} // namespace platform
