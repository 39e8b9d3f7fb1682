#pragma once

#include <QAccessibleWidget>

class ReadingText;

// The accessibility interface of ReadingText: its name is the whole text on
// arrival, then the line or the character the user moved to; its text
// interface works on positions of the plain text and on visual lines.
class AccessibleReadingText : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleReadingText(ReadingText* widget);

    QString text(QAccessible::Text type) const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    // Installed once per process, on the first ReadingText.
    static void installFactory();

private:
    ReadingText* reading() const;
    QString plainText() const;
    // The character right of the caret as one text: a surrogate pair whole, a paragraph end as "\n".
    QString characterAfterCaret() const;
    QString rangeText(int start, int end, int* startOffset, int* endOffset) const;
    // The visual line that holds the offset, its paragraph separator included.
    bool lineAt(int offset, int* start, int* end) const;
    // Any other boundary: grapheme, word, sentence, paragraph or everything.
    bool boundaryAt(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const;
    int resolveOffset(int offset) const;
};
