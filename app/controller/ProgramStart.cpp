#include "app/controller/ProgramStart.h"

#include "chartview/AccessibleContainer.h"
#include "chartview/AccessibleMenu.h"
#include "chartview/AccessibleMenuBar.h"
#include "chartview/AccessibleTabBar.h"
#include "chartview/ActionGuard.h"
#include "shell/AppIdentity.h"
#include "app/AltKeyReplay.h"
#include "app/ChordKeys.h"
#include "app/BackupProfileMerge.h"
#include "app/DataRoot.h"
#include "app/InterfaceFont.h"
#include "app/ActivationFocusReport.h"
#include "app/KeyboardMenus.h"
#include "app/MenuChoiceReport.h"
#include "app/Migration.h"
#include "app/SettingsFile.h"
#include "shell/QtTranslation.h"
#include "shell/ShellHelpers.h"
#include "shell/TextMenuFeedback.h"
#include "app/UpdateCache.h"
#include "app/WindowFocus.h"
#include "app/controller/AccountApp.h"
#include "app/controller/SoundBoard.h"
#include "chartview/DesktopTheme.h"
#include "platform/DesktopSingleInstance.h"
#include "platform/KeysToClosedWindows.h"
#include "platform/RoamingFolder.h"
#include "store/CipherDriver.h"
#include "store/StagingFolder.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include <exception>
#include <memory>

static void registerEmbeddedResources()
{
    Q_INIT_RESOURCE(shiyuan);
}

namespace app {

namespace {

// What a run creates after the command line, destroyed in reverse order.
struct Run {
    std::unique_ptr<platform::DesktopSingleInstance> instance;
    BackupProfileMerge merge;
    std::unique_ptr<AccountApp> account;
    std::unique_ptr<SoundBoard> sounds;

    ~Run()
    {
        if (sounds) {
            sounds->stop();
        }
        sounds.reset();
        account.reset();
        instance.reset();
    }
};

// Steps from the data root to the controller's start. False when another
// instance already runs for the data root.
bool startUp(const QString& isolatedRoot, QNetworkAccessManager* network, Run& run)
{
    const bool isolated = !isolatedRoot.isEmpty();
    const QString dataRoot = isolated ? isolatedRoot : roamingDataDirectory();
    run.instance = std::make_unique<platform::DesktopSingleInstance>(isolated ? dataRoot : QString());
    if (!run.instance->isPrimary()) {
        return false;
    }
    if (!isolated) {
        const MigrationOutcome outcome = migrateToRoaming(oldDataFolder(), dataRoot);
        if (!outcome.warning.isEmpty()) {
            QMessageBox::warning(nullptr, QStringLiteral("资料迁移未完成"), outcome.warning);
        }
    }
    // A named pipe where the account state or the settings file belongs would hold the start for ever.
    const QStringList setAside = setAsideSpecialEntries(
            dataRoot, (isolated ? dataRoot + QStringLiteral("/settings") : platform::roamingFolder())
                              + QStringLiteral("/vemu/Shiyuan.ini"));
    configureSettings(dataRoot, isolated);
    // The update cache is the data root's own, also for an isolated run.
    const QString updates = updatesDirectoryOf(dataRoot);
    cleanUpdatesAtStart(updates, shell::runningBuild);
    // Staging folders of runs that were killed mid-backup hold plain copies of their members.
    store::removeStaleStagingFolders();
    startUpdateCleanup(qApp, updates);
    registerInterfaceFont();
    QApplication::setFont(applicationFont());
    applyDesktopStyle(*qApp, false);
    run.account = std::make_unique<AccountApp>(dataRoot, nullptr, network);
    run.account->setProfileMerge(&run.merge);
    if (!setAside.isEmpty()) {
        run.account->tellAtOpening(setAside.join(QStringLiteral("；")) + QStringLiteral("。"));
    }
    if (isolated) {
        run.account->desktopUpdater().setIsolatedDataRoot(dataRoot);
    }
    run.instance->setActivationHandler([account = run.account.get()] { account->activate(); });
    run.sounds = std::make_unique<SoundBoard>(*run.account, nullptr);
    run.account->start();
    return true;
}

} // namespace

int runProgram(QApplication& application, const QStringList& arguments, QNetworkAccessManager* network)
{
    shell::applyApplicationIdentity();
    registerEmbeddedResources();
    store::registerWorkspaceDrivers();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/desktop/app-icon.png")));

    shell::QtTranslation translator;
    if (shell::loadQtTranslation(translator)) {
        QCoreApplication::installTranslator(&translator);
    }
    // Qt's own dialogs speak Chinese whatever the system's language: the kinds of files a file
    // dialog names, the numbers and dates it writes.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    shell::installTextMenuFeedback(&application);
    installWindowFocus(&application);
    installKeyboardMenus(&application);
    installMenuChoiceReport(&application);
    installActivationFocusReport(&application);
    installAltKeyReplay(&application);
    platform::installKeysToClosedWindows(&application);
    installChordKeys(&application);
    // Before any window: what a reader is told of containers, tab bars, menu bars and menus.
    AccessibleContainer::installFactory();
    AccessibleTabBar::installFactory();
    AccessibleMenuBar::installFactory();
    AccessibleMenu::installFactory();

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption dataDir(QStringLiteral("data-dir"),
                                     QStringLiteral("Use an isolated local preview data directory"),
                                     QStringLiteral("directory"), QString());
    parser.addOption(dataDir);
    parser.process(arguments);

    int code = 0;
    {
        Run run;
        try {
            if (!startUp(parser.value(dataDir), network, run)) {
                return 0;
            }
            code = QApplication::exec();
        } catch (const std::exception& error) {
            QMessageBox::critical(nullptr, QStringLiteral("蓍苑无法启动"), userMessageOf(error, QStringLiteral("蓍苑无法启动")));
            code = 1;
        }
    }
    QCoreApplication::removeTranslator(&translator);
    return code;
}

} // namespace app
