#include "chartview/EditorText.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

void setEditorText(QTextEdit* editor, const QString& text)
{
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

void keepVerticalScrollBar(QScrollArea* area)
{
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QScrollBar* bar = area->verticalScrollBar();
    bar->setEnabled(bar->minimum() < bar->maximum());
    QObject::connect(bar, &QScrollBar::rangeChanged, bar,
            [bar](int minimum, int maximum) { bar->setEnabled(minimum < maximum); });
}
