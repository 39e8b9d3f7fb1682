#pragma once

#include <QDateTime>
#include <QFont>
#include <QJsonObject>
#include <QModelIndex>
#include <QRect>
#include <QStringList>

class QListWidget;
class QListWidgetItem;

// Fills the detail, status and spoken-text roles of a case row from a
// record (a listing row or any object with the same keys); the display text
// and the id are the owner's.
// A row the store could not read (store/StoredJson.h) says so: no hexagrams,
// pillars, date or verification mark, UnreadableRole set.
void fillRecordItem(QListWidgetItem* item, const QJsonObject& record, const QString& title);

// The title a listed case row shows: caseTitle, or for a row the store could
// not read unreadableCaseTitle.
QString listedCaseTitle(const QJsonObject& row);
// The title and the explanation of a case whose stored data cannot be read.
QString unreadableCaseTitle();
QString unreadableCaseText();

// An ISO 8601 UTC time (with milliseconds) as Beijing time, the clock every
// date of the program is shown in; invalid when the text is not such a time.
QDateTime beijingTime(const QString& isoUtc);

// The detail font: one point smaller (not below 9), normal weight.
QFont detailFont(const QFont& base);
// The verification mark in the bottom-right corner of a row.
QRect verificationMarkRect(const QRect& row, const QFont& detail);
// Whether a viewport point lies on a clickable verification mark.
bool isOnVerificationMark(const QListWidget* list, const QPoint& point);

// The title as drawn: folders on one line (ten characters at most), other
// rows on two, the last line elided.
QStringList titleLines(const QString& text, const QFont& font, int width, bool folder);
// A detail role as drawn: wrapped on cards, else packed between separators.
QStringList detailLines(const QModelIndex& index, int role, const QFont& font, int width, bool wrap);
