#pragma once

#include <QObject>

class QApplication;
class QMenu;
class QWidget;

namespace shell {

// Adjusts the standard context menu of every text field when it is shown:
// see addEditFeedback. Never consumes an event.
class TextMenuFeedback : public QObject {
    Q_OBJECT

public:
    explicit TextMenuFeedback(QObject* parent);

    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Creates the filter as a child of the application and installs it for the
// whole application.
void installTextMenuFeedback(QApplication* application);

// Once per action of the editor's text menu: the undo text reads "撤销", and
// after the action has done its work its Chinese name ("复制", "粘贴", ...) is
// announced on the editor.
void addEditFeedback(QMenu* menu, QWidget* editor);

} // namespace shell
