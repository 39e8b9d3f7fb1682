#pragma once

#include <QObject>
#include <QTimer>

class QApplication;

namespace app {

// Under a window manager the activation may pass between two windows of the
// program several times as one of them opens (the new window, the window it
// opened from, the new window again), and Qt reports the control with the
// keyboard in each: a reader heard the new window's field, the old window's
// row and the field again. While the activation changes, the focus reports
// are held; once it has stayed put a moment, the last one is reported, once,
// unless it is what the reader heard last, or the window announced something
// since the user's last key or click (the work of a dialog that closed said
// how it went): the announcement is what that key is heard as.
class ActivationFocusReport : public QObject {
    Q_OBJECT

public:
    explicit ActivationFocusReport(QObject* parent);
    ~ActivationFocusReport() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void settled();

    QTimer settle;
};

// Creates the filter as a child of the application, installs it for the
// whole application and takes the accessibility updates.
void installActivationFocusReport(QApplication* application);

} // namespace app
