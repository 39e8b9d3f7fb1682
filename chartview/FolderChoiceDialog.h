#pragma once

#include <QDialog>

class DialogPicker;
class QDialogButtonBox;
class QLabel;
class QPushButton;

// "选择分类": the dialog that asks which folder a case goes to, laid out
// alike wherever a case is saved: the folder picker beside its label, a line
// that says what is missing, and 确定, 取消 and 新建分类 in one row of
// buttons. The caller fills the picker and acts on the buttons; the picker
// has the focus.
class FolderChoiceDialog : public QDialog {
    Q_OBJECT

public:
    explicit FolderChoiceDialog(QWidget* parent);

    DialogPicker* picker() const { return choice; }
    QLabel* message() const { return note; }
    QPushButton* createButton() const { return create; }
    QDialogButtonBox* buttons() const { return box; }

private:
    DialogPicker* choice;
    QLabel* note;
    QPushButton* create;
    QDialogButtonBox* box;
};
