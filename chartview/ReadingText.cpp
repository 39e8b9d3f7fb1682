/*
 * Keeps the accessible reading of a read-only text view in step with its caret. Gaining focus sets
 * the view to be read whole; a navigation key, or a click while it has focus, ends that, and an
 * unmodified Left or Right asks for a single character. Line changes found by checkLineChange are
 * posted as name changes, while a view in plain reading gets focus events instead.
 */
#include "chartview/ReadingText.h"

#include "chartview/AccessibleReadingText.h"
#include "platform/Announcement.h"

#include <QKeyEvent>
#include <QTextCursor>

ReadingText::ReadingText(QWidget* parent)
    : QTextBrowser(parent)
{
    AccessibleReadingText::installFactory();
    setProperty("syqReadOnlyReading", true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTabChangesFocus(true);
    connect(this, &QTextBrowser::cursorPositionChanged, this, &ReadingText::checkLineChange);
    connect(this, &QTextBrowser::textChanged, this, &ReadingText::checkLineChange);
}

QString ReadingText::lineUnderCaret() const
{
    QTextCursor cursor = textCursor();
    cursor.clearSelection();
    cursor.select(QTextCursor::LineUnderCursor);
    return cursor.selectedText();
}

bool ReadingText::plainReading() const
{
    return property("syqPlainReading").toBool();
}

void ReadingText::leaveWholeReading()
{
    readWhole = false;
    readCharacter = false;
}

void ReadingText::checkLineChange()
{
    const QString line = lineUnderCaret();
    // isValid tells a line never recorded from a recorded empty one, since both read as an empty
    // string. The text is compared, not the position, so moving between two identical lines posts
    // nothing.
    if (property("lastReadingLine").toString() == line && property("lastReadingLine").isValid()) {
        return;
    }
    setProperty("lastReadingLine", line);
    if (hasFocus() && !plainReading()) {
        platform::postAccessibleEvent(this, QAccessible::NameChanged);
    }
}

void ReadingText::focusInEvent(QFocusEvent* event)
{
    readWhole = true;
    readCharacter = false;
    QTextBrowser::focusInEvent(event);
    if (plainReading()) {
        platform::postAccessibleEvent(this, QAccessible::Focus);
    }
}

void ReadingText::mousePressEvent(QMouseEvent* event)
{
    if (hasFocus()) {
        leaveWholeReading();
    }
    QTextBrowser::mousePressEvent(event);
}

void ReadingText::keyPressEvent(QKeyEvent* event)
{
    const int before = textCursor().position();
    bool navigation = false;
    bool plainArrow = false;
    switch (event->key()) {
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        leaveWholeReading();
        navigation = true;
        plainArrow = (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)
            && (event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier)) == Qt::NoModifier;
        break;
    default:
        break;
    }
    // Set before the base class moves the caret, because that move runs checkLineChange and the
    // name read then depends on this flag. Left at the start of the text moves nothing, and the
    // comparison with before keeps plain reading from posting again.
    readCharacter = plainArrow;
    QTextBrowser::keyPressEvent(event);
    if (plainReading() && navigation && hasFocus()
        && (!plainArrow || textCursor().position() != before)) {
        platform::postAccessibleEvent(this, QAccessible::Focus);
    }
}
