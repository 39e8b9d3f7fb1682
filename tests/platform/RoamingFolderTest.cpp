/*
 * Checks that the default data root and the updates folder are built from the roaming folder by
 * fixed subpaths.
 */
#include "platform/RoamingFolder.h"
#include "support/TestRegistry.h"

#include <QStandardPaths>
#include <QTest>

class RoamingFolderTest : public QObject {
    Q_OBJECT

private slots:
    void dataRootAndUpdatesLieUnderTheRoamingFolder()
    {
        // Test mode moves the standard locations away from the user's real folders.
        QStandardPaths::setTestModeEnabled(true);
        const QString roaming = platform::roamingFolder();
        QVERIFY(!roaming.isEmpty());
        QCOMPARE(platform::defaultDataRoot(), roaming + "/vemu/Shiyuan");
        QCOMPARE(platform::updatesFolder(), roaming + "/vemu/Shiyuan/Updates");
        QStandardPaths::setTestModeEnabled(false);
    }
};

SHIYUAN_TEST(RoamingFolderTest)
#include "RoamingFolderTest.moc"
