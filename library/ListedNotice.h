#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

// A closing message over what an operation left out or carried otherwise, however many: the lead,
// the first few items one a line and how many others there are; the whole list is the box's
// detailed text, which scrolls, so the box always fits the screen.
namespace library {

// How many items the message itself names.
inline constexpr qsizetype listedNoticeItems = 5;

// The message's text: the lead, then the items (the first listedNoticeItems of them and a line
// counting the others, when there are more).
QString listedNoticeText(const QString& lead, const QStringList& items);

// Shows it in a modal box with its icon and title; the whole list is its detailed text when the
// message names only some of the items.
void showListedNotice(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& lead,
                      const QStringList& items);

} // namespace library
