/*
 * Tests how a Store reads, checks and writes user preferences, which it keeps as one JSON text in
 * the metadata table under the key 'portable.settings'. Tests create a SettingsFile before the
 * Workspace, so that seeds taken from QSettings come from a temporary INI file and not from the
 * user's own settings. They then plant a row with plain SQL, call the Store, and compare two
 * views: the merged result of preferences() and the raw row in the database. Signal counts and
 * database dumps show whether a call really wrote something.
 */
#include "StoreFixtures.h"
#include "support/ErrorText.h"
#include "store/Preferences.h"
#include "support/TestRegistry.h"

#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

namespace {

// Points the default settings file at a fresh INI file for one test.
class SettingsFile {
public:
    SettingsFile()
    {
        // The format has to be set before the first default-constructed QSettings, which picks its
        // file by the default format. setPath likewise affects only QSettings objects created
        // after it.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
        QSettings().clear();
    }
    ~SettingsFile()
    {
        // Clear while the INI format is still the default; after the switch back, the same call
        // would empty the user's native settings. The folder still exists here, because members
        // are destroyed after the destructor body.
        QSettings().clear();
        QSettings::setDefaultFormat(QSettings::NativeFormat);
    }
    // The temporary QSettings ends with the statement, and its destructor writes the pending
    // change out, so a Store created or asked afterwards finds the value.
    void set(const QString& key, const QVariant& value) { QSettings().setValue(key, value); }

private:
    QTemporaryDir folder;
};

// Reads the row directly, past the Store, so a test sees what was saved and not what defaults or
// seeds add on reading. No row, broken JSON and a JSON text that is not an object all give an
// empty object.
QJsonObject storedRow(fixtures::Workspace& workspace)
{
    const QVariant text = workspace.value(QStringLiteral("SELECT value FROM metadata WHERE key='portable.settings'"));
    return text.isValid() ? QJsonDocument::fromJson(text.toString().toUtf8()).object() : QJsonObject();
}

void storeRow(fixtures::Workspace& workspace, const QString& text)
{
    QString quoted = text;
    // The text ends up inside a single-quoted SQL literal, where a quote is written twice: it's
    // becomes it''s. An unescaped quote would end the literal early.
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    workspace.sql({QStringLiteral("INSERT OR REPLACE INTO metadata VALUES('portable.settings','%1')").arg(quoted)});
}

QString jsonText(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

class PreferencesTest : public QObject {
    Q_OBJECT

private slots:
    void valueRules_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("valid");
        // Accepted intensities are multiples of 10 from 0 to 100. The refused rows break one rule
        // at a time: 55 is in range but off the step, while -10 and 110 are on the step but out of
        // range. 100.0 passes because JSON has a single number type.
        QTest::newRow("intensity 0") << "changedLineIntensity" << QJsonValue(0) << true;
        QTest::newRow("intensity 10") << "changedLineIntensity" << QJsonValue(10) << true;
        QTest::newRow("intensity 100.0") << "changedLineIntensity" << QJsonValue(100.0) << true;
        QTest::newRow("intensity 55") << "changedLineIntensity" << QJsonValue(55) << false;
        QTest::newRow("intensity 100.5") << "changedLineIntensity" << QJsonValue(100.5) << false;
        QTest::newRow("intensity -10") << "changedLineIntensity" << QJsonValue(-10) << false;
        QTest::newRow("intensity 110") << "changedLineIntensity" << QJsonValue(110) << false;
        QTest::newRow("intensity text") << "changedLineIntensity" << QJsonValue("80") << false;
        // Types are not converted: 1 does not stand for true, just as the text "80" above does not
        // stand for a number.
        QTest::newRow("bool as number") << "showNaJia" << QJsonValue(1) << false;
        QTest::newRow("bool") << "showNaJia" << QJsonValue(true) << true;
        QTest::newRow("pacing paused") << "lineNarrationPacing" << QJsonValue("paused") << true;
        QTest::newRow("pacing case") << "lineNarrationPacing" << QJsonValue("Paused") << false;
        QTest::newRow("pacing number") << "lineNarrationPacing" << QJsonValue(0) << false;
        QTest::newRow("start method") << "baziStartMethod" << QJsonValue("traditionalPeriods") << true;
        QTest::newRow("start method other") << "baziStartMethod" << QJsonValue("hours") << false;
        QTest::newRow("spirit position") << "lineNarrationSixSpiritPosition" << QJsonValue("afterChanged") << true;
        QTest::newRow("hidden position") << "lineNarrationHiddenSpiritPosition" << QJsonValue("before") << false;
        // Here the key is at fault, not the value: a name outside the known preferences is refused
        // whatever it holds.
        QTest::newRow("not a preference") << "theme" << QJsonValue("dark") << false;
        QTest::newRow("retired member") << "oneShakeEnabled" << QJsonValue(true) << false;
    }

    // The same rule refuses a write and, on read, sends a stored value back
    // to its default without locking the workspace out.
    void valueRules()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, valid);
        // validatePreferences is called on its own first, without a Store; the rest of the test
        // then shows that reading and writing follow the same verdict.
        QCOMPARE(refusalOf([&] { validatePreferences(QJsonObject{{key, value}}); }),
                 valid ? QStringLiteral("<none>") : QStringLiteral("设置内容无效"));

