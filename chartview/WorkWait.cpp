/*
 * Keeps a window alive during long work and shows that it is busy once 150 ms have passed. The
 * timer starts in the constructor, and the callback both decides when to show the wait and lets
 * events run.
 */
#include "chartview/WorkWait.h"

#include "platform/FreeMemory.h"
#include "store/WorkBeside.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStatusBar>

namespace {

// Shorter reads are not worth a word or a cursor.
constexpr qint64 unseenMs = 150;

} // namespace

WorkWait::WorkWait(QStatusBar* bar, QString message)
    : bar(bar)
    , message(std::move(message))
{
    started.start();
}

WorkWait::~WorkWait()
{
    if (shown) {
        // Override cursors stack, so this one restore matches the one set in wait().
        QGuiApplication::restoreOverrideCursor();
        if (bar != nullptr) {
            bar->clearMessage();
        }
    }
}

std::function<void()> WorkWait::callback()
{
    // The returned function holds a bare `this`: the WorkWait must outlive its use.
    return [this] { wait(); };
}

void WorkWait::finish()
{
    if (shown) {
        store::runOffThread(platform::returnFreedMemory, callback());
    }
}

void WorkWait::wait()
{
    if (started.elapsed() < unseenMs) {
        return;
    }
    if (!shown) {
        shown = true;
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        if (bar != nullptr) {
            bar->showMessage(message);
        }
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
