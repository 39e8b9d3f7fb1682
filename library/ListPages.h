#pragma once

#include <QString>

class QLineEdit;
class QListWidgetItem;
class QWidget;
class RecordBrowser;

// A record browser with plain rows (no cards, badges or case-group keys):
// the search results, the group picker and the statistics lists.
RecordBrowser* createPlainLibraryList(const QString& accessibleName, QWidget* parent);

// The line edit's clear button, named and explained as "清空搜索".
void addClearSearchButton(QLineEdit* edit);

// The row's text on a plain list: the first line, then its summary, pillars
// and date lines that are not empty.
QString plainRowText(const QListWidgetItem* row, const QString& firstLine);
