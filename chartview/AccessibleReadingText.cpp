/*
 * Lets a screen reader read and steer a ReadingText. The name follows the reading mode of the
 * widget, while the text interface answers in offsets into the plain text, which are also the
 * cursor positions of the document. The queries for text at, before and after an offset all end in
 * textAtOffset(), which resolves special offsets and then takes a range from lineAt() for visual
 * lines or from boundaryAt() for the other units. Nothing is cached: caret, selection and text are
 * read from the widget on every call, and changes are written back through its text cursor.
 */
#include "chartview/AccessibleReadingText.h"
#include "chartview/SilentRole.h"

#include "chartview/ReadingText.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cstdlib>

namespace {

QAccessibleInterface* readingTextFactory(const QString& className, QObject* object)
{
    static_cast<void>(className);
    // Compares the exact class, so a subclass of ReadingText gets no interface from this factory.
    if (object != nullptr && object->metaObject() == &ReadingText::staticMetaObject) {
        return new AccessibleReadingText(static_cast<ReadingText*>(object));
    }
    return nullptr;
}

// The pair -1, -1 is the answer for "no such range"; textAfterOffset() and textBeforeOffset() also
// rely on it to notice a refused offset.
void invalid(int* start, int* end)
{
    *start = -1;
    *end = -1;
}

} // namespace

void AccessibleReadingText::installFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(readingTextFactory);
        return true;
    }();
    static_cast<void>(installed);
}

AccessibleReadingText::AccessibleReadingText(ReadingText* widget)
    : QAccessibleWidget(widget, QAccessible::StaticText)
{
}

ReadingText* AccessibleReadingText::reading() const
{
    return static_cast<ReadingText*>(widget());
}

QString AccessibleReadingText::plainText() const
{
    return reading()->toPlainText();
}

QString AccessibleReadingText::text(QAccessible::Text type) const
{
    if (type != QAccessible::Name) {
        return QAccessibleWidget::text(type);
    }
    const ReadingText* view = reading();
    if (view->plainReading()) {
        // The order sets the precedence: whole reading wins over reading by character, and the
        // line at the caret is what remains when neither flag is set.
        if (view->readWhole) {
            const QString context = view->property("syqReadingContext").toString();
            return context.isEmpty() ? plainText() : context + QLatin1Char('\n') + plainText();
        }
        if (view->readCharacter) {
            return characterAfterCaret();
        }
        return view->lineUnderCaret();
    }
    if (view->readWhole) {
        // Trimming removes the joining space when the accessible name or the line is empty.
        return (view->accessibleName() + QLatin1Char(' ') + view->lineUnderCaret()).trimmed();
    }
    return view->lineUnderCaret();
}

QString AccessibleReadingText::characterAfterCaret() const
{
    const QTextDocument* document = reading()->document();
    const int position = reading()->textCursor().position();
    const QChar next = document->characterAt(position);
    // A document ends with a paragraph separator of its own, so a caret behind the last character
    // gives a newline too.
    if (next == QChar::ParagraphSeparator || next == QChar::LineSeparator) {
        return QStringLiteral("\n");
    }
    // A character outside the basic plane is named whole, never as half of its pair.
    if (next.isHighSurrogate() && document->characterAt(position + 1).isLowSurrogate()) {
        return QString(next) + document->characterAt(position + 1);
    }
    // The caret can stand inside a pair: with a pair at 4 and 5 and the caret at 5, the half at 4
    // is fetched so that both are returned.
    if (next.isLowSurrogate() && document->characterAt(position - 1).isHighSurrogate()) {
        return QString(document->characterAt(position - 1)) + next;
    }
    // A null character or a half without its partner gives an empty text.
    return next.isNull() || next.isSurrogate() ? QString() : QString(next);
}

QAccessible::Role AccessibleReadingText::role() const
{
    const ReadingText* view = reading();
    if (view->property("syqSuppressReadingRole").toBool() || !view->plainReading()) {
        return silentReadingRole;
    }
    return QAccessible::StaticText;
}

QAccessible::State AccessibleReadingText::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = !reading()->plainReading();
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

