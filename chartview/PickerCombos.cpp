/*
 * Draws the closed face of several drop-down pickers and decides what Enter does on them. The
 * style paints frame and arrow, and the label area that is left goes to the item delegate or to a
 * glyph function. Keys reach the most derived picker first: the dialog variant tries to press the
 * default button and otherwise hands the key down to the base, which opens the list. For an item
 * picked with Enter, a filter on the list view sets a flag, the activated signal takes it back,
 * and the answer follows from the event loop.
 */
#include "chartview/PickerCombos.h"

#include "chartview/AccessibleCombo.h"
#include "chartview/ComboDelegates.h"
#include "chartview/FocusEntryReport.h"
#include "chartview/LineGlyphs.h"
#include "chartview/ThemePalettes.h"
#include "shell/ShellHelpers.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTimer>

#include <cmath>
#include <utility>

namespace {

// Frame and arrow of the combo, without its label; returns the label's area.
QRect drawComboFrame(QComboBox* combo, QStylePainter& painter)
{
    // Text and icon stay empty, so the style has no label to draw and the caller fills the
    // returned area itself.
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    option.subControls = QStyle::SC_All;
    // While the list is open the combo takes the "on" state, so that the style can show it as
    // open.
    if (combo->view() != nullptr && combo->view()->isVisible()) {
        option.state |= QStyle::State_On;
    }
    option.currentText.clear();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    return combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
}

bool isPlainEnter(const QKeyEvent* key)
{
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && shell::keyModifiers(key) == Qt::NoModifier;
}

int scaled(double value)
{
    return static_cast<int>(std::lround(value));
}

} // namespace

QuietCombo::QuietCombo(QWidget* parent)
    : QComboBox(parent)
{
    AccessibleCombo::installFactory();
    setProperty("syqQuietPicker", true);
    // The combo is the delegate's parent and deletes it. Derived pickers set another delegate in
    // their own constructors, which run after this one.
    setItemDelegate(new CenteredValue(this));
    view()->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view()->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
}

void QuietCombo::showPopup()
{
    nameComboList(this);
    // Heard as its current row, once: Qt told the row as it became current and then the list
    // as it took the keyboard.
    reportOnceAfter(view(), [this] { QComboBox::showPopup(); });
}

void QuietCombo::keyPressEvent(QKeyEvent* event)
{
    const bool opener =
        event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
    // The Enter of the number pad carries the keypad modifier, so that one is masked out before
    // the test for a plain key.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!isEditable() && !view()->isVisible() && plain && opener) {
        // Repeats of a held key are accepted without effect, so they neither open the list again
        // nor travel on to the parent widget.
        if (!event->isAutoRepeat()) {
            showPopup();
        }
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

DialogPicker::DialogPicker(QWidget* parent)
    : QuietCombo(parent)
{
    // Filters run last installed first, so this one sees Enter before the combo's own popup filter
    // uses it. It hangs on the present view; a view set later would be without it.
    view()->installEventFilter(this);
    connect(this, &QComboBox::activated, this, [this] {
        // The exchange clears the flag at each activation, so one Enter gives at most one answer
        // and a pick by mouse gives none. The signal also comes when the current item is picked
        // again.
        if (std::exchange(enterInList, false) && canAnswer()) {
            // After the list has closed, so that the answer (or its refusal) meets the dialog.
            QTimer::singleShot(0, this, &DialogPicker::answer);
        }
    });
}

void DialogPicker::setChoiceNeeded(std::function<bool()> needed)
{
    choiceNeeded = std::move(needed);
}

void DialogPicker::showPopup()
{
    // Enter in the list may have picked nothing and left the flag set. Without this reset, a later
    // pick by mouse would answer the dialog.
    enterInList = false;
    QuietCombo::showPopup();
}

QPushButton* DialogPicker::answerButton() const
{
    // The button a dialog's own Enter would press.
    for (QPushButton* button : window()->findChildren<QPushButton*>()) {
        // The search ends at the first visible default button. If it is disabled the result is
        // null, and no other button is tried.
        if (button->isDefault() && button->isVisible()) {
            return button->isEnabled() ? button : nullptr;
        }
    }
    return nullptr;
}

bool DialogPicker::canAnswer() const
{
    // An empty function would throw when called, so it is tested first and counts as no choice
    // needed.
    return answerButton() != nullptr && !(choiceNeeded && choiceNeeded());
}

void DialogPicker::answer()
{
    // Asked again because the button or the choice may have changed between the pick and this
    // delayed call.
    if (canAnswer()) {
        answerButton()->click();
    }
}

void DialogPicker::keyPressEvent(QKeyEvent* event)
{
    if (isPlainEnter(event) && !view()->isVisible() && canAnswer()) {
        if (!event->isAutoRepeat()) {
            answer();
        }
        event->accept();
        return;
    }
    QuietCombo::keyPressEvent(event);
}

bool DialogPicker::eventFilter(QObject* watched, QEvent* event)
{
    // The open list takes Enter already at its shortcut override.
    const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
    if (watched == view() && key && view()->isVisible() && isPlainEnter(static_cast<QKeyEvent*>(event))) {
        // The event is only noted and passed on, since the list itself must still pick the item
        // and send activated.
        enterInList = true;
    }
    return QuietCombo::eventFilter(watched, event);
}

namespace {

int delegateTextMargins(const QWidget* combo)
{
    // One margin on each side, each a pixel wider than the style's focus margin: a metric of 2
    // gives 2 * (2 + 1) = 6.
    return 2 * (combo->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, combo) + 1);
}

} // namespace

