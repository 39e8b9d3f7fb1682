#pragma once

#include <QList>

class QWidget;

// Sets a view's Tab order in one place: the stops follow one another in the
// given order with Tab, and Shift+Tab retraces it. A stop that does not take
// the focus itself but holds widgets that do (the plate, the notes panel)
// brings them in the order they already have among themselves. A holder
// that hands the focus on to one of them (a focus proxy) is placed just
// before its first child, which must be the first of them: Tab meeting the
// holder goes to its proxy, the stop the chain reaches there anyway. All
// stops stand in one window.
void setTabChain(const QList<QWidget*>& stops);
