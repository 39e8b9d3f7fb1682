#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QTextEdit;

// A modal editor of one text (a judgment, a note). Cancel, Escape and the
// close button ask before unsaved text is thrown away.
class TextEditDialog : public QDialog {
    Q_OBJECT

public:
    // Builds the editor (object name and accessible name given), a status
    // line under it and Save / Cancel; Save runs `save` with the editor's
    // plain text. A save that throws keeps the dialog open with the message
    // under the editor, as its description and as an announcement.
    TextEditDialog(QWidget* parent, const QString& title, const QString& savedText, const QString& discardPrompt,
            const QString& editorName, const QString& accessibleName, std::function<void(const QString&)> save);

    QTextEdit* editor() const { return editorWidget; }
    // Focuses the editor and runs the dialog modally; the parent's window is activated again afterwards.
    int runModal();

public slots:
    void reject() override;

private:
    void trySave();

    QTextEdit* editorWidget = nullptr;
    QLabel* status = nullptr;
    QString savedText;
    QString discardPrompt;
    std::function<void(const QString&)> save;
};

// The modal judgment editor ("编辑断语"). `save` receives the new text and
// throws an exception whose what() is the user's message when it fails.
void editJudgmentText(QWidget* parent, const QString& text, const std::function<void(const QString&)>& save);
