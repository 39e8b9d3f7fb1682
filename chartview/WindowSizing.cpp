#include "chartview/WindowSizing.h"

#include "chartview/PlateScale.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cmath>

void resizeWindowToScreen(QWidget* window, QSize preferred)
{
    QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        window->resize(preferred);
        return;
    }
    const QSize available = screen->availableGeometry().size() - QSize(16, 48);
    window->resize(preferred.boundedTo(available));
}

void resizeWindowForPlate(QWidget* window, QSize preferred, int extra)
{
    const int plate = static_cast<int>(std::ceil(windowPlateScale(window) * plateMetrics().totalWidth));
    const int needed = extra + plate + window->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 40;
    preferred.setWidth(std::max(preferred.width(), needed));
    resizeWindowToScreen(window, preferred);
}

void installMouseButtonHandle(QWidget*)
{
    // The handle answers messages of the Windows accessibility bridge only;
    // no other platform sends them.
}
