#include "mainwindow/RecordWindow.h"

#include "casting/HistoryDetail.h"
#include "casting/SaveCheck.h"

#include <QCloseEvent>
#include <QKeyEvent>

RecordWindow::RecordWindow(Store& store)
    : QMainWindow(nullptr)
    , store(&store)
{
}

void RecordWindow::closeEvent(QCloseEvent* event)
{
    // A history window first writes the judgment typed into its detail.
    auto* history = qobject_cast<HistoryDetail*>(centralWidget());
    event->setAccepted((history == nullptr || history->saveJudgment(true)) && ensureSavedBeforeClose(*store, this));
}

void RecordWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}
