#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// Application-wide focus mark of labels: a label that the keyboard can reach
// (a reading label, a summary line of a dialog) has no frame of its own that
// a style could mark, so while one has the focus this filter lets it paint
// and then draws the look's focus mark over its edge (drawFocusMark). The
// mark takes no room of its own: a label that can take the focus, and
// every reading label, keeps a few pixels round its text for it, set each
// time the label is polished.
class LabelFocusMark : public QObject {
    Q_OBJECT

public:
    explicit LabelFocusMark(QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> painting;
};
