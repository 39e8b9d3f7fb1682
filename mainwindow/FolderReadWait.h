#pragma once

#include <QElapsedTimer>

#include <functional>

class QStatusBar;

// While the folders of a large library are read beside the window's thread, the window keeps
// painting and answering its screen reader; its keys and clicks wait until the read is done. A
// read of a moment goes by unseen; a longer one shows "正在读取分类…" and the busy cursor until
// this goes.
class FolderReadWait {
public:
    explicit FolderReadWait(QStatusBar* bar);
    ~FolderReadWait();
    FolderReadWait(const FolderReadWait&) = delete;
    FolderReadWait& operator=(const FolderReadWait&) = delete;

    // What the waiting thread calls while the read runs (see store::runBeside).
    std::function<void()> callback();

private:
    void wait();

    QStatusBar* bar;
    QElapsedTimer started;
    bool shown = false;
};
