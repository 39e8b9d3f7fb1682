#pragma once

#include <QPushButton>

class NavigationRail;

// A button of the navigation rail that paints its own line icon: a category
// (checkable), the settings gear or the account figure. Only the account
// button paints its text; the others show it as tool tip and accessible name.
class NavigationButton : public QPushButton {
    Q_OBJECT

public:
    enum Kind { Category = 0, Settings = 1, Account = 2 };

    NavigationButton(const QString& text, int kind, NavigationRail* parent);

    int kind() const { return buttonKind; }

    // The side of the icon: max(32, 1.2 × the font's line height).
    int iconSide() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showToolTip(const QPoint& global);

    int buttonKind;
};
