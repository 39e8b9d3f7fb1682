#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class ReadingText;

// The account deletion dialog: consequences, keep-or-clear choice, consent,
// the deletion code and its two requests. It cannot be closed while a
// request of its own runs.
class DeletionDialog : public QDialog {
    Q_OBJECT

public:
    explicit DeletionDialog(QWidget* parent);
    ~DeletionDialog() override;

    void reject() override;

    void setBusy(bool running);
    bool isBusy() const { return busy; }
    void updateControls();
    // Shows the text in the result view and announces it (assertive).
    void showStatus(const QString& text);

    bool codeSent = false;
    QRadioButton* keep;
    QRadioButton* clear;
    QCheckBox* consent;
    QLineEdit* code;
    ReadingText* result;
    QPushButton* back;
    QPushButton* sendCode;
    QPushButton* confirm;

private:
    bool busy = false;
};
