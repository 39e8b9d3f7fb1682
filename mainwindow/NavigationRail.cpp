/*
 * Lays out the rail, keeps one category current and handles the keyboard for both the rail and the
 * category switcher. Clicks and a committed switcher choice both go through activateCategory(),
 * which updates the checks, tells accessibility clients and emits a signal on a real change. Keys
 * come in through eventFilter(), installed on the whole application, and go to handleKey(), which
 * acts only for widgets in the rail's own window. The switcher exists from the first Ctrl+Tab
 * until Control is released or something cancels it, and a null switcher means it is closed.
 */
#include "mainwindow/NavigationRail.h"

#include "shell/ShellHelpers.h"
#include "mainwindow/NavigationAccessibility.h"
#include "mainwindow/NavigationButton.h"
#include "platform/Announcement.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

NavigationRail::NavigationRail(QWidget* parent)
    : QWidget(parent)
{
    installNavigationAccessibility();
    setObjectName(QStringLiteral("mainNavigation"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 6, 4, 10);
    layout->setSpacing(8);

    scrollArea = new QScrollArea(this);
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setWidgetResizable(true);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setFocusPolicy(Qt::NoFocus);
    scrollArea->setMinimumHeight(48);
    scrollArea->setAutoFillBackground(false);
    scrollArea->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("navigationCategories"));
    content->setAccessibleName(QStringLiteral("导航"));
    content->setAutoFillBackground(false);
    categoryLayout = new QVBoxLayout(content);
    categoryLayout->setContentsMargins(0, 0, 0, 0);
    categoryLayout->setSpacing(6);
    // The stretch stays last and pushes the categories to the top; addCategory() inserts each
    // button before it.
    categoryLayout->addStretch();
    scrollArea->setWidget(content);
    // The scroll area takes all spare height, which keeps the settings and account buttons at the
    // bottom.
    layout->addWidget(scrollArea, 1);

    settingsButton = new NavigationButton(QStringLiteral("设置"), NavigationButton::Settings, this);
    settingsButton->setObjectName(QStringLiteral("navigationSettings"));
    layout->addWidget(settingsButton);
    accountButton = new NavigationButton(QStringLiteral("登录"), NavigationButton::Account, this);
    accountButton->setObjectName(QStringLiteral("accountStatus"));
    accountButton->setAccessibleName(QStringLiteral("登录账号，未登录"));
    layout->addWidget(accountButton);

    settingsButton->installEventFilter(this);
    accountButton->installEventFilter(this);
    connect(settingsButton, &QPushButton::clicked, this, [this] {
        settingsButton->setFocus(Qt::OtherFocusReason);
        emit settingsRequested();
    });

    addCategory(QStringLiteral("zeduza"), QStringLiteral("六爻"));

    auto* jump = new QShortcut(QKeySequence(Qt::Key_F1), this);
    jump->setContext(Qt::WindowShortcut);
    connect(jump, &QShortcut::activated, this, &NavigationRail::focusCurrentCategory);

    // The filter also sits on the rail and its buttons, so an event of theirs that it lets pass
    // comes by twice. Keys it handles are consumed the first time and act once.
    qApp->installEventFilter(this);
    installEventFilter(this);
    updateWidth();
}

NavigationButton* NavigationRail::addCategory(const QString& id, const QString& text)
{
    auto* button = new NavigationButton(text, NavigationButton::Category, this);
    button->setObjectName(QStringLiteral("navigationCategory_") + id);
    button->setProperty("categoryId", id);
    // The index equals the number of categories so far, so the layout follows the order of the
    // list. Inserting also moves the button from the rail into the scrolled content.
    categoryLayout->insertWidget(static_cast<int>(categories.size()), button);
    categories.append(button);
    // The first category becomes current silently: categoryActivated is not emitted for it.
    if (currentCategory.isEmpty()) {
        currentCategory = id;
        button->setChecked(true);
    }
    button->installEventFilter(this);
    connect(button, &QPushButton::clicked, this, [this, button] { activateCategory(button); });
    updateWidth();
    return button;
}

void NavigationRail::activateCategory(NavigationButton* button)
{
    const QString id = button->property("categoryId").toString();
    const bool changed = id != currentCategory;
    currentCategory = id;
    for (NavigationButton* category : std::as_const(categories)) {
        // A click has already toggled the checkable button, so clicking the current category would
        // leave it unchecked. Setting every button again restores exactly one check.
        category->setChecked(category == button);
        // The flag names the state that changed, not its new value, so buttons that lost the
        // selection send it too. The check is set first because AccessibleCategory::state() reads
        // it.
        QAccessible::State selected;
        selected.selected = true;
        QAccessibleStateChangeEvent event(category, selected);
        if (QAccessible::isActive()) {
            QAccessible::updateAccessibility(&event);
        }
        platform::postAccessibleEvent(category, QAccessible::StateChanged);
    }
    if (changed) {
        emit categoryActivated(id);
    }
}