void* AccessibleReadingText::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface) {
        // Converts to the second base before the pointer becomes void*; the caller would otherwise
        // get the address of the widget interface.
        return static_cast<QAccessibleTextInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
}

void AccessibleReadingText::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    const QTextCursor cursor = reading()->textCursor();
    // A text cursor has at most one selection, so index 0 is the only one that exists. The start
    // is the smaller offset, whichever way the user selected.
    if (selectionIndex == 0 && cursor.hasSelection()) {
        *startOffset = cursor.selectionStart();
        *endOffset = cursor.selectionEnd();
        return;
    }
    invalid(startOffset, endOffset);
}

int AccessibleReadingText::selectionCount() const
{
    return reading()->textCursor().hasSelection() ? 1 : 0;
}

void AccessibleReadingText::addSelection(int startOffset, int endOffset)
{
    // With a single selection available, adding one replaces the current one.
    setSelection(0, startOffset, endOffset);
}

void AccessibleReadingText::removeSelection(int selectionIndex)
{
    if (selectionIndex != 0) {
        return;
    }
    // textCursor() hands out a copy, so the change takes effect only when it is set back; the
    // caret stays where it was.
    QTextCursor cursor = reading()->textCursor();
    cursor.clearSelection();
    reading()->setTextCursor(cursor);
}

void AccessibleReadingText::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    const int size = characterCount();
    // Both ends may equal the size, which is the position behind the last character; an offset
    // outside 0 to size is refused, not clipped.
    if (selectionIndex != 0 || startOffset < 0 || endOffset < 0 || startOffset > size || endOffset > size) {
        return;
    }
    // The name is the whole text while readWhole is set, so whole reading is left before the caret
    // moves.
    reading()->leaveWholeReading();
    QTextCursor cursor = reading()->textCursor();
    cursor.setPosition(startOffset);
    // The anchor stays at startOffset and the caret goes to endOffset: start 8 and end 3 select 3
    // to 8 with the caret at 3.
    cursor.setPosition(endOffset, QTextCursor::KeepAnchor);
    reading()->setTextCursor(cursor);
}

int AccessibleReadingText::cursorPosition() const
{
    return reading()->textCursor().position();
}

void AccessibleReadingText::setCursorPosition(int position)
{
    if (position < 0 || position > characterCount()) {
        return;
    }
    reading()->leaveWholeReading();
    QTextCursor cursor = reading()->textCursor();
    cursor.setPosition(position);
    reading()->setTextCursor(cursor);
}

QString AccessibleReadingText::text(int startOffset, int endOffset) const
{
    const QString all = plainText();
    // An end of -1 means the end of the text: for "abcdef", 2 and -1 give "cdef". An end beyond
    // the text gives an empty string and not the part that exists.
    const int end = endOffset == -1 ? static_cast<int>(all.size()) : endOffset;
    if (startOffset < 0 || end < startOffset || end > all.size()) {
        return QString();
    }
    return all.mid(startOffset, end - startOffset);
}

int AccessibleReadingText::resolveOffset(int offset) const
{
    // -2 stands for the caret and -1 for the end of the text. Other negative values pass through
    // unchanged and are refused by textAtOffset().
    if (offset == -2) {
        return cursorPosition();
    }
    if (offset == -1) {
        return characterCount();
    }
    return offset;
}

bool AccessibleReadingText::lineAt(int offset, int* start, int* end) const
{
    const QTextDocument* document = reading()->document();
    const QTextBlock block = document->findBlock(offset);
    const QTextLayout* layout = block.isValid() ? block.layout() : nullptr;
    // The layout counts from the start of its paragraph, so the block's position is subtracted
    // here and added again below.
    const QTextLine line = layout != nullptr ? layout->lineForTextPosition(offset - block.position())
                                             : QTextLine();
    // Without a laid-out line the range is empty at the offset. It is still filled in, because the
    // callers use the range and not the returned flag.
    if (!line.isValid()) {
        *start = offset;
        *end = offset;
        return false;
    }
    *start = block.position() + line.textStart();
    *end = *start + line.textLength();
    // The paragraph separator belongs to the last visual line of its paragraph. In a block at 10,
    // a last line starting at 6 with 4 characters covers 16 to 21. The final paragraph has no
    // separator in the plain text, so nothing is added there.
    if (line.lineNumber() == layout->lineCount() - 1 && block.next().isValid()) {
        *end += 1;
    }
    return true;
}

