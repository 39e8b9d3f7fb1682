#include "MainWindowFixture.h"
#include "chartview/DesktopTheme.h"
#include "platform/SystemAppearance.h"
#include "support/FocusMark.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QApplication>
#include <QJsonObject>
#include <QListWidget>
#include <QSettings>
#include <QTabBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace shiyuan::test;

namespace {

// Where a control shows which of its parts has the focus: the current row of
// a list, the current tab of a tab bar; the whole control elsewhere.
QRect focusedPart(QWidget* control)
{
    if (auto* list = qobject_cast<QListWidget*>(control); list != nullptr && list->currentItem() != nullptr) {
        return list->visualItemRect(list->currentItem()).translated(list->viewport()->pos());
    }
    if (auto* tabs = qobject_cast<QTabBar*>(control)) {
        return tabs->tabRect(tabs->currentIndex());
    }
    return control->rect();
}

QStringList faintMarks(QWidget* first)
{
    if (first == nullptr) {
        return {QStringLiteral("no focus to start from")};
    }
    QStringList faint;
    const QList<QWidget*> stops = tabRing(first);
    for (QWidget* stop : stops) {
        const FocusMark mark = measureFocusMark(stop, focusedPart(stop));
        if (!mark.standsOut()) {
            faint << mark.describe();
        }
    }
    if (stops.size() < 3) {
        faint << QStringLiteral("a Tab ring of %1 stops from %2").arg(stops.size()).arg(first->objectName());
    }
    return faint;
}

} // namespace

// Every Tab stop of the main window shows the look's focus mark.
class FocusMarksTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(shiyuan);
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
    }

    void cleanupTestCase()
    {
        platform::SystemAppearance::instance().setOverride(std::nullopt);
        QSettings().remove(QStringLiteral("theme"));
        applyDesktopStyle(*qApp, false);
    }

    void cleanup() { closeAllWindows(); }

    void everyStopShowsItsFocus_data()
    {
        QTest::addColumn<QString>("look");
        QTest::addColumn<bool>("darkDesktop");
        QTest::newRow("system, dark desktop") << "system" << true;
        QTest::newRow("light") << "light" << false;
        QTest::newRow("paper") << "paper" << false;
        QTest::newRow("dark") << "dark" << false;
    }

    void everyStopShowsItsFocus()
    {
        QFETCH(QString, look);
        QFETCH(bool, darkDesktop);
        platform::SystemAppearance::instance().setOverride(darkDesktop);
        QSettings().setValue(QStringLiteral("theme"), look);
        applyDesktopStyle(*qApp, false);
        MainWindowFixture fixture;
        const QString id = fixture.stageEdit();
        QStringList faint = faintMarks(QApplication::focusWidget());

        // A case in its own window: plate, texts, notes and status.
        fixture.store->saveNote(id, QStringLiteral("应期在秋。"), QJsonObject());
        fixture.window->openRecord(id);
        QWidget* record = waitForWindow([&fixture](QWidget* top) { return top != fixture.window.get(); });
        QVERIFY(record != nullptr);
        record->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(record));
        faint << faintMarks(QApplication::focusWidget());
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QStringLiteral(", "))));
    }

private:
    QTemporaryDir settingsFolder;
};

SHIYUAN_TEST(FocusMarksTest)
#include "FocusMarksTest.moc"