QList<QWidget*> NavigationRail::focusWidgets() const
{
    // This order is also the ring that the arrow, Home and End keys walk through.
    QList<QWidget*> widgets;
    for (NavigationButton* category : categories) {
        widgets.append(category);
    }
    widgets.append(settingsButton);
    widgets.append(accountButton);
    return widgets;
}

bool NavigationRail::modalOrPopupActive()
{
    return QApplication::activeModalWidget() != nullptr || QApplication::activePopupWidget() != nullptr;
}

void NavigationRail::focusCurrentCategory()
{
    if (modalOrPopupActive()) {
        return;
    }
    for (NavigationButton* category : std::as_const(categories)) {
        if (category->property("categoryId").toString() == currentCategory) {
            category->setFocus(Qt::ShortcutFocusReason);
            scrollArea->ensureWidgetVisible(category, 50, 50);
            return;
        }
    }
}

void NavigationRail::updateWidth()
{
    int widest = 0;
    for (QWidget* widget : focusWidgets()) {
        widest = std::max(widest, widget->sizeHint().width());
    }
    // The layout margins take 8 of the 12 pixels: a widest hint of 48 gives a rail of 60 and
    // leaves the buttons 52.
    setFixedWidth(widest + 12);
}

void NavigationRail::showCategorySwitcher(bool backward)
{
    const int count = static_cast<int>(categories.size());
    // With a single category there is nothing to switch to, though handleKey() still consumes the
    // key.
    if (count < 2) {
        return;
    }
    // Built on the first press only; further presses while it is open just move the row.
    if (switcher.isNull()) {
        focusBeforeSwitcher = QApplication::focusWidget();
        QWidget* host = window();
        auto* frame = new QFrame(host);
        frame->setObjectName(QStringLiteral("categorySwitcher"));
        frame->setFrameShape(QFrame::StyledPanel);
        frame->setBackgroundRole(QPalette::Base);
        frame->setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(frame);
        layout->addWidget(new QLabel(QStringLiteral("切换门类"), frame));
        switcherList = new QListWidget(frame);
        switcherList->setAccessibleName(QStringLiteral("切换门类"));
        switcherList->setSelectionMode(QAbstractItemView::SingleSelection);
        layout->addWidget(switcherList);
        for (NavigationButton* category : std::as_const(categories)) {
            switcherList->addItem(category->text());
            if (category->property("categoryId").toString() == currentCategory) {
                // Starting on the current category makes the first press land on its neighbour.
                switcherList->setCurrentRow(switcherList->count() - 1);
            }
        }
        const int line = fontMetrics().height();
        // The switcher stays at least 24 pixels smaller than the window. With a line height of 16
        // and three categories it wants 144 high and 240 wide.
        const int height = std::min(host->height() - 24, line * (count + 3) + 48);
        const int width = std::min(host->width() - 24, std::max(240, line * 14));
        frame->setGeometry((host->width() - width) / 2, (host->height() - height) / 2, width, height);
        switcher = frame;
        frame->show();
        frame->raise();
        switcherList->setFocus(Qt::PopupFocusReason);
        // Run before filters installed since the rail was made.
        qApp->removeEventFilter(this);
        qApp->installEventFilter(this);
    }
    const int row = switcherList->currentRow();
    // Wraps at both ends; count is added so that the left side of % is not negative. With three
    // rows, backward from 0 gives 2 and forward from 2 gives 0.
    switcherList->setCurrentRow(backward ? (count + row - 1) % count : (count + row + 1) % count);
}

void NavigationRail::closeCategorySwitcher(bool commit)
{
    if (switcher.isNull()) {
        return;
    }
    // The row has to be read before the list is let go below.
    const int row = switcherList->currentRow();
    NavigationButton* target = row >= 0 && row < categories.size() ? categories.at(row) : nullptr;
    switcher->hide();
    // The key being handled may belong to the list inside this frame, so deletion waits for the
    // event loop. The pointers are cleared before activation and focus changes, so a nested call
    // finds the switcher closed and returns.
    switcher->deleteLater();
    switcher = nullptr;
    switcherList = nullptr;
    if (commit && target != nullptr) {
        activateCategory(target);
    }
    // Focus is left alone when the user has gone to another window or a dialog is open. Otherwise
    // it returns to where it was, or to the current category if that widget is now hidden or
    // disabled.
    if (window()->isActiveWindow() && !modalOrPopupActive()) {
        QWidget* previous = focusBeforeSwitcher;
        if (previous != nullptr && previous->isVisible() && previous->isEnabled()) {
            previous->setFocus(Qt::OtherFocusReason);
        } else {
            focusCurrentCategory();
        }
    }
    focusBeforeSwitcher = nullptr;
}

