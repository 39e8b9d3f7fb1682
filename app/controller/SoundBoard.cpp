/*
 * Turns four signals of the account controller into sounds. Three go straight to the player, while
 * a completed sync first passes a filter that keeps repeated completions quiet.
 */
#include "app/controller/SoundBoard.h"

#include "app/controller/AccountApp.h"

#include <QUrl>

namespace {

constexpr const char* completeSound = "sync_complete";
constexpr const char* attentionSound = "sync_attention";
constexpr const char* failedSound = "sync_failed";
constexpr const char* announcementSound = "announcement";

} // namespace

SoundBoard::SoundBoard(AccountApp& account, QObject* context, platform::SoundPlayer::OutputCheck outputAvailable)
    : QObject(context)
    , player(new platform::SoundPlayer(this, std::move(outputAvailable)))
{
    // The name is both the player's key and the file name: sync_failed loads
    // qrc:/audio/sync_failed.wav.
    for (const char* sound : {completeSound, attentionSound, failedSound, announcementSound}) {
        const QString name = QString::fromLatin1(sound);
        player->add(name, QUrl(QStringLiteral("qrc:/audio/%1.wav").arg(name)));
    }
    const auto playing = [this](const char* sound) {
        // Copying the pointer is enough, since it points to a string literal that outlives the
        // constructor.
        return [this, sound] { player->play(QString::fromLatin1(sound)); };
    };
    connect(&account, &AccountApp::syncCompleted, this, &SoundBoard::syncCompleted);
    connect(&account, &AccountApp::syncAttentionRequired, this, playing(attentionSound));
    connect(&account, &AccountApp::syncFailed, this, playing(failedSound));
    connect(&account, &AccountApp::announcementShown, this, playing(announcementSound));
}

void SoundBoard::syncCompleted(bool announceResult)
{
    // Completions with false, false, true after a first one that played: only the last sounds.
    if (firstCompletionPlayed && !announceResult) {
        return;
    }
    firstCompletionPlayed = true;
    player->play(QString::fromLatin1(completeSound));
}

void SoundBoard::stop()
{
    player->stop();
}
