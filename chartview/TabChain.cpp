#include "chartview/TabChain.h"

#include <QWidget>

namespace {

bool takesFocus(const QWidget* widget)
{
    return widget->focusPolicy() != Qt::NoFocus && widget->focusProxy() == nullptr;
}

// The stop itself when it takes the focus; else its widgets that do, in
// their present chain order.
QList<QWidget*> focusTakers(QWidget* stop)
{
    if (takesFocus(stop)) {
        return {stop};
    }
    QList<QWidget*> found;
    for (QWidget* next = stop->nextInFocusChain(); next != stop; next = next->nextInFocusChain()) {
        if (stop->isAncestorOf(next) && takesFocus(next)) {
            found.append(next);
        }
    }
    return found;
}

} // namespace

void setTabChain(const QList<QWidget*>& stops)
{
    QList<QWidget*> chain;
    for (QWidget* stop : stops) {
        chain.append(focusTakers(stop));
    }
    for (qsizetype i = 1; i < chain.size(); ++i) {
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    }
    for (QWidget* stop : stops) {
        QWidget* proxy = stop->focusProxy();
        if (proxy != nullptr && stop->isAncestorOf(proxy)) {
            // Setting the proxy again puts the holder before its first child.
            stop->setFocusProxy(nullptr);
            stop->setFocusProxy(proxy);
        }
    }
}
