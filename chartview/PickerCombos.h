#pragma once

#include <QComboBox>

#include <functional>

class QPushButton;

// The program's drop-down pickers. A QuietCombo opens its list with Return,
// Enter or Space, centres its items and reads its current choice as its
// accessible value (see AccessibleCombo).
class QuietCombo : public QComboBox {
    Q_OBJECT

public:
    explicit QuietCombo(QWidget* parent = nullptr);

    void showPopup() override;
    // Room for the item delegate's text margins, which the combo's own measure leaves out.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // This Qt cannot hand the closed combo's label to the item delegate; the
    // combo paints it with the delegate itself.
    void paintEvent(QPaintEvent* event) override;
};

// A picker of a dialog on which Enter answers the dialog as on its other
// fields: on the closed picker, and on an item picked in its open list, where
// a plain QuietCombo would only open and close its list. The dialog is
// answered by its default button; while that button is disabled, or while
// the picker still needs a choice (setChoiceNeeded), Enter on the closed
// picker opens its list and an item picked there only closes it.
class DialogPicker : public QuietCombo {
    Q_OBJECT

public:
    explicit DialogPicker(QWidget* parent = nullptr);

    // Whether the dialog cannot be answered before this picker gets another
    // choice (for example while it shows "未选择"); by default it never holds
    // the dialog back.
    void setChoiceNeeded(std::function<bool()> needed);
    void showPopup() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The enabled default button of the dialog, or null.
    QPushButton* answerButton() const;
    bool canAnswer() const;
    void answer();

    std::function<bool()> choiceNeeded;
    bool enterInList = false;
};

// The state of one line (少阴 8, 少阳 7, 老阴 6, 老阳 9), painted as a line
// glyph; nothing is chosen at first ("未选择"). The casting window sets the
// property "incomplete" on a picker it still needs.
class StateCombo : public QuietCombo {
    Q_OBJECT

public:
    explicit StateCombo(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A trigram, painted with its three bars and its name. Items carry the code
// ("0"/"1", bottom line first) as Qt::UserRole and the name as
// Qt::AccessibleTextRole.
class TrigramCombo : public QuietCombo {
public:
    explicit TrigramCombo(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
