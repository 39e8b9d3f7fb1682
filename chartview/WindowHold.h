#pragma once

#include <QPointer>

#include <functional>

class QObject;
class QWidget;

// Long work that keeps the windows answering while it runs (the folders of a large library read
// beside the window's thread, an import writing the workspace) holds the program meanwhile. The
// rule is one, and it lives here: while a hold stands, no action starts. The windows paint and
// answer their screen reader, and
// - keys, clicks, the wheel, context menus and a window's close by the user reach only the work's
//   own dialog (its cancel button) and a modal dialog the program opens meanwhile (a box of a
//   timer's, whose wait the work's wait cannot end before); every other window leaves them
//   unanswered, windows without a parent too (a window-modal dialog blocks only its own window).
//   A close the program asks for (a dialog's done(), a window's close()) is never held;
// - a button pressed through the accessibility layer is clicked once the hold is over (Qt's
//   buttons press on a timer that waits here; the program's own accessible presses ask
//   `afterHold`); the menus' items are off meanwhile (an item pressed that way triggers at once),
//   and come back as the program last set them;
// - work that arrives by a timer or a queued call and would start an action asks `held` or
//   `afterHold` first (a store change is listed after the hold, a move of a folder waits for it).
// Nothing that starts afterwards needs to check what changed during the wait: nothing did.
//
// Holds nest; the rule lasts until the last one goes.
class WindowHold {
public:
    // `own`: the dialog of the work, whose input stays (none: only a modal dialog opened meanwhile
    // takes input).
    explicit WindowHold(QWidget* own = nullptr);
    ~WindowHold();
    WindowHold(const WindowHold&) = delete;
    WindowHold& operator=(const WindowHold&) = delete;

    static bool held();

    // The dialog of the newest hold that has one and still exists (shown or about to show itself),
    // else null.
    static QWidget* workDialog();

    // Runs `action` at once when nothing holds the program, else once the last hold has gone
    // (from the event loop, in the order asked, unless `context` went meanwhile). An action
    // that finds a new hold when its turn comes waits for that one too.
    static void afterHold(QObject* context, std::function<void()> action);

private:
    QPointer<QWidget> own;
};
