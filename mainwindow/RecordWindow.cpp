#include "mainwindow/RecordWindow.h"

#include "casting/HistoryDetail.h"
#include "casting/SaveCheck.h"
#include "chartview/Detail.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLayout>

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

void RecordWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // In the library the case's view stands beside the list and keeps no
    // margin at its left; alone in its window its text would touch the edge.
    auto* detail = qobject_cast<Detail*>(centralWidget());
    QLayout* layout = detail != nullptr ? detail->layout() : nullptr;
    if (layout != nullptr && layout->contentsMargins().left() < layout->contentsMargins().top()) {
        QMargins margins = layout->contentsMargins();
        margins.setLeft(margins.top());
        layout->setContentsMargins(margins);
    }
}
