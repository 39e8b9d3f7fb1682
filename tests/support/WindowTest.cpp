/*
 * Finds, answers and closes windows for a test by polling the application's top-level widgets. The
 * waiting functions run the event loop until their condition holds, while whenModal and
 * MessageBoxCatcher work from 10 ms timers, which also tick inside the nested loop of a blocking
 * exec(). Those two must therefore be set up before the call that opens the window.
 */
#include "support/WindowTest.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QDialog>
#include <QElapsedTimer>
#include <QDir>
#include <QPixmap>
#include <QTest>
#include <QTimer>

namespace shiyuan::test {

QWidget* waitForWindow(const std::function<bool(QWidget*)>& matches, int timeout)
{
    // Stays null when the time runs out, which is how a caller learns of the timeout.
    QWidget* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            const QWidgetList windows = QApplication::topLevelWidgets();
            for (QWidget* window : windows) {
                if (window->isVisible() && matches(window)) {
                    found = window;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

QWidget* waitForWindowTitled(const QString& title, int timeout)
{
    return waitForWindow([&title](QWidget* window) { return window->windowTitle() == title; }, timeout);
}

void whenModal(std::function<void(QWidget*)> action, int timeout)
{
    auto* timer = new QTimer(qApp);
    QElapsedTimer started;
    started.start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, started, action = std::move(action), timeout] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal->isVisible()) {
            // Stopped before action runs, since action may spin an event loop and another tick
            // would run it again on the same dialog.
            timer->stop();
            timer->deleteLater();
            action(modal);
            return;
        }
        // Gives up silently: action is dropped, and a modal opening later is left unanswered.
        if (started.elapsed() > timeout) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

MessageBoxCatcher::MessageBoxCatcher(QMessageBox::StandardButton answer)
    : answer(answer)
    , timer(new QTimer)
{
    auto* clock = static_cast<QTimer*>(timer);
    QObject::connect(clock, &QTimer::timeout, [this] { poll(); });
    clock->start(10);
}

MessageBoxCatcher::MessageBoxCatcher(const QString& buttonText, QMessageBox::StandardButton answer)
    : MessageBoxCatcher(answer)
{
    this->buttonText = buttonText;
}

MessageBoxCatcher::~MessageBoxCatcher()
{
    // The timer's lambda holds this, so the timer must not outlive the catcher.
    delete timer;
}

void MessageBoxCatcher::poll()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (box == nullptr || !box->isVisible() || box->property("shiyuanTestSeen").toBool()) {
            continue;
        }
        // The click below is queued, so the box can still be visible at the next tick; the mark
        // keeps it from being recorded and answered twice.
        box->setProperty("shiyuanTestSeen", true);
        boxes.push_back({box->windowTitle(), box->text(), box->icon()});
        QAbstractButton* button = answer != QMessageBox::NoButton ? box->button(answer) : nullptr;
        for (QAbstractButton* candidate : box->buttons()) {
            if (!buttonText.isEmpty() && candidate->text() == buttonText) {
                button = candidate;
            }
        }
        // Also reached when answer names a button this box does not have.
        if (button == nullptr) {
            button = box->defaultButton() != nullptr ? static_cast<QAbstractButton*>(box->defaultButton())
                                                     : box->escapeButton();
        }
        if (button != nullptr) {
            // Queued because a click may close or destroy windows while this loop still walks the
            // list.
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        } else {
            QMetaObject::invokeMethod(box, &QDialog::reject, Qt::QueuedConnection);
        }
    }
}

bool MessageBoxCatcher::waitForBoxes(std::size_t count, int timeout)
{
    // Counts from construction: with one box already seen, a count of 2 waits for just one more.
    return QTest::qWaitFor([&] { return boxes.size() >= count; }, timeout);
}

QString savePicture(QWidget* widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("SHIYUAN_WINDOW_PICTURES");
    if (folder.isEmpty() || widget == nullptr) {
        return {};
    }
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    // An empty result can also mean that saving failed.
    return widget->grab().save(path) ? path : QString();
}

void closeAllWindows()
{
    // Each dismissed modal can uncover the one beneath it; five rounds bound the loop if a dialog
    // refuses to close.
    for (int round = 0; round < 5; ++round) {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->reject();
            } else {
                modal->close();
            }
            QApplication::processEvents();
            continue;
        }
        break;
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (window->isVisible()) {
            window->close();
        }
    }
    QApplication::processEvents();
}

} // namespace shiyuan::test
