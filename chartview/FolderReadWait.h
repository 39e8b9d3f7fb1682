#pragma once

#include "chartview/WindowHold.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>

class QStatusBar;

// While the folders of a large library are read beside the window's thread, the window keeps
// painting and answering its screen reader, and holds the program: no action starts until the
// read is done (see WindowHold); keys typed meanwhile wait for it. A read of a moment goes by
// unseen; a longer one shows the busy cursor and, on a window's status bar, "正在读取分类…"
// until this goes.
class FolderReadWait {
public:
    // `bar` may be null (a window without a status bar); `message` is what it says of the work.
    explicit FolderReadWait(QStatusBar* bar, QString message = QStringLiteral("正在读取分类…"));
    // Only puts back the cursor and the status bar: nothing here runs events or may fail.
    ~FolderReadWait();
    FolderReadWait(const FolderReadWait&) = delete;
    FolderReadWait& operator=(const FolderReadWait&) = delete;

    // What the waiting thread calls while the read runs (see store::runBeside).
    std::function<void()> callback();

    // The read is over: after a long one, the memory it freed goes back to the system beside the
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
