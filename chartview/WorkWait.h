#pragma once

#include "chartview/WindowHold.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>

class QStatusBar;

// The window's wait for long work beside its thread (the folders of a large library read, a case of
// megabytes saved or read, the group picker's cases collected): the window keeps painting and
// answering its screen reader, and holds the program: no action starts until the work is done
// (see WindowHold); keys typed meanwhile wait for it. Work of a moment goes by unseen; longer work
// shows the busy cursor and, on a window's status bar, what it does ("正在读取分类…" unless told)
// until this goes.
class WorkWait {
public:
    // `bar` may be null (a window without a status bar); `message` is what it says of the work.
    explicit WorkWait(QStatusBar* bar, QString message = QStringLiteral("正在读取分类…"));
    // Only puts back the cursor and the status bar: nothing here runs events or may fail.
    ~WorkWait();
    WorkWait(const WorkWait&) = delete;
    WorkWait& operator=(const WorkWait&) = delete;

    // What the waiting thread calls while the work runs (see store::runOffThread).
    std::function<void()> callback();

    // The work is over: after a long one, the memory it freed goes back to the system beside the
    // window's thread, with the window answering (a read of a million folders held hundreds of
    // megabytes meanwhile). Throws what that work throws.
    void finish();

private:
    void wait();

    WindowHold hold;
    QStatusBar* bar;
    QString message;
    QElapsedTimer started;
    bool shown = false;
};
