#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>

class QListWidgetItem;

// Fills a card of the history page from a casting-history row: the question
// (or the hexagram line) as title, pillars, the casting's record time in the
// computer's local time, the saved case's folder as badge, and the spoken
// text. folderNames maps folder ids to names. An entry the store could not
// read (store/StoredJson.h) is a card that says so, with its time.
void fillHistoryItem(QListWidgetItem* item, const QJsonObject& row, const QHash<QString, QString>& folderNames);

// The time a history entry was recorded, as the cards show it.
QString historyTimeText(const QJsonObject& row);

// The title and the explanation of a history entry whose stored data cannot be read. Its card
// says so, keeps its time, and offers only its deletion.
QString unreadableHistoryTitle();
QString unreadableHistoryText();