QSize QuietCombo::sizeHint() const
{
    return QComboBox::sizeHint() + QSize(delegateTextMargins(this), 0);
}

QSize QuietCombo::minimumSizeHint() const
{
    return QComboBox::minimumSizeHint() + QSize(delegateTextMargins(this), 0);
}

void QuietCombo::paintEvent(QPaintEvent* event)
{
    if (isEditable()) {
        QComboBox::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    const QRect field = drawComboFrame(this, painter);
    if (currentIndex() < 0) {
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(field, Qt::AlignCenter, placeholderText());
        return;
    }
    QStyleOptionViewItem item;
    item.initFrom(this);
    item.rect = field;
    // The frame already shows focus and hover; with these states left on, the delegate could paint
    // the label like a highlighted list row.
    item.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    item.widget = this;
    item.font = font();
    itemDelegate()->paint(&painter, item, model()->index(currentIndex(), modelColumn(), rootModelIndex()));
}

StateCombo::StateCombo(QWidget* parent)
    : QuietCombo(parent)
{
    const struct {
        const char* text;
        int value;
    } states[] = {{"少阴", 8}, {"少阳", 7}, {"老阴", 6}, {"老阳", 9}};
    for (const auto& state : states) {
        const QString text = QString::fromUtf8(state.text);
        addItem(text, state.value);
        setItemData(count() - 1, text, Qt::AccessibleTextRole);
    }
    setPlaceholderText(QStringLiteral("未选择"));
    // The first item added to an empty combo becomes current by itself, so the choice is taken
    // back here.
    setCurrentIndex(-1);
    setItemDelegate(new StateDelegate(this));
    setMinimumWidth(180);
    setMinimumHeight(48);
}

void StateCombo::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect field = drawComboFrame(this, painter);
    const bool dark = isDarkPalette(palette());
    // Setting a dynamic property does not repaint a widget; whoever changes it must also call for
    // an update.
    if (property("incomplete").toBool()) {
        painter.save();
        painter.setBrush(Qt::NoBrush);
        painter.setPen(dark ? QColor(0xcc, 0x5c, 0x4d) : QColor(0xa8, 0x39, 0x31));
        painter.drawRoundedRect(QRectF(rect().adjusted(1, 1, -1, -1)), 3, 3);
        painter.restore();
    }
    // Zero can stand for no choice because the items carry only 6 to 9.
    const int value = currentIndex() >= 0 ? currentData(Qt::UserRole).toInt() : 0;
    if (value != 0) {
        drawLineState(&painter, QRectF(field), value, lineStateColour(palette(), value, false));
        return;
    }
    painter.setPen(dark ? QColor(0x97, 0x8b, 0x75) : palette().color(QPalette::Text));
    painter.drawText(field, Qt::AlignCenter, placeholderText());
}

TrigramCombo::TrigramCombo(QWidget* parent)
    : QuietCombo(parent)
{
    setProperty("trigramPicker", true);
    setItemDelegate(new TrigramDelegate(this));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMaxVisibleItems(6);
    view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

QSize TrigramCombo::sizeHint() const
{
    // The size grows with the font: a line height of 20 gives 160 by 84, one of 25 gives 200 by
    // 105.
    const double k = QFontMetricsF(font()).height() / 20.0;
    return {scaled(160 * k), scaled(84 * k)};
}

QSize TrigramCombo::minimumSizeHint() const
{
    return sizeHint();
}

void TrigramCombo::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect field = drawComboFrame(this, painter);
    if (currentIndex() < 0) {
        return;
    }
    drawTrigram(&painter, QRectF(field), itemData(currentIndex(), Qt::AccessibleTextRole).toString(),
                itemData(currentIndex(), Qt::UserRole).toString(), palette(), font());
}
