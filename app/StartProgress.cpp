/*
 * Turns the store's repeated progress calls into a cancellable window. Each call reaches tick,
 * which creates the dialog once 300 ms have passed, updates its text, lets events run and throws
 * OpeningStopped after a cancel. The callback captures this object, which therefore has to outlive
 * it.
 */
#include "app/StartProgress.h"

#include "chartview/WindowHold.h"
#include "store/WorkspaceErrors.h"

#include <QCoreApplication>
#include <QProgressDialog>

namespace app {

namespace {

// How long an open may take before its window shows: a start of an ordinary library shows none.
constexpr qint64 kQuietMs = 300;

} // namespace

StartProgress::StartProgress(QWidget* parent)
    : parent(parent)
{
    clock.start();
}

// Defined here, where the dialog and hold types are complete, as their unique_ptr members require.
StartProgress::~StartProgress() = default;

Store::OpeningWait StartProgress::wait()
{
    return [this](const QString& doing) { tick(doing); };
}

void StartProgress::tick(const QString& doing)
{
    if (!dialog && clock.elapsed() >= kQuietMs) {
        // A range of 0 to 0 shows a busy bar without a percentage.
        dialog = std::make_unique<QProgressDialog>(QString(), QStringLiteral("取消"), 0, 0, parent.data());
        dialog->setObjectName(QStringLiteral("startProgress"));
        dialog->setWindowTitle(QStringLiteral("蓍苑"));
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->setAutoClose(false);
        dialog->setAutoReset(false);
        dialog->setMinimumDuration(0);
        hold = std::make_unique<WindowHold>(dialog.get());
        // Only sets a flag; the exception is thrown by tick after event handling has returned, not
        // through Qt's event delivery.
        QObject::connect(dialog.get(), &QProgressDialog::canceled, dialog.get(), [this] { cancelled = true; });
        dialog->show();
    }
    if (dialog) {
        const QString text = QStringLiteral("正在打开本机资料（%1）").arg(doing);
        if (dialog->labelText() != text) {
            dialog->setLabelText(text);
        }
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (cancelled) {
        throw store::OpeningStopped();
    }
}

} // namespace app
