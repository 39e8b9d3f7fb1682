/*
 * Checks how preference values travel from a Store to code that reads them through
 * sharedPreference. Reads give built-in defaults while the application property
 * "sharedPreferences" is unset; publishSharedPreferences then takes a snapshot and refreshes a
 * widget whose class name is exactly "Plate". Both sides meet in that one process-wide property,
 * so the test clears it before the first read.
 */
#include "charttext/SharedPreference.h"
#include "chartview/SharedPreferences.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Stands in for the chart plate, which is found by its class name.
class Plate : public QWidget {
    Q_OBJECT

public:
    int refreshes = 0;

public slots:
    void refresh() { ++refreshes; }
};

// Has a class name of its own through Q_OBJECT but inherits refresh(), so its zero count shows
// that a subclass does not match.
class WiderPlate : public Plate {
    Q_OBJECT
};

} // namespace

class SharedPreferencesTest : public QObject {
    Q_OBJECT

private slots:
    void defaultsUntilPublishedThenTheStoresValues()
    {
        using charttext::sharedPreference;
        // An invalid QVariant removes a dynamic property, so no earlier snapshot can hide the
        // defaults.
        qApp->setProperty("sharedPreferences", QVariant());
        QCOMPARE(sharedPreference("showNaJia"), QJsonValue(false));
        QCOMPARE(sharedPreference("changedLineIntensity"), QJsonValue(100));

        QTemporaryDir settingsFolder;
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
        store::registerWorkspaceDrivers();
        QTemporaryDir folder;
        Store store(folder.path(), nullptr, QByteArray());
        store.setPreference("showNaJia", true);
        store.setPreference("changedLineIntensity", 30);

        Plate plate;
        WiderPlate other;
        QCOMPARE(QByteArray(plate.metaObject()->className()), QByteArray("Plate"));
        publishSharedPreferences(store);
        QCOMPARE(plate.refreshes, 1);
        QCOMPARE(other.refreshes, 0);
        QCOMPARE(sharedPreference("showNaJia"), QJsonValue(true));
        QCOMPARE(sharedPreference("changedLineIntensity"), QJsonValue(30));

        // The snapshot is what was published, not what the store says now.
        store.setPreference("showNaJia", false);
        QCOMPARE(sharedPreference("showNaJia"), QJsonValue(true));
        QSettings::setDefaultFormat(QSettings::NativeFormat);
    }
};

SHIYUAN_TEST(SharedPreferencesTest)
#include "SharedPreferencesTest.moc"
