#include "casting/NewWindow.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/FocusMark.h"
#include "support/LookRows.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace shiyuan::test;

// Every Tab stop of the casting window shows a focus mark that a keyboard
// user can see in each look: a 2-pixel outline that differs from the
// unfocused control by 3:1 or more.
class FocusMarksTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { store::registerWorkspaceDrivers(); }

    void cleanup() { closeAllWindows(); }

    void everyStopShowsItsFocus_data() { addLookRows(); }

    void everyStopShowsItsFocus()
    {
        QFETCH(QString, look);
        QFETCH(bool, darkDesktop);
        useLook(look, darkDesktop);

        QTemporaryDir data;
        Store store(data.path(), nullptr, QByteArray());
        store.addFolder(QStringLiteral("事业"));
        const auto owned = std::make_unique<NewWindow>(store, nullptr, [] {
            return QDateTime(QDate(2024, 3, 5), QTime(10, 0), Qt::UTC);
        }, nullptr);
        NewWindow* window = owned.get();
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        auto* question = findNamed<QWidget>(window, QStringLiteral("newQuestion"));
        auto* method = findNamed<QComboBox>(window, QStringLiteral("castingMethod"));
        QVERIFY(question != nullptr && method != nullptr);

        QStringList faint;
        // The form page with each casting method's own controls: coins,
        // line values, trigrams (coins first: leaving chosen lines for the
        // coins asks first).
        for (const int kind : {2, 0, 1}) {
            method->setCurrentIndex(method->findData(kind));
            faint << faintFocusMarks(question);
        }
        const QString shot = QTest::currentDataTag();
        for (const char* name : {"newFolder", "castingMethod", "calculate", "chooseTime"}) {
            findNamed<QWidget>(window, QString::fromLatin1(name))->setFocus(Qt::TabFocusReason);
            savePicture(window, QStringLiteral("focus-%1-%2").arg(shot, QLatin1String(name)));
        }
        method->setCurrentIndex(method->findData(0));
        findNamed<QWidget>(window, QStringLiteral("line3"))->setFocus(Qt::TabFocusReason);
        savePicture(window, QStringLiteral("focus-%1-line3").arg(shot));

        // The result page: question, plate, judgment and the buttons.
        for (int line = 1; line <= 6; ++line) {
            auto* picker = findNamed<QComboBox>(window, QStringLiteral("line%1").arg(line));
            picker->setCurrentIndex(picker->findData(line % 2 == 0 ? 8 : 7));
        }
        QTest::mouseClick(findNamed<QPushButton>(window, QStringLiteral("calculate")), Qt::LeftButton);
        QTRY_VERIFY(window->resultPlate() != nullptr);
        faint << faintFocusMarks(findNamed<QWidget>(window, QStringLiteral("previewQuestion")));

        // The plate's parts, one after the other by the arrow keys; on the
        // line rows the mark is on the current row.
        auto* time = findNamed<QWidget>(window, QStringLiteral("plateTime"));
        time->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(time->hasFocus());
        QList<QWidget*> parts;
        for (QWidget* part = time; part != nullptr && !parts.contains(part); part = QApplication::focusWidget()) {
            parts << part;
            if (const FocusMark mark = measureFocusMark(part); !mark.standsOut()) {
                faint << mark.describe();
            }
            for (int press = 0; press < 8 && QApplication::focusWidget() == part; ++press) {
                QTest::keyClick(part, Qt::Key_Down);
            }
        }
        QVERIFY2(parts.size() >= 4, qPrintable(QString::number(parts.size())));
        auto* rows = findNamed<QListWidget>(window, QStringLiteral("plateRows"));
        rows->setCurrentRow(2);
        rows->setFocus(Qt::TabFocusReason);
        savePicture(window, QStringLiteral("focus-%1-plateRows").arg(shot));

        faint.removeDuplicates();
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QStringLiteral(", "))));
    }

private:
    OwnLookSettings settings;
};

SHIYUAN_TEST(FocusMarksTest)
#include "FocusMarksTest.moc"
