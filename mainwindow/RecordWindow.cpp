#include "mainwindow/RecordWindow.h"

#include "casting/HistoryDetail.h"
#include "casting/SaveCheck.h"
#include "chartview/Detail.h"

#include <QCloseEvent>
#include <QKeyEvent>

RecordWindow::RecordWindow(Store& store)
    : QMainWindow(nullptr)
    , store(&store)
{
}

void RecordWindow::closeEvent(QCloseEvent* event)
{
    // A history window first writes the judgment typed into its detail; a
    // case's window lets its edits go when the user says so.
    if (auto* history = qobject_cast<HistoryDetail*>(centralWidget())) {
        event->setAccepted(history->saveJudgment(true) && ensureSavedBeforeClose(*store, this));
        return;
    }
    auto* detail = qobject_cast<Detail*>(centralWidget());
    event->setAccepted(detail == nullptr ? ensureSavedBeforeClose(*store, this)
                                         : ensureSavedOrDiscarded(*store, this, detail->shownRecordId()));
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
