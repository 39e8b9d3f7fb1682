/*
 * Presents a QuietCombo to assistive technology through Qt's accessibility interface. Once the
 * factory is installed, Qt asks it for an interface, and the object it returns reads value, state
 * and list from the live combo on every query instead of storing them. Whether the popup is open
 * is judged in one place, which both the reported state and the toggling action use.
 */
#include "chartview/AccessibleCombo.h"

#include "chartview/PickerCombos.h"

#include <QAbstractItemView>

#include <mutex>

namespace {

bool popupShown(const QuietCombo* combo)
{
    return combo->view() != nullptr && combo->view()->isVisible();
}

// The cast accepts subclasses of QuietCombo too; a null result leaves the object to Qt's other
// factories.
QAccessibleInterface* comboFactory(const QString&, QObject* object)
{
    if (auto* combo = qobject_cast<QuietCombo*>(object)) {
        return new AccessibleCombo(combo);
    }
    return nullptr;
}

} // namespace

// The name is taken from the combo's accessible interface, because that also covers the text of a
// form label, which accessibleName() alone lacks. It is written only when it differs, so repeated
// reads of the child do not set it again.
void nameComboList(QComboBox* combo)
{
    QAbstractItemView* list = combo->view();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(combo);
    const QString name = face != nullptr ? face->text(QAccessible::Name) : combo->accessibleName();
    if (list != nullptr && list->accessibleName() != name) {
        list->setAccessibleName(name);
    }
}

AccessibleCombo::AccessibleCombo(QuietCombo* combo)
    : QAccessibleWidget(combo, QAccessible::ComboBox)
{
}

void AccessibleCombo::installFactory()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(comboFactory); });
}

QuietCombo* AccessibleCombo::combo() const
{
    // The cast holds because the constructor accepts nothing but a QuietCombo.
    return static_cast<QuietCombo*>(widget());
}

QAccessibleInterface* AccessibleCombo::child(int index) const
{
    if (index != 0) {
        return nullptr;
    }
    // The combo's name may change after its list was first read.
    nameComboList(combo());
    return QAccessible::queryAccessibleInterface(combo()->view());
}

int AccessibleCombo::childCount() const
{
    return 1;
}

int AccessibleCombo::indexOfChild(const QAccessibleInterface* child) const
{
    return child != nullptr && child->object() == combo()->view() ? 0 : -1;
}

QString AccessibleCombo::text(QAccessible::Text type) const
{
    switch (type) {
    case QAccessible::Value: {
        const QuietCombo* c = combo();
        const QVariant spoken = c->currentIndex() >= 0 ? c->itemData(c->currentIndex(), Qt::AccessibleTextRole)
                                                       : QVariant();
        // A spoken text that is set wins over the visible text, even when it is an empty string.
        if (spoken.isValid()) {
            return spoken.toString();
        }
        return c->currentIndex() < 0 ? c->placeholderText() : c->currentText();
    }
    // The base class would answer these with the widget's What's This text and its label's
    // mnemonic; here they stay silent.
    case QAccessible::Help:
    case QAccessible::Accelerator:
        return QString();
    default:
        return QAccessibleWidget::text(type);
    }
}

QAccessible::State AccessibleCombo::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    const bool open = popupShown(combo());
    state.expanded = open;
    // Follows the popup like expanded does, so a closed combo reports neither state.
    state.expandable = open;
    state.editable = combo()->isEditable();
    return state;
}

QStringList AccessibleCombo::actionNames() const
{
    return {showMenuAction(), pressAction(), setFocusAction()};
}

void AccessibleCombo::doAction(const QString& actionName)
{
    QuietCombo* c = combo();
    // A disabled combo ignores every action, setting the focus included.
    if (!c->isEnabled()) {
        return;
    }
    if (actionName == showMenuAction() || actionName == pressAction()) {
        // Showing the menu and pressing are the same toggle: either one closes a list that is
        // already open.
        if (popupShown(c)) {
            c->hidePopup();
        } else {
            c->showPopup();
        }
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

QStringList AccessibleCombo::keyBindingsForAction(const QString&) const
{
    return {};
}
