// The settings dialog over a real store: every control writes through the
// preferences or the settings file, the previews follow at once, restore
// writes only what differs, and a failing store puts the control back.
#include "MainWindowFixture.h"

#include "chartview/PlateRows.h"
#include "mainwindow/SettingsDialog.h"
#include "platform/Announcement.h"
#include "store/Preferences.h"
#include "store/Store.h"
#include "support/FocusMark.h"
#include "support/LookRows.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

using shiyuan::test::findNamed;
using shiyuan::test::MessageBoxCatcher;

namespace {

// Makes later preference writes fail inside SQLite while reads go on working, which is how a test
// plays a full disk. Both INSERT and UPDATE on metadata are blocked, so the failure doesn't depend
// on whether the row exists yet. The triggers have fixed names, so both must be dropped before
// this is called a second time on the same store.
void breakPreferences(Store& store)
{
    // QString::arg fills each %1 with the one argument, so "INSERT" gives both the trigger name
    // broken_prefs_INSERT and the event BEFORE INSERT.
    for (const char* op : {"INSERT", "UPDATE"}) {
        store.execute(QStringLiteral("CREATE TEMP TRIGGER broken_prefs_%1 BEFORE %1 ON metadata BEGIN SELECT "
                                     "RAISE(ABORT, '磁盘已满'); END")
                              .arg(QLatin1String(op)));
    }
}

// Flattens one data role of the rows in the plate preview into a single list, so a test can
// compare the whole preview before and after a change. With Qt::AccessibleTextRole it yields what
// a screen reader is given. The preview must exist below root, since its pointer is used
// unchecked.
QStringList rowTexts(QWidget* root, int role)
{
    QStringList texts;
    auto* plate = findNamed(root, "displayPlatePreview");
    for (QListWidget* rows : plate->findChildren<PlateRows*>()) {
        for (int i = 0; i < rows->count(); ++i) {
            texts << rows->item(i)->data(role).toString();
        }
    }
    return texts;
}

} // namespace

// Each test builds its own MainWindowFixture, so preferences held by the store start afresh. The
// look and the desktop font size go through QSettings instead, which the tests share, so a test
// that writes "theme" or "desktopFontSize" tidies them up at its end.
class SettingsDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir settingsFolder;
    // The font from before the first test. Changing the font size in the dialog alters the whole
    // application, so cleanup() needs this copy to undo it.
    QFont applicationFont;

