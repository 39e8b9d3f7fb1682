/*
 * Sends Alt with letters to the main, record and casting windows as native key events and compares
 * the editor and the stored case with what they held before. AltKeyReplay and ChordKeys filter the
 * events of the whole application while the tests run. Each data row names a window, one of its
 * editors and the letters; the test stores a case, brings up that window, focuses the editor and
 * then plays the chords.
 */
#include "MainWindowFixture.h"

#include "app/AltKeyReplay.h"
#include "app/ChordKeys.h"
#include "casting/NewWindow.h"
#include "engine/ChartEngine.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QJsonArray>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QWindow>
#include <QtTest>

using namespace shiyuan::test;

// A chord with Alt that has no shortcut, in the texts of a saved case and of a new casting,
// puts nothing into them and saves nothing; the case keeps its question and judgment.
class ChordTypingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
        // Qt asks the filter installed last first, so chords sees each event before replay does.
        // Swapping the two lines would change which of them can swallow a key.
        qApp->installEventFilter(&replay);
        qApp->installEventFilter(&chords);
    }

    void cleanupTestCase()
    {
        qApp->removeEventFilter(&chords);
        qApp->removeEventFilter(&replay);
    }

    void cleanup() { closeAllWindows(); }

    void chordsLeaveTheCaseAlone_data()
    {
        QTest::addColumn<QString>("window"); // "main": the case the main window shows; "record"; "casting"
        QTest::addColumn<QString>("editor");
        QTest::addColumn<QStringList>("chords"); // each a letter pressed with Alt
        QTest::newRow("main window, question: Alt+Q, Alt+Z three times")
                << "main" << "recordQuestion" << QStringList{"Q", "Z", "Z", "Z"};
        QTest::newRow("record window, question: Alt+K, Alt+Z") << "record" << "recordQuestion" << QStringList{"K", "Z"};
        QTest::newRow("record window, judgment: Alt+Z, Alt+K") << "record" << "recordJudgment" << QStringList{"Z", "K"};
        QTest::newRow("casting window, question: Alt+Z, Alt+K") << "casting" << "newQuestion" << QStringList{"Z", "K"};
    }

    void chordsLeaveTheCaseAlone()
    {
        QFETCH(QString, window);
        QFETCH(QString, editor);
        QFETCH(QStringList, chords);
        MainWindowFixture fixture;
        const QString folder = fixture.store->addFolder(QStringLiteral("出行"));
        const QJsonObject snapshot = engine::computeChart(
                QJsonObject{{"time", "2024-01-01T12:00:00"}, {"lines", QJsonArray{7, 7, 8, 8, 9, 6}}});
        // The case is stored for the casting row as well, where it shows that chords in another
        // window leave a saved case untouched.
        const QString id = fixture.store->addRecord(QJsonObject{{"folder", folder}, {"question", "问航班是否会延误"},
                                                                {"judgment", "应爻发动"}, {"snapshot", snapshot}},
                                                    QString(), QString(), false, QString());
        QWidget* shown = fixture.window.get();
        if (window == QLatin1String("main")) {
            fixture.window->showRecord(id);
        } else if (window == QLatin1String("record")) {
            fixture.window->openRecord(id);
            shown = waitForWindowTitled(QStringLiteral("问航班是否会延误 — 蓍苑"));
        } else {
            QTest::keyClick(fixture.window.get(), Qt::Key_N, Qt::ControlModifier);
            QTRY_VERIFY(MainWindowFixture::castingWindow() != nullptr);
            shown = MainWindowFixture::castingWindow();
        }
        QVERIFY(shown != nullptr);
        shown->activateWindow();
        // Keys go to the focus widget of the active window, and hasFocus() is true only there, so
        // activation has to come before the focus.
        QVERIFY(QTest::qWaitForWindowActive(shown));
        auto* text = findNamed<QTextEdit>(shown, editor);
        QVERIFY(text != nullptr);
        text->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(text->hasFocus());
        // Taken from the editor and not from the case, since the casting window's question is not
        // the text of the stored case.
        const QString before = text->toPlainText();

        // As the platform brings the keys: to the window with the keyboard, Alt let go last.
        QWindow* handle = shown->windowHandle();
        for (const QString& letter : chords) {
            // Qt's key codes for letters equal those of the capitals: 'Q' is 0x51, as is
            // Qt::Key_Q. The data rows must therefore name capitals.
            const auto key = static_cast<Qt::Key>(letter.at(0).unicode());
            QTest::keyPress(handle, Qt::Key_Alt);
            // The letter travels as text too, such as "q" for Alt+Q, so an editor that took the
            // chord for typing would have something to insert.
            QTest::sendKeyEvent(QTest::Press, handle, key, letter.toLower(), Qt::AltModifier);
            QTest::sendKeyEvent(QTest::Release, handle, key, letter.toLower(), Qt::AltModifier);
            QTest::keyRelease(handle, Qt::Key_Alt);
        }

        QCOMPARE(text->toPlainText(), before);
        // Writes whatever is pending first; otherwise a change made by a chord could still be
        // waiting and the record read next would look untouched.
        QVERIFY(fixture.store->flushEdits());
        const QJsonObject saved = fixture.store->record(id);
        QCOMPARE(saved.value("question").toString(), QStringLiteral("问航班是否会延误"));
        QCOMPARE(saved.value("judgment").toString(), QStringLiteral("应爻发动"));
    }

private:
    QTemporaryDir settingsFolder;
    app::AltKeyReplay replay{nullptr};
    app::ChordKeys chords{nullptr};
};

SHIYUAN_TEST(ChordTypingTest)
#include "ChordTypingTest.moc"
