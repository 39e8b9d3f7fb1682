#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class NavigationButton;
class QFrame;
class QListWidget;
class QScrollArea;
class QVBoxLayout;

// The narrow column at the left edge of the main window: the categories of
// divination, then the settings and account buttons. Its buttons form a
// closed keyboard ring (arrows, Home, End, Enter); Ctrl+Tab switches
// categories once there are two; F1 focuses the current category.
class NavigationRail : public QWidget {
    Q_OBJECT

public:
    explicit NavigationRail(QWidget* parent);

    NavigationButton* addCategory(const QString& id, const QString& text);
    void activateCategory(NavigationButton* button);
    // The category buttons in order, then settings, then account.
    Q_INVOKABLE QList<QWidget*> focusWidgets() const;
    void focusCurrentCategory();
    void updateWidth();
    void showCategorySwitcher(bool backward);
    void closeCategorySwitcher(bool commit);

    QString currentCategoryId() const { return currentCategory; }
    bool switcherOpen() const { return !switcher.isNull(); }

signals:
    void categoryActivated(const QString& id);
    void settingsRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool handleKey(QObject* watched, QEvent* event);
    bool ownsWindowOf(QObject* object) const;
    static bool modalOrPopupActive();
    void moveFocus(QWidget* target);

    QList<NavigationButton*> categories;
    QVBoxLayout* categoryLayout = nullptr;
    QScrollArea* scrollArea = nullptr;
    NavigationButton* settingsButton = nullptr;
    NavigationButton* accountButton = nullptr;
    QString currentCategory;
    QPointer<QFrame> switcher;
    QListWidget* switcherList = nullptr;
    QPointer<QWidget> focusBeforeSwitcher;
};
