#include "mainwindow/RecordWindow.h"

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
    event->setAccepted(ensureSavedBeforeClose(*store, this));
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
