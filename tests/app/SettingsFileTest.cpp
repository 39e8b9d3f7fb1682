/*
 * Checks that app::configureSettings places QSettings inside the data root and that
 * app::desktopFontPointSize keeps its result between 9 and 16, with initTestCase changing
 * process-wide defaults that cleanupTestCase puts back.
 */
#include "app/SettingsFile.h"
#include "support/TestRegistry.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

class SettingsFileTest : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    QString savedOrganization;
    QString savedApplication;

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        savedOrganization = QCoreApplication::organizationName();
        savedApplication = QCoreApplication::applicationName();
        app::configureSettings(root.path(), true);
    }

    void cleanupTestCase()
    {
        // These defaults belong to the whole process, so tests running after this class would
        // otherwise inherit them.
        QSettings::setDefaultFormat(QSettings::NativeFormat);
        QCoreApplication::setOrganizationName(savedOrganization);
        QCoreApplication::setApplicationName(savedApplication);
    }

    void isolatedSettingsLieInsideTheDataRoot()
    {
        QSettings settings;
        QCOMPARE(settings.fileName(), root.path() + "/settings/vemu/Shiyuan.ini");
        QCOMPARE(settings.format(), QSettings::IniFormat);
    }

    void fontSizeIsClamped_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("points");
        QTest::newRow("unset") << QVariant() << 11;
        QTest::newRow("too small") << QVariant(5) << 9;
        QTest::newRow("too large") << QVariant(30) << 16;
        QTest::newRow("in range") << QVariant(13) << 13;
        // Unusable text ends at the lower bound, 9, and not at 11, the value for a missing key.
        QTest::newRow("not a number") << QVariant(QStringLiteral("大")) << 9;
    }

    void fontSizeIsClamped()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, points);
        QSettings settings;
        // An invalid QVariant stands for "no key". The rows share one settings file, so that case
        // must remove what another row stored.
        if (stored.isValid()) {
            settings.setValue("desktopFontSize", stored);
        } else {
            settings.remove("desktopFontSize");
        }
        QCOMPARE(app::desktopFontPointSize(), points);
    }
};

SHIYUAN_TEST(SettingsFileTest)
#include "SettingsFileTest.moc"
