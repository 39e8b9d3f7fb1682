#pragma once

#include <QObject>

// Application-wide: the mouse wheel scrolls scroll areas with a short
// animation of the scroll bar's value; notches that arrive while it runs add
// up from where the previous one was heading. Ctrl+wheel, areas that scroll
// per item and touchpads' pixel deltas keep their own behaviour (touchpads
// jump straight to the target).
class SmoothScrolling : public QObject {
    Q_OBJECT

public:
    explicit SmoothScrolling(QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
