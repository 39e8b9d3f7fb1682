#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

class QApplication;
class QWidget;

namespace app {

// Gives activation and focus back to the window (and widget) that had them
// when a program-shown window or dialog closes, and brings the program's
// first window forward. Never consumes an event.
class WindowFocus : public QObject {
    Q_OBJECT

public:
    explicit WindowFocus(QObject* parent);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QPointer<QWidget> previousWindow;
        QPointer<QWidget> previousFocus;
    };

    void shown(QWidget* widget);
    void hidden(QWidget* widget);

    QHash<QWidget*, Entry> returns;
    bool firstShow = true;
};

// Creates the filter as a child of the application and installs it for the
// whole application.
void installWindowFocus(QApplication* application);

} // namespace app
