/*
 * Fills a text edit with plain text in a fixed font and block format, and keeps a scroll area's
 * vertical bar visible. setEditorText gives the editor one key filter, then sets font, text and
 * block format, and clears the undo history after them. From then on the filter sees the editor's
 * key presses and steps in only for Return in an empty paragraph.
 */
#include "chartview/EditorText.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace {

// The editor of Qt treats Return in an empty paragraph that carries a style
// as "drop the style" and inserts nothing, so every second Return of the
// user would vanish in a reading-style editor. This keeps Return a new
// paragraph (with the same style).
class ParagraphKeys : public QObject {
public:
    explicit ParagraphKeys(QTextEdit* editor)
        : QObject(editor)
    {
        setObjectName(QStringLiteral("syqParagraphKeys"));
        editor->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the keypad carries KeypadModifier, so that flag is masked out; Shift+Return
        // still goes to the editor.
        const bool paragraph = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        auto* editor = static_cast<QTextEdit*>(watched);
        if (!paragraph || editor->isReadOnly() || !editor->textCursor().block().text().isEmpty()) {
            return false;
        }
        // textCursor() returns a copy, so the editor's own cursor moves only when this one is set
        // back.
        QTextCursor cursor = editor->textCursor();
        cursor.insertBlock();
        editor->setTextCursor(cursor);
        editor->ensureCursorVisible();
        return true;
    }
};

} // namespace

void setEditorText(QTextEdit* editor, const QString& text)
{
    if (editor == nullptr) {
        return;
    }
    // Found by its object name, so filling the same editor again adds no second filter.
    if (editor->findChild<QObject*>(QStringLiteral("syqParagraphKeys"), Qt::FindDirectChildrenOnly) == nullptr) {
        new ParagraphKeys(editor);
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
    // The merge is itself an undoable edit; cleared any earlier, the first undo would strip the
    // spacing.
    document->clearUndoRedoStacks();
    document->setModified(false);
}

void keepVerticalScrollBar(QScrollArea* area)
{
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QScrollBar* bar = area->verticalScrollBar();
    // rangeChanged tells only of later changes, so the present range is applied here; 0 to 0
    // disables the bar.
    bar->setEnabled(bar->minimum() < bar->maximum());
    QObject::connect(bar, &QScrollBar::rangeChanged, bar,
            [bar](int minimum, int maximum) { bar->setEnabled(minimum < maximum); });
}