bool NavigationRail::ownsWindowOf(QObject* object) const
{
    auto* widget = qobject_cast<QWidget*>(object);
    return widget != nullptr && widget->window() == window();
}

void NavigationRail::moveFocus(QWidget* target)
{
    target->setFocus(Qt::TabFocusReason);
    // The cast serves only to compare pointers, as target may be any button of the ring. Settings
    // and account lie outside the scroll area and need no scrolling.
    if (categories.contains(static_cast<NavigationButton*>(target))) {
        scrollArea->ensureWidgetVisible(target, 50, 50);
    }
}

bool NavigationRail::handleKey(QObject* watched, QEvent* event)
{
    if (!ownsWindowOf(watched) || modalOrPopupActive()) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    // A handled key is consumed as shortcut override, press and release alike, but acts on the
    // press only. Accepting the override keeps Qt from giving the key to a shortcut instead.
    const bool press = event->type() == QEvent::KeyPress;
    const Qt::KeyboardModifiers modifiers = shell::keyModifiers(key);
    auto consume = [event] {
        event->accept();
        return true;
    };
    // Letting go of Control commits the row. This comes before the modifier checks, and repeated
    // releases from a held key are ignored.
    if (event->type() == QEvent::KeyRelease && key->key() == Qt::Key_Control && !key->isAutoRepeat()
        && !switcher.isNull()) {
        closeCategorySwitcher(true);
        return consume();
    }
    const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
    if (tab && (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier))) {
        if (press) {
            // Shift+Tab usually arrives as Backtab, so either sign means backward.
            showCategorySwitcher(modifiers.testFlag(Qt::ShiftModifier) || key->key() == Qt::Key_Backtab);
        }
        return consume();
    }
    if (key->key() == Qt::Key_Escape && !switcher.isNull()) {
        if (press) {
            closeCategorySwitcher(false);
        }
        return consume();
    }
    const QList<QWidget*> ring = focusWidgets();
    auto* button = qobject_cast<NavigationButton*>(watched);
    // Stays -1 for a widget outside the ring, whose keys pass through. That is how the arrow keys
    // still reach the switcher's list.
    const int index = button != nullptr ? static_cast<int>(ring.indexOf(button)) : -1;
    if (index < 0 || modifiers != Qt::NoModifier) {
        return false;
    }
    const int last = static_cast<int>(ring.size()) - 1;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (press) {
            button->click();
        }
        return consume();
    case Qt::Key_Home:
        if (press) {
            moveFocus(ring.first());
        }
        return consume();
    case Qt::Key_End:
        if (press) {
            moveFocus(ring.last());
        }
        return consume();
    case Qt::Key_Left:
    case Qt::Key_Up:
        if (press) {
            // Wraps around: with one category the ring has three buttons, so going back from 0
            // leads to 2.
            moveFocus(ring.at(index == 0 ? last : index - 1));
        }
        return consume();
    case Qt::Key_Right:
    case Qt::Key_Down:
        if (press) {
            moveFocus(ring.at(index == last ? 0 : index + 1));
        }
        return consume();
    // Space is among the keys left to QPushButton, which clicks on release.
    default:
        return false;
    }
}

bool NavigationRail::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
        return handleKey(watched, event);
    case QEvent::FontChange:
    case QEvent::ApplicationFontChange:
        if (watched == this || event->type() == QEvent::ApplicationFontChange) {
            // A filter runs before its target sees the event, so the new size hints are read only
            // once control is back in the event loop.
            QTimer::singleShot(0, this, &NavigationRail::updateWidth);
        }
        break;
    default:
        break;
    }
    // Everything below only decides whether an open switcher has to be cancelled.
    if (switcher.isNull()) {
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    const bool railWindow = widget != nullptr && widget == window();
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
        // The switcher's geometry is computed once, on opening, so it is closed rather than
        // refitted when the window changes size.
        if (railWindow) {
            closeCategorySwitcher(false);
        }
        break;
    case QEvent::Show:
        // A dialog or popup that opens takes over input, and handleKey() would then ignore the
        // Control release that normally closes the switcher.
        if (widget != nullptr && widget->isWindow() && widget != window()
            && (widget->isModal() || widget->windowType() == Qt::Popup)) {
            closeCategorySwitcher(false);
        }
        break;
    case QEvent::MouseButtonPress:
        // A press elsewhere in the window cancels the switcher but is not consumed, so the widget
        // under the mouse still gets it. Presses on the frame or its children leave it open.
        if (ownsWindowOf(watched) && !switcher->isAncestorOf(widget) && widget != switcher) {
            closeCategorySwitcher(false);
        }
        break;
    default:
        break;
    }
    return false;
}
