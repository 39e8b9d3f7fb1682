/*
 * Asks a yes-or-no question in a modal box; closing it or pressing Escape counts as Cancel.
 */
#include "mainwindow/ConfirmAction.h"

#include <QMessageBox>
#include <QPushButton>

bool confirmAction(QWidget* parent, const QString& title, const QString& text, const QString& confirmLabel)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Cancel, parent,
            Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // Titles or names inserted into the text are shown literally, even if they look like markup.
    box.setTextFormat(Qt::PlainText);
    QPushButton* confirm = box.addButton(confirmLabel, QMessageBox::AcceptRole);
    confirm->setShortcut(QKeySequence(Qt::Key_Y));
    QAbstractButton* cancel = box.button(QMessageBox::Cancel);
    cancel->setShortcut(QKeySequence(Qt::Key_N));
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    return box.clickedButton() == confirm;
}
