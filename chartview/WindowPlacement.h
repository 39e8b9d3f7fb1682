#pragma once

#include <QObject>

// Application-wide window placement: every top-level window is put inside
// its screen's available area, title bar included (keepWindowOnScreen), when
// it is shown, and once more when it first appears on the screen, where the
// desktop's real frame around it is known. A dialog that Qt puts over its
// parent stays over it, inside the screen: it is put there with the frame
// it will get before it is mapped (keepDialogOverParent), once more when it
// is framed, and again when the desktop reports its parent where the
// program put the parent only after the dialog was placed, unless the user
// has moved the dialog meanwhile (centreDialogOverParent).
class WindowPlacement : public QObject {
    Q_OBJECT

public:
    explicit WindowPlacement(QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
