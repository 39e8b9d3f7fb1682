#pragma once

#include <QMenu>
#include <QPointer>

#include <functional>

class MainWindow;
class Plate;
class QMainWindow;

// The Edit menu of a window: rebuilt each time it opens from the widget of
// its window that last had the keyboard focus. A text field offers its own
// editing entries; a menu with nothing to offer shows "无可用操作".
class EditMenu : public QMenu {
    Q_OBJECT

public:
    EditMenu(const QString& title, QMainWindow* window, MainWindow* owner, std::function<Plate*()> plateProvider,
             QWidget* parent);
    ~EditMenu() override;

    QWidget* trackedWidget() const { return tracked; }
    void rebuild();

private:
    void track(QWidget* now);

    QPointer<QWidget> tracked;
    QMenu* standardMenu = nullptr;
    QMainWindow* window;
    MainWindow* owner;
    std::function<Plate*()> plates;
};