bool AccessibleReadingText::boundaryAt(int offset, QAccessible::TextBoundaryType type, int* start,
                                       int* end) const
{
    const QString all = plainText();
    const int size = static_cast<int>(all.size());
    if (type == QAccessible::NoBoundary) {
        *start = 0;
        *end = size;
        return true;
    }
    // A block's length counts a separator even for the last block, hence the limit: in "ab\ncd"
    // the second block starts at 3 with length 3, and its end of 6 is cut to 5. This case is
    // handled before the check for the end of the text, so the last paragraph is still found from
    // there.
    if (type == QAccessible::ParagraphBoundary) {
        const QTextBlock block = reading()->document()->findBlock(offset);
        *start = block.position();
        *end = std::min(size, block.position() + block.length());
        return true;
    }
    // Behind the last character there is no word, sentence or grapheme, so the range is empty at
    // the end.
    if (offset >= size) {
        *start = size;
        *end = size;
        return false;
    }
    // Types without a case of their own, single characters among them, fall to graphemes, so a
    // combined character is kept whole. Lines do not come here; textAtOffset() sends them to
    // lineAt().
    const QTextBoundaryFinder::BoundaryType finderType = type == QAccessible::WordBoundary
        ? QTextBoundaryFinder::Word
        : type == QAccessible::SentenceBoundary ? QTextBoundaryFinder::Sentence
                                                 : QTextBoundaryFinder::Grapheme;
    QTextBoundaryFinder finder(finderType, all);
    finder.setPosition(offset);
    // Steps back only from inside a unit. In "one two" offset 5 goes back to 4 and the next
    // boundary is 7, giving "two"; offset 3 is a boundary already and gives the space, 3 to 4. The
    // start must be read before toNextBoundary() moves the finder.
    if (!finder.isAtBoundary()) {
        finder.toPreviousBoundary();
    }
    *start = static_cast<int>(finder.position());
    *end = static_cast<int>(finder.toNextBoundary());
    // The finder answers -1 when no boundary follows; the unit then runs to the end of the text.
    if (*end < 0) {
        *end = size;
    }
    return true;
}

QString AccessibleReadingText::rangeText(int start, int end, int* startOffset, int* endOffset) const
{
    *startOffset = start;
    *endOffset = end;
    return plainText().mid(start, end - start);
}

QString AccessibleReadingText::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const
{
    const int position = resolveOffset(offset);
    // The position behind the last character is accepted, as the caret can stand there.
    if (position < 0 || position > characterCount()) {
        invalid(startOffset, endOffset);
        return QString();
    }
    int start = position;
    int end = position;
    if (boundaryType == QAccessible::LineBoundary) {
        lineAt(position, &start, &end);
    } else {
        boundaryAt(position, boundaryType, &start, &end);
    }
    return rangeText(start, end, startOffset, endOffset);
}

QString AccessibleReadingText::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                               int* startOffset, int* endOffset) const
{
    const int size = characterCount();
    int start = -1;
    int end = -1;
    textAtOffset(offset, boundaryType, &start, &end);
    // The next unit starts where the one at the offset ends: by words in "one two", offset 1 lies
    // in 0 to 3, so the answer is the space at 3. A refused offset leaves the end at -1 and a unit
    // at the end of the text has no successor; both give no range.
    if (end < 0 || end >= size || boundaryType == QAccessible::NoBoundary) {
        invalid(startOffset, endOffset);
        return QString();
    }
    return textAtOffset(end, boundaryType, startOffset, endOffset);
}

