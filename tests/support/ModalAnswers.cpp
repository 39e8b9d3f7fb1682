/*
 * Polls every 10 ms for the active modal widget and answers it by its type or object name, so a
 * test can call code that blocks in a dialog's own event loop. Each timeout handles at most one
 * dialog. Message boxes are recorded before they are answered, and titles() is cut from those
 * records.
 */
#include "ModalAnswers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>

namespace shiyuan::test {

ModalAnswers::ModalAnswers(QString path, QString chooserButton)
    : path(std::move(path))
    , chooserButton(std::move(chooserButton))
{
    connect(&timer, &QTimer::timeout, this, [this] { answer(); });
    timer.start(10);
}

QStringList ModalAnswers::titles() const
{
    QStringList result;
    // The cut is at the first '|', so a cancelled dialog kept as "dialog|Rename" yields "dialog".
    for (const QString& box : boxes)
        result << box.section(QLatin1Char('|'), 0, 0);
    return result;
}

void ModalAnswers::answer()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr)
        return;
    if (auto* files = qobject_cast<QFileDialog*>(modal)) {
        files->selectFile(path);
        // QFileDialog's accept() is protected; called through QDialog it is public and still runs
        // the override.
        static_cast<QDialog*>(files)->accept();
    } else if (modal->objectName() == QLatin1String("backupSelection")) {
        modal->findChild<QPushButton*>(chooserButton)->click();
    } else if (modal->objectName() == QLatin1String("caseDocumentDialog")) {
        answerCaseDocuments(modal);
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes << box->windowTitle() + QLatin1Char('|') + box->text();
        // Boxes without detailed text add nothing, so indexes in details need not match those in
        // boxes.
        if (!box->detailedText().isEmpty())
            details << box->detailedText();
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == QLatin1String("删除"))
                chosen = button;
        }
        for (auto standard : {QMessageBox::Yes, QMessageBox::Ok}) {
            if (chosen == nullptr)
                chosen = box->button(standard);
        }
        if (chosen == nullptr)
            chosen = box->defaultButton();
        chosen->click();
    } else if (auto* dialog = qobject_cast<QDialog*>(modal); dialog != nullptr && rejectOthers) {
        boxes << QStringLiteral("dialog|") + dialog->windowTitle();
        dialog->reject();
    }
}

void ModalAnswers::answerCaseDocuments(QWidget* dialog)
{
    auto* run = dialog->findChild<QPushButton*>(QStringLiteral("documentExport"));
    // A disabled button leaves the dialog open, to be tried again at the next timeout.
    if (run == nullptr || !run->isEnabled())
        return;
    // The mark lives on the dialog, so a newly opened one exports again.
    if (dialog->property("exportAsked").toBool()) {
        static_cast<QDialog*>(dialog)->reject();
        return;
    }
    // Clicked from the event loop: the file dialog it opens is answered by the next turn.
    dialog->setProperty("exportAsked", true);
    QMetaObject::invokeMethod(run, &QPushButton::click, Qt::QueuedConnection);
}

} // namespace shiyuan::test
