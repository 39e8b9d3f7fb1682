#pragma once

#include <QColor>
#include <QPushButton>
#include <QString>

class QLabel;
class QPalette;

// The corner's own account button (windows without a navigation rail): the
// style draws frame, bevel and focus, the text is drawn centred on one line.
class AccountStatusButton : public QPushButton {
    Q_OBJECT

public:
    explicit AccountStatusButton(QWidget* parent);
    ~AccountStatusButton() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The two-line sync status button at the right end of the status bar.
class SyncStatusButton : public QPushButton {
    Q_OBJECT

public:
    SyncStatusButton();
    ~SyncStatusButton() override;

    // Texts, colour and look (paper: a tinted pill); the accessible name is
    // the primary line, a line feed and the secondary one when there is one.
    void showStatus(const QString& primary, const QString& secondary, const QPalette& palette);

    QString primaryText() const;
    QString secondaryText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    QLabel* primaryLabel;
    QLabel* secondaryLabel;
};
