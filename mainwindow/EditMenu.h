#pragma once

#include "chartview/FeatureMenu.h"

#include <QPointer>

#include <functional>

class MainWindow;
class Plate;
class QMainWindow;

// The Edit menu of a window: rebuilt each time it opens from the widget of
// its window that last had the keyboard focus. A text field offers its own
// editing entries; otherwise the first of the focused widget and its
// ancestors that has entries decides: the notes of a case, a list page of the
// main window, the library column, or the window's plate. A menu with
// nothing to offer shows "无可用操作".
class EditMenu : public FeatureMenu {
    Q_OBJECT

public:
    EditMenu(const QString& title, QMainWindow* window, MainWindow* owner, std::function<Plate*()> plateProvider,
             QWidget* parent);
    ~EditMenu() override;

    QWidget* trackedWidget() const { return tracked; }
    void rebuild();

private:
    void track(QWidget* now);
    bool addTextEntries(QWidget* focus);
    void addEntriesFor(QWidget* focus);
    void addListPageEntries(QWidget* page, QWidget* focus);
    void addLibraryEntries();
    void addPlateEntries(Plate* plate);

    QPointer<QWidget> tracked;
    QMenu* standardMenu = nullptr;
    QMainWindow* window;
    MainWindow* owner;
    std::function<Plate*()> plates;
};
