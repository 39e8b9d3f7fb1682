/*
 * Starts the desktop program: it sets up the application object, translation and two
 * application-wide helpers, reads the command line, then lets startUp prepare the data root. The
 * value of --data-dir decides the mode: with one, the run stays in that directory and skips
 * migration; with none, it uses the roaming data directory. The exit code is 0 after a normal
 * start-up or when another instance is already running, and 1 when start-up throws.
 */
#include "app/AppIdentity.h"
#include "app/DataRoot.h"
#include "app/Migration.h"
#include "app/SettingsFile.h"
#include "app/ShellHelpers.h"
#include "app/TextMenuFeedback.h"
#include "app/WindowFocus.h"
#include "platform/DesktopSingleInstance.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFont>
#include <QMessageBox>
#include <QTranslator>

#include <exception>
#include <memory>

namespace {

// Everything after the command line: data root, single instance, migration,
// settings and font. Returns false when another instance already runs.
bool startUp(const QString& isolatedRoot, std::unique_ptr<platform::DesktopSingleInstance>& instance)
{
    const bool isolated = !isolatedRoot.isEmpty();
    const QString dataRoot = isolated ? isolatedRoot : app::roamingDataDirectory();
    // The instance is keyed by the data root in isolated mode and by an empty string otherwise. It
    // goes to the caller's pointer, so it outlives this function.
    instance = std::make_unique<platform::DesktopSingleInstance>(isolated ? dataRoot : QString());
    if (!instance->isPrimary()) {
        return false;
    }
    // Migration comes after the instance check, so a second instance returns before it could move
    // data, and before configureSettings, so the settings are set up on the migrated root. A
    // warning does not stop the start.
    if (!isolated) {
        const app::MigrationOutcome outcome = app::migrateToRoaming(app::oldDataFolder(), dataRoot);
        if (!outcome.warning.isEmpty()) {
            QMessageBox::warning(nullptr, QStringLiteral("资料迁移未完成"), outcome.warning);
        }
    }
    app::configureSettings(dataRoot, isolated);
    QApplication::setFont(QFont(QStringLiteral("Microsoft YaHei UI"), app::desktopFontPointSize()));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    app::applyApplicationIdentity();

    QTranslator translator;
    if (app::loadQtTranslation(translator)) {
        QCoreApplication::installTranslator(&translator);
    }
    app::installTextMenuFeedback(&application);
    app::installWindowFocus(&application);

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption dataDir(QStringLiteral("data-dir"),
                                     QStringLiteral("Use an isolated local preview data directory"),
                                     QStringLiteral("directory"), QString());
    parser.addOption(dataDir);
    // Help, version and unknown options end the process inside this call, before startUp touches
    // any data.
    parser.process(application);

    // Declared outside the try block so that the instance is held until main returns.
    std::unique_ptr<platform::DesktopSingleInstance> instance;
    try {
        if (!startUp(parser.value(dataDir), instance)) {
            return 0;
        }
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, QStringLiteral("蓍苑无法启动"), QString::fromUtf8(error.what()));
        return 1;
    }
    // The application controller and its windows join here; until then the
    // start-up ends once the data root is ready.
    return 0;
}
