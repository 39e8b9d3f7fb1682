#pragma once

#include "store/Store.h"

#include <QElapsedTimer>
#include <QPointer>

#include <memory>
#include <optional>

class QProgressDialog;
class QWidget;
class WindowHold;

namespace app {

// The start's progress, as other long work shows it: while the workspace opens beside the
// window's thread (its checks, a start-up repair of many rows), a small window "startProgress"
// appears within half a second, says what the open does ("正在打开本机资料（处理无法通过检查的内容）")
// and offers "取消", which stops the open, nothing of it written; the program's windows keep
// answering meanwhile, and no action starts in them.
class StartProgress {
public:
    explicit StartProgress(QWidget* parent);
    ~StartProgress();
    StartProgress(const StartProgress&) = delete;
    StartProgress& operator=(const StartProgress&) = delete;

    // The wait to hand the opening store.
    Store::OpeningWait wait();

private:
    void tick(const QString& doing);

    QPointer<QWidget> parent;
    QElapsedTimer clock;
    std::unique_ptr<QProgressDialog> dialog;
    std::unique_ptr<WindowHold> hold;
    bool cancelled = false;
};

} // namespace app
