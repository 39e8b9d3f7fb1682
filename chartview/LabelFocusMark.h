#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// Application-wide focus mark of labels: a label that the keyboard can reach
// (a reading label, a summary line of a dialog) has no frame of its own that
// a style could mark, so while one has the focus this filter lets it paint
// and then draws the look's focus mark over its edge (drawFocusMark). The
// label keeps its size: the mark takes no room.
class LabelFocusMark : public QObject {
    Q_OBJECT

public:
    explicit LabelFocusMark(QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> painting;
};
