/*
 * Sets the process-wide identity, format and folder that a plain QSettings() picks up, so it has
 * to run before the first such object is made. The font size below is read through that same
 * default.
 */
#include "app/SettingsFile.h"

#include "platform/RoamingFolder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <memory>

namespace app {

void configureSettings(const QString& dataRoot, bool isolated)
{
    // The old settings belong to the old identity: open them before it changes.
    std::unique_ptr<QSettings> old;
    if (!isolated) {
        old = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                          QStringLiteral("Shiyuan"), QStringLiteral("ShiyuanDesktopPreview"));
    }
    QCoreApplication::setOrganizationName(QStringLiteral("vemu"));
    QCoreApplication::setApplicationName(QStringLiteral("Shiyuan"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    const QString folder = isolated ? dataRoot + QStringLiteral("/settings") : platform::roamingFolder();
    // Affects only QSettings objects created afterwards, so it precedes the one below.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);

    QSettings settings;
    // The new file's existence marks the import as done; later starts leave its values alone.
    if (old && !QFileInfo::exists(settings.fileName())) {
        const QStringList keys = old->allKeys();
        for (const QString& key : keys) {
            settings.setValue(key, old->value(key));
        }
        settings.sync();
    }
}

int desktopFontPointSize()
{
    const int stored = QSettings().value(QStringLiteral("desktopFontSize"), 11).toInt();
    // A stored 40 gives 16, and "abc" converts to 0 and gives 9.
    return std::clamp(stored, 9, 16);
}

} // namespace app