private slots:
    // Runs once, ahead of the tests, and sends user settings to an INI file in the temporary
    // folder. Both calls are needed: a plain QSettings() takes the default format, and the path is
    // set for that format alone. They must come before the first QSettings object, because setPath
    // does not affect objects that already exist.
    void initTestCase()
    {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
        applicationFont = QApplication::font();
    }

    // Runs after each test, also when a check has failed, so a changed font or an open window does
    // not reach the next one.
    void cleanup()
    {
        QApplication::setFont(applicationFont);
        shiyuan::test::closeAllWindows();
    }

    // The values are stored before the dialog is made, so what the controls show must have been
    // read during construction. True for showNaJia and 30 for the intensity differ from the
    // defaults, false and 100, and so can't pass by accident.
    void buildsFromTheStoredValues()
    {
        MainWindowFixture f;
        f.store->setPreference(QStringLiteral("showNaJia"), true);
        f.store->setPreference(QStringLiteral("lineNarrationSixSpiritPosition"), QStringLiteral("afterChanged"));
        f.store->setPreference(QStringLiteral("changedLineIntensity"), 30);
        QSettings().setValue(QStringLiteral("theme"), QStringLiteral("sepia"));
        QSettings().setValue(QStringLiteral("desktopFontSize"), 12);
        SettingsDialog dialog(*f.store, f.window.get());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("设置"));
        auto* categories = findNamed<QListWidget>(&dialog, "settingsCategories");
        QCOMPARE(categories->count(), 3);
        QCOMPARE(categories->item(2)->text(), QStringLiteral("六爻偏好设置"));
        QCOMPARE(categories->currentRow(), 0);
        QCOMPARE(findNamed<QCheckBox>(&dialog, "showNaJia")->isChecked(), true);
        // This value was not stored above, so the check mark comes from the default. The control's
        // object name differs from the preference it stands for, distinguishZiHours.
        QCOMPARE(findNamed<QCheckBox>(&dialog, "distinguishEarlyLateZi")->isChecked(), true);
        // The store holds the key "afterChanged", while the box shows the label that belongs to
        // it.
        QCOMPARE(findNamed<QComboBox>(&dialog, "lineNarrationSixSpiritPosition")->currentText(), QStringLiteral("变卦后"));
        QCOMPARE(findNamed<QSlider>(&dialog, "changedLineIntensity")->value(), 30);
        QCOMPARE(findNamed<QLabel>(&dialog, "changedLineIntensityValue")->text(), QStringLiteral("30%"));
        // An unknown stored look shows "跟随系统" and stays until a look is picked.
        QCOMPARE(findNamed<QComboBox>(&dialog, "appearance")->currentText(), QStringLiteral("跟随系统"));
        QCOMPARE(QSettings().value(QStringLiteral("theme")).toString(), QStringLiteral("sepia"));
        auto* size = findNamed<QSpinBox>(&dialog, "desktopFontSize");
        QCOMPARE(size->value(), 12);
        QCOMPARE(size->suffix(), QStringLiteral(" 磅"));
        // The previews are pictures only.
        QCOMPARE(findNamed(&dialog, "displayPlatePreviewArea")->focusPolicy(), Qt::NoFocus);
        // Assistive technology must pass over the intensity picture: its interface reports itself
        // invisible and has no name.
        QAccessibleInterface* preview = QAccessible::queryAccessibleInterface(findNamed(&dialog, "changedLineIntensityPreview"));
        QVERIFY(preview->state().invisible);
        QVERIFY(preview->text(QAccessible::Name).isEmpty());
        // The plate rows do carry spoken text, although the preview takes no focus. Other tests
        // compare that text to see a change, which would prove nothing if it were empty.
        QVERIFY(!rowTexts(&dialog, Qt::AccessibleTextRole).join(QString()).isEmpty());
        // The settings file outlives this test, so the odd look and the 12 points are taken out
        // again for the tests that follow.
        QSettings().remove(QStringLiteral("theme"));
        QSettings().remove(QStringLiteral("desktopFontSize"));
    }

    void controlsWriteThroughThePreferences()
    {
        MainWindowFixture f;
        SettingsDialog dialog(*f.store, f.window.get());
        dialog.show();
        auto* slider = findNamed<QSlider>(&dialog, "changedLineIntensity");
        // The slider settles on tens: 47 goes to the nearest one, 50, and the stored value and the
        // label must show the settled number, not the 47 that was asked for.
        slider->setValue(47);
        QCOMPARE(slider->value(), 50);
        QCOMPARE(f.store->preferences().value(QStringLiteral("changedLineIntensity")).toInt(), 50);
        QCOMPARE(findNamed<QLabel>(&dialog, "changedLineIntensityValue")->text(), QStringLiteral("50%"));
        slider->setFocus();
        // One arrow key step is ten as well, so Left takes 50 to 40 and saves it.
        QTest::keyClick(slider, Qt::Key_Left);
        QCOMPARE(f.store->preferences().value(QStringLiteral("changedLineIntensity")).toInt(), 40);

        findNamed<QCheckBox>(&dialog, "distinguishEarlyLateZi")->click();
        QCOMPARE(f.store->preferences().value(QStringLiteral("distinguishZiHours")).toBool(), false);
        auto* pacing = findNamed<QComboBox>(&dialog, "lineNarrationPacing");
        pacing->setCurrentIndex(1);
        // QComboBox sends activated for a user's choice and not for setCurrentIndex, so the test
        // sends it by hand to stand for a pick.
        emit pacing->activated(1);
        QCOMPARE(f.store->preferences().value(QStringLiteral("lineNarrationPacing")).toString(), QStringLiteral("paused"));
        auto* branchFirst = findNamed<QComboBox>(&dialog, "lineNarrationBranchFirst");
        branchFirst->setCurrentIndex(1);
        emit branchFirst->activated(1);
        // This box offers its two orders as texts but stores a boolean, with index 1 meaning true.
        QCOMPARE(f.store->preferences().value(QStringLiteral("lineNarrationBranchFirst")).toBool(), true);

        // Picking the item already in force writes nothing.
        QSignalSpy changes(f.store.get(), &Store::preferencesChanged);
        // Index 1 was stored as "paused" further up. The spy was made after that write, so its
        // count covers this repeated pick alone.
        emit pacing->activated(1);
        QCOMPARE(changes.count(), 0);

        // A change made elsewhere shows at once.
        f.store->setPreference(QStringLiteral("showNaJia"), true);
        QCOMPARE(findNamed<QCheckBox>(&dialog, "showNaJia")->isChecked(), true);
        // The write goes straight to the store, past the dialog, so the slider and its label can
        // follow only by hearing of the change.
        f.store->setPreference(QStringLiteral("changedLineIntensity"), 70);
        QCOMPARE(slider->value(), 70);
        QCOMPARE(findNamed<QLabel>(&dialog, "changedLineIntensityValue")->text(), QStringLiteral("70%"));
    }

    // Counts preferencesChanged signals to see how many values a restore writes, and checks that
    // each page's button keeps to its own page.
    void restoreWritesOnlyWhatDiffers()
    {
        MainWindowFixture f;
        SettingsDialog dialog(*f.store, f.window.get());
        QSignalSpy changes(f.store.get(), &Store::preferencesChanged);
        // Old notices are dropped so that back() below reads the one from this click. The restore
        // is announced even when there was nothing to write.
        platform::clearAccessibleNotices();
        findNamed<QAbstractButton>(&dialog, "resetZeduzaPreferences")->click();
        QCOMPARE(changes.count(), 0);
        QCOMPARE(platform::announcedTexts().back(), QStringLiteral("本页设置已恢复默认"));

        f.store->setPreference(QStringLiteral("showNaJia"), true);
        f.store->setPreference(QStringLiteral("changedLineIntensity"), 20);
        f.store->setPreference(QStringLiteral("includeLinePosition"), false);
        // The three writes above have been counted by the spy too. Clearing it leaves the
        // restore's own: two, for showNaJia and changedLineIntensity, since includeLinePosition
        // belongs to the other page.
        changes.clear();
        findNamed<QAbstractButton>(&dialog, "resetZeduzaPreferences")->click();
        QCOMPARE(changes.count(), 2);
        QCOMPARE(findNamed<QSlider>(&dialog, "changedLineIntensity")->value(), 100);
        QCOMPARE(findNamed<QCheckBox>(&dialog, "showNaJia")->isChecked(), false);
        // The reading page's setting is left to its own button.
        QCOMPARE(f.store->preferences().value(QStringLiteral("includeLinePosition")).toBool(), false);
        findNamed<QAbstractButton>(&dialog, "resetReadingPreferences")->click();
        // With the last of the three changed values put back, the complete set of preferences must
        // equal the defaults again.
        QCOMPARE(f.store->preferences(), defaultPreferences());
    }

    // Breaks the store under an open dialog and checks that a control returns to the stored value
    // after the error box, first for single controls and then for a restore.
    void aFailedSavePutsTheControlBack()
    {
        MainWindowFixture f;
        // Taking the opposite of the default keeps the test valid whichever the default is. The
        // last check uses it to see that the failed restore left this value alone.
        const bool abbreviated = !defaultPreferences().value(QStringLiteral("tabletAbbreviateLabels")).toBool();
        f.store->setPreference(QStringLiteral("tabletAbbreviateLabels"), abbreviated);
        SettingsDialog dialog(*f.store, f.window.get());
        // This comes after the setPreference above, which would otherwise fail as well.
        breakPreferences(*f.store);
        // The catcher must exist before the first click. Its counts are running totals for the
        // whole test: one box for the check box, two with the slider, three with the restore.
        MessageBoxCatcher boxes;
        auto* box = findNamed<QCheckBox>(&dialog, "showNaJia");
        box->click();
        QVERIFY(boxes.waitForBoxes(1));
        QCOMPARE(boxes.seen().size(), 1u);
        QCOMPARE(boxes.seen()[0].title, QStringLiteral("提示"));
        QCOMPARE(boxes.seen()[0].text, QStringLiteral("设置保存失败，请重试。"));
        // The click had already ticked the box, so being unticked here means the dialog took the
        // tick back.
        QCOMPARE(box->isChecked(), false);
        auto* slider = findNamed<QSlider>(&dialog, "changedLineIntensity");
        slider->setValue(30);
        QVERIFY(boxes.waitForBoxes(2));
        // The slider goes back to 100, the value still stored, instead of keeping the 30 that
        // could not be saved.
        QCOMPARE(slider->value(), 100);
        QCOMPARE(f.store->preferences().value(QStringLiteral("changedLineIntensity")).toInt(), 100);
        // A restore stops at its first failed write and announces nothing.
        f.store->execute(QStringLiteral("DROP TRIGGER broken_prefs_INSERT"));
        // Both triggers have to go, so that the next setPreference can succeed and
        // breakPreferences can create them again under the same names.
        f.store->execute(QStringLiteral("DROP TRIGGER broken_prefs_UPDATE"));
        f.store->setPreference(QStringLiteral("showNaJia"), true);
        breakPreferences(*f.store);
        platform::clearAccessibleNotices();
        findNamed<QAbstractButton>(&dialog, "resetZeduzaPreferences")->click();
        QVERIFY(boxes.waitForBoxes(3));
        // Exactly one box more than before: a restore that went on after its first failure could
        // raise further ones.
        QCOMPARE(boxes.seen().size(), 3u);
        QVERIFY(platform::announcedTexts().empty());
        QCOMPARE(f.store->preferences().value(QStringLiteral("showNaJia")).toBool(), true);
        QCOMPARE(f.store->preferences().value(QStringLiteral("tabletAbbreviateLabels")).toBool(), abbreviated);
    }

    // Opens the dialog the way the main window does and changes one setting of each kind, reading
    // the effect while the dialog is still open.
    void everyGroupChangesTheWindowsAtOnce()
    {
        MainWindowFixture f;
        SettingsDialog* dialog = nullptr;
        // The checks sit in a lambda of their own because a failing QVERIFY or QCOMPARE returns
        // from the function it stands in. It then leaves just this lambda, and the caller still
        // closes the dialog, so openSettings() can return.
        auto checks = [&](QWidget* shown) {
            dialog = qobject_cast<SettingsDialog*>(shown);
            QVERIFY(dialog != nullptr);
            // Six-line preferences: the plate shows the na jia stems.
            const QStringList before = rowTexts(dialog, Qt::AccessibleTextRole);
            findNamed<QCheckBox>(dialog, "showNaJia")->click();
            QVERIFY(rowTexts(dialog, Qt::AccessibleTextRole) != before);
            // Narration: the spoken rows change.
            const QStringList spoken = rowTexts(dialog, Qt::AccessibleTextRole);
            findNamed<QCheckBox>(dialog, "includeLinePosition")->click();
            QVERIFY(rowTexts(dialog, Qt::AccessibleTextRole) != spoken);
            // Display: the font size reaches the whole application.
            findNamed<QSpinBox>(dialog, "desktopFontSize")->setValue(13);
            QCOMPARE(QApplication::font().pointSize(), 13);
            // The page list has to take the new size too, not just the application's default font.
            QCOMPARE(findNamed<QListWidget>(dialog, "settingsCategories")->font().pointSize(), 13);
            QCOMPARE(QSettings().value(QStringLiteral("desktopFontSize")).toInt(), 13);
            auto* look = findNamed<QComboBox>(dialog, "appearance");
            // The entry is looked up by its data, "dark", so the test depends neither on the order
            // of the looks nor on their labels.
            look->setCurrentIndex(look->findData(QStringLiteral("dark")));
            emit look->activated(look->currentIndex());
            QCOMPARE(QSettings().value(QStringLiteral("theme")).toString(), QStringLiteral("dark"));
            // Lightness runs from 0 to 255, so below 128 means the window colour is in the darker
            // half.
            QVERIFY(QApplication::palette().color(QPalette::Window).lightness() < 128);
        };
        // This must be set up before openSettings(), which stays inside the modal dialog until the
        // callback rejects it.
        shiyuan::test::whenModal([&](QWidget* shown) {
            checks(shown);
            static_cast<QDialog*>(shown)->reject();
        });
        f.window->openSettings();
        // Rejecting the dialog undoes nothing, since each change was saved when it was made.
        QCOMPARE(f.store->preferences().value(QStringLiteral("showNaJia")).toBool(), true);
        QVERIFY(findNamed(f.window.get(), "settingsDialog") == nullptr);
        // The dark look and the 13 points would otherwise stay in the shared settings file for the
        // next tests.
        QSettings().setValue(QStringLiteral("theme"), QStringLiteral("light"));
        QSettings().remove(QStringLiteral("desktopFontSize"));
    }

    // On first open each page row has the room of its padding, and the
    // selected first row keeps to its own band: it covers no part of
    // "读屏播报设置" below it, also when a screen reader has asked for the
    // rows' places while the dialog was being made.
    void pageRowsKeepToTheirBands()
    {
        shiyuan::test::useLook(QStringLiteral("light"), false);
        // A guard puts the look back because a failing check leaves the function early.
        const auto defaultLook = qScopeGuard([] { shiyuan::test::useLook(QString(), false); });
        MainWindowFixture f;
        SettingsDialog dialog(*f.store, f.window.get());
        auto* list = findNamed<QListWidget>(&dialog, "settingsCategories");
        (void)list->visualItemRect(list->item(0));
        dialog.show();
        // The row places are read once the window is really on screen, when the layout has its
        // final size.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(list->count(), 3);
        QVERIFY(list->item(0)->isSelected());
        for (int i = 0; i < list->count(); ++i) {
            const QRect row = list->visualItemRect(list->item(i));
            // A row needs the height of one text line plus 16 pixels: with a line of 20 pixels, at
            // least 36.
            QVERIFY2(row.height() >= list->fontMetrics().height() + 16, qPrintable(QString::number(row.height())));
            // QRect::bottom() is the last pixel inside the row, so touching rows pass the strict
            // comparison: a row from 0 with height 36 ends at 35, and the next may start at 36.
            const QRect above = i > 0 ? list->visualItemRect(list->item(i - 1)) : QRect();
            QVERIFY2(i == 0 || above.bottom() < row.top(),
                    qPrintable(QStringLiteral("row %1 ends at %2, row %3 starts at %4")
                                       .arg(i - 1).arg(above.bottom()).arg(i).arg(row.top())));
        }
    }

    // Opened by Ctrl+P, Tab leads from the page list through the shown page
    // in reading order, and only then to "关闭".
    void tabFollowsTheReadingOrder()
    {
        MainWindowFixture f;
        QStringList stops;
        shiyuan::test::whenModal([&](QWidget* dialog) {
            // Focus may arrive a little after the dialog appears, so the check retries before the
            // ring is walked from there.
            QTRY_COMPARE(QApplication::focusWidget(), findNamed(dialog, "settingsCategories"));
            const QList<QWidget*> ring = shiyuan::test::tabRing(QApplication::focusWidget());
            for (QWidget* stop : ring) {
                auto* box = qobject_cast<QDialogButtonBox*>(stop->parentWidget());
                // The close button is known by its role in the button box, not by an object name,
                // and goes into the list under its label.
                const bool close = box != nullptr
                        && box->standardButton(qobject_cast<QAbstractButton*>(stop)) == QDialogButtonBox::Close;
                stops << (close ? QStringLiteral("关闭") : stop->objectName());
            }
            // Pictures are taken only when the environment variable is set and not empty. The
            // stops are already collected, so moving the focus here does not change the result.
            if (!qEnvironmentVariableIsEmpty("SHIYUAN_WINDOW_PICTURES")) {
                for (qsizetype i = 0; i < ring.size(); ++i) {
                    ring.at(i)->setFocus(Qt::TabFocusReason);
                    QTest::qWait(100);
                    shiyuan::test::savePicture(dialog, QStringLiteral("settings-tab-%1").arg(i));
                }
            }
            static_cast<QDialog*>(dialog)->reject();
        });
        // The key press opens the modal dialog and comes back after the callback has closed it, so
        // stops is filled by the next line.
        QTest::keyClick(f.window.get(), Qt::Key_P, Qt::ControlModifier);
        // The first page is the one shown, so its two controls are the only ones between the list
        // and the button.
        QCOMPARE(stops, (QStringList{"settingsCategories", "appearance", "desktopFontSize", "关闭"}));
    }
};

SHIYUAN_TEST(SettingsDialogTest)

#include "SettingsDialogTest.moc"
