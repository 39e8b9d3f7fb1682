#pragma once

#include "chartview/DesktopTheme.h"
#include "platform/SystemAppearance.h"

#include <QApplication>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// Settings of the chartview tests live in a temporary INI file, so that the
// stored look ("theme") never touches the user's own settings.
namespace looks {

inline void useIsolatedSettings()
{
    static const auto folder = std::make_unique<QTemporaryDir>();
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder->path());
}

inline void storeLook(const QString& look)
{
    useIsolatedSettings();
    QSettings settings;
    if (look.isNull()) {
        settings.remove(QStringLiteral("theme"));
    } else {
        settings.setValue(QStringLiteral("theme"), look);
    }
}

// Stores the look and dresses the application in it, on a light or a dark
// desktop.
inline void useLook(const QString& look, bool darkDesktop)
{
    platform::SystemAppearance::instance().setOverride(darkDesktop);
    storeLook(look);
    applyDesktopStyle(*qApp, false);
}

} // namespace looks
