#pragma once

#include <QObject>

// Application-wide window placement: every top-level window is put inside
// its screen's available area, title bar included (keepWindowOnScreen), when
// it is shown, and once more when it first appears on the screen, where the
// desktop's real frame around it is known. A dialog that Qt puts over its
// parent keeps that place and is only pulled inside (keepDialogOverParent).
class WindowPlacement : public QObject {
    Q_OBJECT

public:
    explicit WindowPlacement(QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
