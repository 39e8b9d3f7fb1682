#pragma once

// The one helper of window tests: windows are driven offscreen through their
// object names with QTest key and mouse events; what a screen-reader user
// would hear is read from the announcement sink (platform/Announcement.h).
//
//   MainWindow window(store);
//   window.show();
//   auto* list = findNamed<QListWidget>(&window, "browser");
//   QTest::keyClick(list, Qt::Key_F2);
//   whenModal([](QWidget* dialog) { ...; static_cast<QDialog*>(dialog)->reject(); });
//   MessageBoxCatcher boxes;              // answers and records "保存失败" etc.
//   QCOMPARE(platform::announcedTexts().back(), QStringLiteral("已复制"));
//   savePicture(&window, "main-window"); // with SHIYUAN_WINDOW_PICTURES=<folder>
//
// Tests run under QT_QPA_PLATFORM=offscreen (set by CTest); the same tests run
// under `xvfb-run` with QT_QPA_PLATFORM=xcb to take pictures of real windows.

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

namespace shiyuan::test {

// The named descendant of root (or root itself); null when there is none or
// more than one of that name and type.
template <class T = QWidget>
T* findNamed(QObject* root, const QString& name)
{
    if (root == nullptr) {
        return nullptr;
    }
    if (root->objectName() == name) {
        if (auto* self = qobject_cast<T*>(root)) {
            return self;
        }
    }
    const QList<T*> found = root->findChildren<T*>(name);
    return found.size() == 1 ? found.first() : nullptr;
}

// The visible top-level window that matches, waiting up to timeout ms.
QWidget* waitForWindow(const std::function<bool(QWidget*)>& matches, int timeout = 5000);

// The visible top-level window of that title.
QWidget* waitForWindowTitled(const QString& title, int timeout = 5000);

// Runs action on the next modal dialog or message box that opens (inside its
// own event loop), then returns; the action must close it. Used around a
// call that blocks in exec().
void whenModal(std::function<void(QWidget*)> action, int timeout = 5000);

// Runs step on the first visible top-level widget of type Widget once one
// shows (a message box or dialog opened by the code under test), without
// waiting here.
template <typename Widget>
void whenShown(std::function<void(Widget*)> step)
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, step] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* widget = qobject_cast<Widget*>(top); widget != nullptr && widget->isVisible()) {
                poll->stop();
                poll->deleteLater();
                step(widget);
                return;
            }
        }
    });
    poll->start(10);
}

// A message box as it was shown.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
};

// Watches for message boxes while alive, records each one and answers it
// with the given button (the box's default or escape button when none).
class MessageBoxCatcher {
public:
    explicit MessageBoxCatcher(QMessageBox::StandardButton answer = QMessageBox::NoButton);
    // Answers with the button of that text when a box has one (a confirm
    // button added by the program), else as above with answer.
    MessageBoxCatcher(const QString& buttonText, QMessageBox::StandardButton answer);
    ~MessageBoxCatcher();

    MessageBoxCatcher(const MessageBoxCatcher&) = delete;
    MessageBoxCatcher& operator=(const MessageBoxCatcher&) = delete;

    const std::vector<SeenBox>& seen() const { return boxes; }
    // Waits up to timeout ms until at least count boxes were seen.
    bool waitForBoxes(std::size_t count, int timeout = 5000);

private:
    void poll();

    QMessageBox::StandardButton answer;
    QString buttonText;
    std::vector<SeenBox> boxes;
    QObject* timer;
};

// Saves widget->grab() as <folder>/<name>.png when the environment names a
// folder in SHIYUAN_WINDOW_PICTURES; returns the path written or empty.
QString savePicture(QWidget* widget, const QString& name);

// Every visible top-level window is closed; dialogs are rejected.
void closeAllWindows();

} // namespace shiyuan::test
