#pragma once

#include <QLabel>
#include <QList>
#include <QRect>

// A label a keyboard and screen-reader user can move to and have read (see
// AccessibleReading). Dynamic properties steer the reading:
// "syqReadingEntryPrefix" (spoken before the name), "syqSuppressReadingRole"
// (no role) and "readingHeading" (heading role).
class ReadingLabel : public QLabel {
    Q_OBJECT

public:
    explicit ReadingLabel(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
};

// The plate's hexagram names: paints its "primary" and "changed" properties
// centred over the primary and changed columns of the line rows.
class HexagramLabel : public ReadingLabel {
public:
    using ReadingLabel::ReadingLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The plate's additional information: one entry per line of its text
// ("heading：item、item…"), laid out in two columns; the reader moves line by
// line and the accessible name is the current line.
class AdditionalLabel : public ReadingLabel {
public:
    using ReadingLabel::ReadingLabel;

    void setCurrentLine(int index);
    int current() const { return currentLine; }
    const QList<QRect>& lineRectangles() const { return lineRects; }

    // Lays out (and, with a painter, paints) the lines; returns the height.
    int layoutLines(QPainter* painter, int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList entries() const;

    int currentLine = 0;
    // Refreshed by every layout pass, measuring ones included.
    mutable QList<QRect> lineRects;
};
