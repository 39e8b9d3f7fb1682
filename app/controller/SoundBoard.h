#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>

class AccountApp;

// The four notification sounds of a run, read once from the resources, and
// the rule of when they play: the first successful sync of the run always
// sounds, later ones only when the sync asks to be announced.
class SoundBoard : public QObject {
    Q_OBJECT

public:
    using Player = std::function<void(const QByteArray& wav)>;

    // A sound whose resource cannot be read stays silent.
    SoundBoard(AccountApp& account, Player player, QObject* context);

    void syncCompleted(bool announceResult);

private:
    void play(const QByteArray& wav) const;

    Player player;
    QByteArray complete;
    QByteArray attention;
    QByteArray failed;
    QByteArray announcement;
    bool firstCompletionPlayed = false;
};
