#include "app/controller/SoundBoard.h"

#include "app/controller/AccountApp.h"

#include <QFile>

namespace {

QByteArray readSound(const char* name)
{
    QFile file(QStringLiteral(":/audio/%1.wav").arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

SoundBoard::SoundBoard(AccountApp& account, Player player, QObject* context)
    : QObject(context)
    , player(std::move(player))
    , complete(readSound("sync_complete"))
    , attention(readSound("sync_attention"))
    , failed(readSound("sync_failed"))
    , announcement(readSound("announcement"))
{
    connect(&account, &AccountApp::syncCompleted, this, &SoundBoard::syncCompleted);
    connect(&account, &AccountApp::syncAttentionRequired, this, [this] { play(attention); });
    connect(&account, &AccountApp::syncFailed, this, [this] { play(failed); });
    connect(&account, &AccountApp::announcementShown, this, [this] { play(announcement); });
}

void SoundBoard::syncCompleted(bool announceResult)
{
    if (firstCompletionPlayed && !announceResult) {
        return;
    }
    firstCompletionPlayed = true;
    play(complete);
}

void SoundBoard::play(const QByteArray& wav) const
{
    if (!wav.isEmpty()) {
        player(wav);
    }
}
