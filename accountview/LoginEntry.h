#pragma once

#include <QLineEdit>

// A field of the login dialog: Return and Enter only say "returnPressed",
// so the dialog's default button never answers them directly.
class LoginEntry : public QLineEdit {
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;
    ~LoginEntry() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class QWidget;

// The warning box of the account dialogs: title "提示", the message as plain
// text, one OK button.
void showAccountWarning(QWidget* parent, const QString& message);
