/*
 * Times a read from the moment of construction and, once it has lasted 150 ms, shows the busy
 * cursor and the message at the next call of the callback. The flag `shown` ties the steps
 * together: the cursor is pushed once, and the destructor and finish() act only if it was.
 */
#include "chartview/FolderReadWait.h"

#include "platform/FreeMemory.h"
#include "store/WorkBeside.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStatusBar>

namespace {

// Shorter reads are not worth a word or a cursor.
constexpr qint64 unseenMs = 150;

} // namespace

FolderReadWait::FolderReadWait(QStatusBar* bar, QString message)
    : bar(bar)
    , message(std::move(message))
{
    started.start();
}

FolderReadWait::~FolderReadWait()
{
    if (shown) {
        QGuiApplication::restoreOverrideCursor();
        if (bar != nullptr) {
            bar->clearMessage();
        }
    }
}

std::function<void()> FolderReadWait::callback()
{
    // The callback holds a bare `this`, so it must not be called after this object is gone.
    return [this] { wait(); };
}

void FolderReadWait::finish()
{
    if (shown) {
        store::runBeside(platform::returnFreedMemory, callback());
    }
}

void FolderReadWait::wait()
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
