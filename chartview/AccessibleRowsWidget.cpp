/*
 * Clears the widget's own focused flag while focusChild() returns a part.
 */
#include "chartview/AccessibleRowsWidget.h"

QAccessible::State AccessibleRowsWidget::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.focused = state.focused && focusChild() == nullptr;
    return state;
}
