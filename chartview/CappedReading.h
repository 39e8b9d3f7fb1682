#pragma once

#include <QScrollArea>

class ReadingLabel;

// A word-wrapped plain-text reading label at most a few lines tall, so that a
// long text leaves the room below it to what follows. A text that fits is
// shown as the label alone shows it: no room kept, no scroll bar. A longer one
// scrolls inside the box: by the wheel, the scroll bar, and Up, Down, Page Up,
// Page Down, Home and End while the label has the focus. The label is the
// focus stop and carries the accessible name; its focus mark goes round the
// part in view.
class CappedReading : public QScrollArea {
    Q_OBJECT

public:
    CappedReading(int lines, QWidget* parent = nullptr);

    ReadingLabel* label() const { return reading; }
    // Shows the text from its start.
    void setText(const QString& text);

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // The height count lines take as the label lays them out.
    int linesHeight(int count) const;
    // The box's height for a label (with the box's frame) that is full tall.
    int cappedHeight(int full) const;
    bool scrollByKey(int key);

    int lines;
    ReadingLabel* reading;
};
