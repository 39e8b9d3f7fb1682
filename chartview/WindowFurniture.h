#pragma once

#include <QMenuBar>
#include <QString>

#include <functional>

class QPushButton;
class QSplitter;
class QWidget;
class Store;

// The main menus' bar. A menu action whose "announcementUnreadCount"
// property is above 0 (the help menu's) shows the count as a badge: the
// number up to 99, "99+" beyond.
class AnnouncementMenuBar : public QMenuBar {
    Q_OBJECT

public:
    using QMenuBar::QMenuBar;

protected:
    // A key or click that opens a menu is heard as the menu's entry alone, not also as its title.
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

AnnouncementMenuBar* createAnnouncementMenuBar(QWidget* parent);

// The badge text of an unread count: the number below 100, else "99+".
QString unreadBadgeText(int count);

// Asks for a folder name ("新建分类") and creates the folder in the store. A
// name the store refuses keeps the dialog open with the text selected.
// Returns the new folder's id, or an empty string when the user cancelled.
QString createFolder(Store& store, QWidget* parent);

// The home page's "＋ 开始排盘" button; clicking runs the action.
QPushButton* createNewChartButton(std::function<void()> action);

// A horizontal two-column splitter with the look of the record detail's.
QSplitter* createColumnSplitter();

// Loads and measures the plate fonts once so that the first plate of the
// window opens without a font stall.
void preparePlateFonts(QWidget* window);