QString AccessibleReadingText::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                                int* startOffset, int* endOffset) const
{
    int start = -1;
    int end = -1;
    textAtOffset(offset, boundaryType, &start, &end);
    // Mirrors textAfterOffset(): the character just before the unit belongs to the previous one.
    // By words in "one two", offset 5 lies in 4 to 7, and position 3 gives the space. A unit
    // starting at 0 has none before it.
    if (start <= 0 || boundaryType == QAccessible::NoBoundary) {
        invalid(startOffset, endOffset);
        return QString();
    }
    return textAtOffset(start - 1, boundaryType, startOffset, endOffset);
}

int AccessibleReadingText::characterCount() const
{
    return static_cast<int>(plainText().size());
}

QRect AccessibleReadingText::characterRect(int offset) const
{
    const int size = characterCount();
    if (offset < 0 || offset > size) {
        return QRect();
    }
    const ReadingText* view = reading();
    // A separate cursor on the document does the measuring, so the user's caret does not move.
    QTextCursor cursor(view->document());
    cursor.setPosition(offset);
    QRect rect = view->cursorRect(cursor);
    if (offset < size) {
        int lineStart = 0;
        int lineEnd = 0;
        int nextStart = 0;
        int nextEnd = 0;
        lineAt(offset, &lineStart, &lineEnd);
        lineAt(offset + 1, &nextStart, &nextEnd);
        // A character's width is the distance between the carets on both sides of it. That holds
        // only within one visual line; at a line's end the next caret stands on another line, and
        // the plain caret rectangle is kept.
        if (nextStart == lineStart) {
            QTextCursor next(view->document());
            next.setPosition(offset + 1);
            const QRect nextRect = view->cursorRect(next);
            // In right-to-left text the next caret lies to the left, so the smaller x is the left
            // edge: carets at 38 and 30 give x 30 and width 8. A character without width still
            // gets 1.
            const int left = std::min(rect.x(), nextRect.x());
            rect = QRect(left, rect.y(), std::max(1, std::abs(nextRect.x() - rect.x())), rect.height());
        }
    }
    // cursorRect() works in viewport coordinates, while a screen reader expects screen
    // coordinates.
    return QRect(view->viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

int AccessibleReadingText::offsetAtPoint(const QPoint& point) const
{
    const ReadingText* view = reading();
    // The screen point is mapped to the viewport first, since cursorForPosition() expects it
    // there.
    return view->cursorForPosition(view->viewport()->mapFromGlobal(point)).position();
}

void AccessibleReadingText::scrollToSubstring(int startIndex, int endIndex)
{
    if (startIndex < 0 || startIndex > endIndex || endIndex > characterCount()) {
        return;
    }
    ReadingText* view = reading();
    QTextCursor cursor(view->document());
    cursor.setPosition(startIndex);
    const QRect rect = view->cursorRect(cursor);
    const QRect visible = view->viewport()->rect();
    QScrollBar* vertical = view->verticalScrollBar();
    // Moves the bar only by what sticks out, and not at all when the caret rectangle at startIndex
    // is in view: a top at -15 with the bar at 100 sets it to 85. The horizontal bar below follows
    // the same rule.
    if (rect.top() < visible.top()) {
        vertical->setValue(vertical->value() - (visible.top() - rect.top()));
    } else if (rect.bottom() > visible.bottom()) {
        vertical->setValue(vertical->value() + (rect.bottom() - visible.bottom()));
    }
    QScrollBar* horizontal = view->horizontalScrollBar();
    if (rect.left() < visible.left()) {
        horizontal->setValue(horizontal->value() - (visible.left() - rect.left()));
    } else if (rect.right() > visible.right()) {
        horizontal->setValue(horizontal->value() + (rect.right() - visible.right()));
    }
}

QString AccessibleReadingText::attributes(int offset, int* startOffset, int* endOffset) const
{
    const int size = characterCount();
    // The whole text counts as one run without attributes, so a valid offset, the end included,
    // gets the range 0 to size along with the empty string.
    if (offset < 0 || offset > size) {
        invalid(startOffset, endOffset);
    } else {
        *startOffset = 0;
        *endOffset = size;
    }
    return QString();
}
