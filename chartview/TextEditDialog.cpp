/*
 * Edits one plain text in a modal dialog and hands it to the caller's save callback. The
 * constructor fills the editor with the text that editableText() offers and keeps the same string
 * in savedText, against which reject() decides whether there is anything to lose. trySave() closes
 * the dialog only after the callback has returned without throwing.
 */
#include "chartview/TextEditDialog.h"

#include "chartview/ActionGuard.h"
#include "chartview/BoundedText.h"
#include "chartview/EditorText.h"
#include "chartview/WindowSizing.h"
#include "platform/Announcement.h"
#include "store/TextRules.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QTextEdit>
#include <QVBoxLayout>

#include <exception>

TextEditDialog::TextEditDialog(QWidget* parent, const QString& title, const QString& savedText,
        const QString& discardPrompt, const QString& editorName, const QString& accessibleName,
        std::function<void(const QString&)> save)
    : QDialog(parent)
    , discardPrompt(discardPrompt)
    , save(std::move(save))
{
    setWindowTitle(title);
    resizeWindowToScreen(this, QSize(520, 420));
    auto* layout = new QVBoxLayout(this);
    editorWidget = new QTextEdit(this);
    editorWidget->setObjectName(editorName);
    editorWidget->setAccessibleName(accessibleName);
    editorWidget->setAcceptRichText(false);
    editorWidget->setTabChangesFocus(true);
    // Judgments and notes share the long-text limit.
    const EditableText offered = editableText(savedText, longTextLimit);
    // Keeps the offered text, not the argument: after a cut, comparing with the full text would
    // make an untouched editor look changed, and Cancel would ask for nothing.
    this->savedText = offered.text;
    setEditorText(editorWidget, offered.text);
    status = new QLabel(this);
    status->setObjectName(QStringLiteral("editStatus"));
    status->setWordWrap(true);
    if (offered.cut) {
        status->setText(cutTextNotice(QStringLiteral("内容")));
        editorWidget->setAccessibleDescription(status->text());
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    layout->addWidget(editorWidget);
    layout->addWidget(status);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &TextEditDialog::trySave);
    connect(buttons, &QDialogButtonBox::rejected, this, &TextEditDialog::reject);
}

void TextEditDialog::trySave()
{
    // A failure ends here: accept() is skipped, so what was typed stays in the editor and can be
    // corrected and saved again.
    try {
        save(editorWidget->toPlainText());
    } catch (const std::exception& error) {
        const QString message = userMessageOf(error, QStringLiteral("保存失败"));
        status->setText(message);
        editorWidget->setAccessibleDescription(message);
        editorWidget->setFocus(Qt::OtherFocusReason);
        platform::announce(editorWidget, message);
        return;
    }
    accept();
}

void TextEditDialog::reject()
{
    if (editorWidget->toPlainText() == savedText) {
        QDialog::reject();
        return;
    }
    // No is the default button, so pressing Enter at once keeps the dialog and its text.
    const auto answer = QMessageBox::question(this, QStringLiteral("取消编辑"), discardPrompt,
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        QDialog::reject();
    }
}

int TextEditDialog::runModal()
{
    editorWidget->setFocus(Qt::OtherFocusReason);
    const int result = exec();
    if (parentWidget() != nullptr) {
        parentWidget()->window()->activateWindow();
    }
    return result;
}

void editJudgmentText(QWidget* parent, const QString& text, const std::function<void(const QString&)>& save)
{
    // The dialog can live on the stack because runModal() returns only after it has closed.
    TextEditDialog dialog(parent, QStringLiteral("编辑断语"), text, QStringLiteral("放弃尚未保存的断语？"),
            QStringLiteral("judgmentContent"), QStringLiteral("断语内容"), save);
    dialog.setObjectName(QStringLiteral("judgmentDialog"));
    dialog.runModal();
}
