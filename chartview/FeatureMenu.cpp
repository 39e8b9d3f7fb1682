/*
 * Swaps the painted text of a menu entry while its style option is filled, leaving the action
 * itself untouched.
 */
#include "chartview/FeatureMenu.h"

#include <QAction>
#include <QStyleOptionMenuItem>

FeatureMenu::FeatureMenu(QWidget* parent)
    : QMenu(parent)
{
}

FeatureMenu::FeatureMenu(const QString& title, QWidget* parent)
    : QMenu(title, parent)
{
}

void FeatureMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const
{
    QMenu::initStyleOption(option, action);
    const QVariant visual = action != nullptr ? action->property("premiumVisualText") : QVariant();
    if (visual.typeId() == QMetaType::QString) {
        // The shortcut column stays as the style laid it out.
        const qsizetype tab = option->text.indexOf(QLatin1Char('\t'));
        // With the visual text "B", "A", tab, "Ctrl+O" becomes "B", tab, "Ctrl+O"; without a tab
        // nothing is appended.
        option->text = visual.toString() + (tab >= 0 ? option->text.mid(tab) : QString());
    }
}
