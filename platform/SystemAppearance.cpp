/*
 * Keeps one dark-or-light answer, read from the palette at construction and again when the
 * application object receives a ThemeChange event. A pinned answer goes before it, and changed is
 * emitted only when the answer that callers see differs from before.
 */
#include "platform/SystemAppearance.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace platform {

namespace {

bool paletteIsDark(const QPalette& palette)
{
    return palette.color(QPalette::Active, QPalette::Window).lightness() < 128;
}

} // namespace

SystemAppearance& SystemAppearance::instance()
{
    // The application object owns and deletes it, while the pointer is set only once: call this
    // only while the application lives.
    static SystemAppearance* appearance = [] {
        auto* created = new SystemAppearance();
        created->setParent(QCoreApplication::instance());
        return created;
    }();
    return *appearance;
}

SystemAppearance::SystemAppearance()
{
    platformDark = paletteIsDark(QGuiApplication::palette());
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(this);
    }
}

bool SystemAppearance::prefersDark() const
{
    return pinned.value_or(platformDark);
}

void SystemAppearance::setOverride(std::optional<bool> dark)
{
    const bool before = prefersDark();
    pinned = dark;
    if (prefersDark() != before) {
        emit changed(prefersDark());
    }
}

bool SystemAppearance::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ThemeChange && watched == QCoreApplication::instance()) {
        refresh();
    }
    return QObject::eventFilter(watched, event);
}

void SystemAppearance::refresh()
{
    if (QCoreApplication::testAttribute(Qt::AA_SetPalette)) {
        return;
    }
    // Under a pinned answer platformDark still follows the theme, but before and after are equal
    // and nothing is emitted; the new value shows once the pin is lifted.
    const bool before = prefersDark();
    platformDark = paletteIsDark(QGuiApplication::palette());
    if (prefersDark() != before) {
        emit changed(prefersDark());
    }
}

} // namespace platform
