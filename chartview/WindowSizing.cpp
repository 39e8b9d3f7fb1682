#include "chartview/WindowSizing.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void resizeWindowToScreen(QWidget* window, QSize preferred)
{
    if (window == nullptr) {
        return;
    }
    QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        preferred = preferred.boundedTo(screen->availableGeometry().size() - QSize(16, 48));
    }
    window->resize(preferred);
}
