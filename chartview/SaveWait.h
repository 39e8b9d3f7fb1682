#pragma once

#include "chartview/WorkWait.h"
#include "store/LongWriteWait.h"

class QStatusBar;

// The wait of a save that rewrites a case of megabytes beside the window's thread: the program is
// held as during a long read (WindowHold), and after a moment the window says "正在保存…".
class SaveWait final : public LongWriteWait {
public:
    explicit SaveWait(QStatusBar* bar);
    void wait() override;

private:
    WorkWait held;
    std::function<void()> waiting;
};
