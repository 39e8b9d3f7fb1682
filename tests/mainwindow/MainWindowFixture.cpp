#include "MainWindowFixture.h"

#include "casting/NewWindow.h"
#include "engine/ChartEngine.h"
#include "store/CipherDriver.h"

#include <QApplication>
#include <QJsonArray>
#include <QTest>

MainWindowFixture::MainWindowFixture()
{
    store::registerWorkspaceDrivers();
    store = std::make_unique<Store>(folder.path(), nullptr, QByteArray());
    window = std::make_unique<MainWindow>(*store);
    window->show();
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window.get());
}

MainWindowFixture::~MainWindowFixture()
{
    window.reset();
    store.reset();
}

QString MainWindowFixture::stageEdit()
{
    const QString folderId = store->addFolder(QStringLiteral("测试"));
    const QJsonObject snapshot = engine::computeChart(QJsonObject{
        {QStringLiteral("time"), QStringLiteral("2024-01-01T12:00:00")},
        {QStringLiteral("lines"), QJsonArray{7, 7, 7, 7, 7, 9}}});
    const QString id = store->addRecord(
        QJsonObject{{QStringLiteral("folder"), folderId}, {QStringLiteral("question"), QStringLiteral("问事")},
                    {QStringLiteral("snapshot"), snapshot}},
        QString(), QString(), false, QString());
    store->setRecordField(id, QStringLiteral("question"), QStringLiteral("新的问事"));
    return id;
}

void MainWindowFixture::breakWrites()
{
    store->execute(QStringLiteral(
        "CREATE TEMP TRIGGER broken_disk BEFORE UPDATE ON records BEGIN SELECT RAISE(ABORT, '磁盘已满'); END"));
}

void MainWindowFixture::healWrites()
{
    store->execute(QStringLiteral("DROP TRIGGER broken_disk"));
}

NewWindow* MainWindowFixture::castingWindow()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<NewWindow*>(top); window != nullptr && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}
