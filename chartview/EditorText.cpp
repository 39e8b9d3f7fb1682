#include "chartview/EditorText.h"

#include <QApplication>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

void setEditorText(QTextEdit* editor, const QString& text)
{
    if (editor == nullptr) {
        return;
    }
    QFont font = QApplication::font();
    font.setPointSize(12);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    font.setWeight(QFont::Normal);
    editor->setFont(font);
    editor->setAcceptRichText(false);
    editor->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    editor->setPlainText(text);
    QTextDocument* document = editor->document();
    document->setDocumentMargin(8);
    QTextCursor cursor(document);
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(140, QTextBlockFormat::ProportionalHeight);
    format.setBottomMargin(6);
    cursor.mergeBlockFormat(format);
    document->clearUndoRedoStacks();
    document->setModified(false);
}