        SettingsFile settings;
        fixtures::Workspace workspace;
        // showAllHiddenSpirits is a sound neighbour of the tested member. It must still read as
        // true, so one bad value does not cost the others.
        storeRow(workspace, jsonText(QJsonObject{{key, value}, {"showAllHiddenSpirits", true}}));
        const QJsonObject read = workspace.store().preferences();
        QCOMPARE(read.value("showAllHiddenSpirits"), QJsonValue(true));
        // Unknown keys such as "theme" have no default to compare with. The key comparison that
        // follows covers them, since they must not appear in the result at all.
        if (defaultPreferences().contains(key)) {
            QCOMPARE(read.value(key), valid ? value : defaultPreferences().value(key));
        }
        // keys() returns the names sorted, so this compares the set of members and not the order
        // in which they were inserted.
        QCOMPARE(read.keys(), defaultPreferences().keys());

        QSignalSpy changed(&workspace.store(), &Store::preferencesChanged);
        const QStringList before = workspace.dump();
        const QString refusal = refusalOf([&] { workspace.store().setPreference(key, value); });
        // A refused write must leave no trace: the error text, the whole database dump and the
        // signal count are checked together.
        if (!valid) {
            QCOMPARE(refusal, QStringLiteral("设置内容无效"));
            QCOMPARE(workspace.dump(), before);
            QCOMPARE(changed.count(), 0);
        }
    }

    void freshWorkspaceGivesDefaultsAndSeeds()
    {
        SettingsFile settings;
        {
            // With an empty settings file the result is the defaults alone. This workspace ends
            // with its block, before the seeds are set.
            fixtures::Workspace workspace;
            QCOMPARE(workspace.store().preferences(), defaultPreferences());
        }
        // This seed has another name in the settings file: distinguishEarlyLateZi there becomes
        // the preference distinguishZiHours. The label seed has the same name in both places.
        settings.set("distinguishEarlyLateZi", false);
        settings.set("tabletAbbreviateLabels", false);
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        QCOMPARE(store.preferences().value("distinguishZiHours"), QJsonValue(false));
        QCOMPARE(store.preferences().value("tabletAbbreviateLabels"), QJsonValue(false));

        // The first write carries both seeds into the workspace, after which
        // the settings file no longer counts.
        store.setPreference("showNaJia", true);
        // The raw row is read because preferences() would show the same values even if the seeds
        // were merged in on each read and never saved.
        const QJsonObject row = storedRow(workspace);
        QCOMPARE(row.value("distinguishZiHours"), QJsonValue(false));
        QCOMPARE(row.value("tabletAbbreviateLabels"), QJsonValue(false));
        // Both settings are flipped to true, so a Store that still looked at the file would give
        // itself away in the next checks.
        settings.set("distinguishEarlyLateZi", true);
        settings.set("tabletAbbreviateLabels", true);
        QCOMPARE(store.preferences().value("distinguishZiHours"), QJsonValue(false));
        QCOMPARE(store.preferences().value("tabletAbbreviateLabels"), QJsonValue(false));
        QCOMPARE(store.preferences().value("showNaJia"), QJsonValue(true));
    }

    // A row that is not JSON still exists: the zi-hour seed is not consulted,
    // the label seed still is.
    void unreadableRowKeepsOnlyTheLabelSeed()
    {
        SettingsFile settings;
        settings.set("distinguishEarlyLateZi", false);
        settings.set("tabletAbbreviateLabels", false);
        fixtures::Workspace workspace;
        storeRow(workspace, QStringLiteral("{not json"));
        // distinguishZiHours stays at its default here although the settings file says false,
        // because the damaged row counts as a row.
        QJsonObject expected = defaultPreferences();
        expected.insert("tabletAbbreviateLabels", false);
        QCOMPARE(workspace.store().preferences(), expected);
    }

    void writeKeepsForeignMembersAndStampsTheRow()
    {
        SettingsFile settings;
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        // The planted row mixes three kinds of member: a retired one that a write must drop, an
        // unknown one that it must keep, and a valid preference. It has no stamps, so those found
        // later come from the write.
        storeRow(workspace, QStringLiteral(R"({"oneShakeEnabled":true,"theme":"phone","showNaJia":true})"));
        QSignalSpy changed(&store, &Store::preferencesChanged);
        store.setPreference("changedLineIntensity", 40);
        QCOMPARE(changed.count(), 1);

        const QJsonObject row = storedRow(workspace);
        // Setting one preference writes all of them out, including those that were only defaults
        // until now.
        for (const QString& key : defaultPreferences().keys()) {
            QVERIFY2(row.contains(key), qPrintable(key));
        }
        QCOMPARE(row.value("showNaJia"), QJsonValue(true));
        QCOMPARE(row.value("changedLineIntensity"), QJsonValue(40));
        QCOMPARE(row.value("theme"), QJsonValue("phone"));
        QVERIFY(!row.contains("oneShakeEnabled"));
        QCOMPARE(row.value("settingsSchemaVersion"), QJsonValue(7));
        QCOMPARE(row.value("applicationSettingsIncluded"), QJsonValue(true));
        QVERIFY(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)")
                        .match(row.value("updatedAtUtc").toString()).hasMatch());
        // The exact size, 18 + 3 + 1 = 22, also catches a surplus member that none of the checks
        // above names.
        QCOMPARE(row.size(), 22); // eighteen preferences, three stamps, "theme"
    }

    void valueInForceWritesNothing()
    {
        SettingsFile settings;
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        QSignalSpy changed(&store, &Store::preferencesChanged);
        // false is already the value in force through the default, so no row is created and no
        // signal sent.
        store.setPreference("showNaJia", false);
        QCOMPARE(changed.count(), 0);
        QVERIFY(storedRow(workspace).isEmpty());

        store.setPreference("showNaJia", true);
        const QString stamp = storedRow(workspace).value("updatedAtUtc").toString();
        // The stamp has millisecond resolution. Without the pause, a needless second write could
        // fall in the same millisecond and leave an equal stamp.
        QTest::qWait(5);
        store.setPreference("showNaJia", true);
        // The count covers both calls: the first write gave one signal and the repeat added none.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(storedRow(workspace).value("updatedAtUtc").toString(), stamp);
    }

    // A damaged (or newer) stored value reads as its default and survives
    // writes of other keys; setting that key repairs it, even to the default.
    void damagedValueIsKeptUntilItIsSetAgain()
    {
        SettingsFile settings;
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        storeRow(workspace, QStringLiteral(R"({"changedLineIntensity":55,"lineNarrationPacing":"slow"})"));
        QCOMPARE(store.preferences().value("changedLineIntensity"), QJsonValue(100));

        // Writing another key must copy the damaged members as they are stored, not the defaults
        // they read as.
        store.setPreference("showNaJia", true);
        QCOMPARE(storedRow(workspace).value("changedLineIntensity"), QJsonValue(55));
        QCOMPARE(storedRow(workspace).value("lineNarrationPacing"), QJsonValue("slow"));

        QSignalSpy changed(&store, &Store::preferencesChanged);
        // 100 is already what preferences() returns, but the row holds 55. The "nothing changed"
        // test therefore has to look at the stored value too, or this repair would be skipped.
        store.setPreference("changedLineIntensity", 100);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(storedRow(workspace).value("changedLineIntensity"), QJsonValue(100));
        QCOMPARE(storedRow(workspace).value("lineNarrationPacing"), QJsonValue("slow"));
        QCOMPARE(store.preferences().value("showNaJia"), QJsonValue(true));
    }

    // A value no reader takes (damaged while the program runs) hides no
    // other member: the sound ones stay in force and are written again with
    // the next preference set.
    void anUnreadableValueHidesNoOther()
    {
        SettingsFile settings;
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        // 1e999 is well-formed JSON but too large for a double, so the fault lies in one number
        // and not in the structure of the text.
        storeRow(workspace, QStringLiteral(R"({"showNaJia":true,"changedLineIntensity":1e999})"));
        QCOMPARE(store.preferences().value("showNaJia"), QJsonValue(true));
        QCOMPARE(store.preferences().value("changedLineIntensity"), QJsonValue(100));
        store.setPreference("lineNarrationPacing", "paused");
        // storedRow parses with QJsonDocument and gives an empty object on failure, so these
        // checks also show that the new row is readable JSON again.
        QCOMPARE(storedRow(workspace).value("showNaJia"), QJsonValue(true));
        QCOMPARE(storedRow(workspace).value("lineNarrationPacing"), QJsonValue("paused"));
    }

    void failedWriteRollsBackWithoutSignal()
    {
        SettingsFile settings;
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        // This write succeeds before the trigger exists, so there is a saved row that the failed
        // write could damage.
        store.setPreference("showNaJia", true);
        const QJsonObject before = storedRow(workspace);
        // The trigger aborts each insert into metadata and so stands in for a storage error. Its
        // message has to reach the caller inside the exception text.
        workspace.sql({QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON metadata "
                                      "BEGIN SELECT RAISE(ABORT,'磁盘已满'); END")});
        QSignalSpy changed(&store, &Store::preferencesChanged);
        QVERIFY(runtimeErrorOf([&] { store.setPreference("showNaJia", false); }).contains(QStringLiteral("磁盘已满")));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(storedRow(workspace), before);
        // The Store must answer with the old value as well; a cached false would differ from the
        // database.
        QCOMPARE(store.preferences().value("showNaJia"), QJsonValue(true));
    }

private:
    // The two helpers keep two failures apart: a refused value throws std::invalid_argument, a
    // failed write std::runtime_error. Neither type derives from the other, so one cannot pass for
    // the other.
    template <class Call>
    static QString refusalOf(Call&& call)
    {
        return shiyuan::test::errorOf<std::invalid_argument>(call);
    }
    template <class Call>
    static QString runtimeErrorOf(Call&& call)
    {
        return shiyuan::test::errorOf<std::runtime_error>(call);
    }
};

// The .moc include has to follow the class: Q_OBJECT is used in a .cpp file, and the generated
// code needs the full class definition before it.
SHIYUAN_TEST(PreferencesTest)
#include "PreferencesTest.moc"
