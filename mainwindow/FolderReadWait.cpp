#include "mainwindow/FolderReadWait.h"

#include "platform/FreeMemory.h"
#include "store/WorkBeside.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStatusBar>

namespace {

// Shorter reads are not worth a word or a cursor.
constexpr qint64 unseenMs = 150;

} // namespace

FolderReadWait::FolderReadWait(QStatusBar* bar)
    : bar(bar)
{
    started.start();
}

FolderReadWait::~FolderReadWait()
{
    if (shown) {
        QGuiApplication::restoreOverrideCursor();
        bar->clearMessage();
        // A read this long held hundreds of megabytes meanwhile. Giving them back takes a while
        // too, so the window keeps answering through it.
        store::runBeside(platform::returnFreedMemory, [this] { wait(); });
    }
}

std::function<void()> FolderReadWait::callback()
{
    return [this] { wait(); };
}

void FolderReadWait::wait()
{
    if (started.elapsed() < unseenMs) {
        return;
    }
    if (!shown) {
        shown = true;
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        bar->showMessage(QStringLiteral("正在读取分类…"));
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
