/*
 * Drives whole casting windows through their widgets, from the form to the result page, and checks
 * what reaches the store as history, drafts and cases. A fixture gives each test a fresh workspace
 * and a clock the test sets by hand; windows opened from one fixture share both, which is how a
 * draft left by one is found by the next. Modal dialogs block the call that opens them, so their
 * handlers are set up first and pass results out through local variables. Remembered settings and
 * spoken notices outlive a window and are cleared before each test.
 */
#include "casting/CompletedCast.h"
#include "casting/NewWindow.h"
#include "chartview/PickerCombos.h"
#include "chartview/Plate.h"
#include "chartview/PlateRows.h"
#include "engine/ChartEngine.h"
#include "platform/Announcement.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/FocusMark.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QAbstractItemView>
#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QListWidget>
#include <QMessageBox>
#include <QSqlQuery>
#include <QPushButton>
#include <QSettings>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace shiyuan::test;

namespace {

// The moment each fixture's clock starts at. It is marked UTC but read as plain wall time: a draft
// made at it stores "2024-03-05T10:00:00", without a zone.
const QDateTime kNow(QDate(2024, 3, 5), QTime(10, 0, 0), Qt::UTC);

// The request's six values from the bottom line up, 0 for a line not chosen yet. A request without
// lines gives an empty array.
QJsonArray linesOf(const QJsonObject& request)
{
    return request.value(QStringLiteral("lines")).toArray();
}

// A casting window over a fresh workspace with a clock that stands still.
struct CastingFixture {
    // The store is made in the body, when the temporary folder already exists. As the folder is
    // declared first, it is also removed last.
    CastingFixture() { store = std::make_unique<Store>(folder.path(), nullptr, QByteArray()); }
    // Deletes windows that a test left open while the store they refer to still exists. A window
    // that was closed has deleted itself, its pointer reads null, and deleting null does nothing.
    ~CastingFixture()
    {
        for (const QPointer<NewWindow>& window : std::as_const(windows)) {
            delete window.data();
        }
    }

    // Opens a window on the shared store and clock. It lives on the heap because closing deletes
    // it, so tests hold it in a QPointer. A given cast opens the window as the home panel would;
    // the tests keep that cast alive until the window is closed.
    NewWindow* open(const CompletedCast* cast = nullptr)
    {
        auto* window = new NewWindow(*store, nullptr, [this] { return now; }, cast);
        windows << window;
        window->show();
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window);
        return window;
    }

    QJsonArray drafts() { return store->drafts(); }

    QTemporaryDir folder;
    std::unique_ptr<Store> store;
    // Windows read this through the fixture on each call to their clock, so assigning it moves
    // time for a window that is already open.
    QDateTime now = kNow;
    // Guarded pointers, because most tests close their windows themselves and the list would
    // otherwise keep dangling ones.
    QList<QPointer<NewWindow>> windows;
};

// Finds a widget that has to exist. A missing one ends the whole run with its name, since a helper
// that returns a pointer cannot use the checks of QtTest, and going on would dereference null.
template <class T>
T* named(QWidget* window, const char* name)
{
    T* found = findNamed<T>(window, QString::fromLatin1(name));
    if (found == nullptr) {
        qFatal("no widget %s", name);
    }
    return found;
}

// Chooses by the method's number: 0 for line values, 1 for trigrams, 2 for coins. Going to the
// coins with lines already entered raises a question, so a caller in that state needs a
// MessageBoxCatcher in place first.
void chooseMethod(QWidget* window, int method)
{
    auto* combo = named<QComboBox>(window, "castingMethod");
    combo->setCurrentIndex(combo->findData(method));
}

// Lines count from 1 at the bottom. The name's bytes are a temporary that lasts until the call is
// over, which is long enough for the search.
void chooseLine(QWidget* window, int line, int value)
{
    auto* picker = named<QComboBox>(window, QStringLiteral("line%1").arg(line).toLatin1().constData());
    picker->setCurrentIndex(picker->findData(value));
}

// Counts the cases in the table itself. A query without a row gives -1, which cannot be mistaken
// for an empty table.
int countRecords(Store& store)
{
    QSqlQuery query = store.execute(QStringLiteral("SELECT COUNT(*) FROM records"));
    return query.next() ? query.value(0).toInt() : -1;
}

// Types text as key presses carrying it (QTest's own typing knows only ASCII).
void typeText(QWidget* widget, const QString& text)
{
    // Sends one event for each UTF-16 unit. That suits the texts typed here, where each character
    // is a single unit.
    for (const QChar character : text) {
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(character), Qt::NoModifier);
    }
}

void activate(QWidget* window)
{
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window);
}

// Closes the window and waits until it is gone, since it is deleted through the event loop and not
// within close(). Callers rely on this when they read the drafts next. A failed wait is recorded
// but returns from this helper alone, so the calling test goes on.
void closeWindow(QPointer<NewWindow> window)
{
    window->close();
    QTRY_VERIFY(window.isNull());
}

} // namespace

class NewWindowTest : public QObject {
    Q_OBJECT

private slots:
    // The format and path have to be set before the first QSettings is made. From then on the
    // windows read and write their settings in the temporary folder and not in the user's own.
    void initTestCase()
    {
        store::registerWorkspaceDrivers();
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
    }

    // Runs before each test. A casting method remembered from an earlier test would open the next
    // window on another page, and old notices would spoil the counts.
    void init()
    {
        QSettings().clear();
        platform::clearAccessibleNotices();
    }

    void cleanup() { closeAllWindows(); }

    // The trigram pickers and the line pickers stay in step, and the changed
    // trigrams follow the primary ones until the user picks them.
    void trigramsGiveTheirLines()
    {
        CastingFixture fixture;
        QPointer<NewWindow> window = fixture.open();
        chooseMethod(window, 1);
        auto* upper = named<QComboBox>(window, "trigram0");
        auto* lower = named<QComboBox>(window, "trigram1");
        upper->setCurrentIndex(upper->findData("111"));
        lower->setCurrentIndex(lower->findData("000"));
        QCOMPARE(linesOf(window->chartRequest()), QJsonArray({8, 8, 8, 7, 7, 7}));
        QCOMPARE(named<QComboBox>(window, "trigram2")->currentData().toString(), QStringLiteral("111"));
        QCOMPARE(named<QComboBox>(window, "trigram3")->currentData().toString(), QStringLiteral("000"));
        auto* changedUpper = named<QComboBox>(window, "trigram2");
        changedUpper->setCurrentIndex(changedUpper->findData("011"));
        QCOMPARE(linesOf(window->chartRequest()), QJsonArray({8, 8, 8, 9, 7, 7}));
        savePicture(window, QStringLiteral("casting-form-trigrams"));
        // The line pickers show the same lines, and the first input froze the time.
        chooseMethod(window, 0);
        QCOMPARE(linesOf(window->chartRequest()), QJsonArray({8, 8, 8, 9, 7, 7}));
        QVERIFY(window->castingTimeLocked());
        // A changed picker no longer follows the primary one.
        chooseMethod(window, 1);
        upper->setCurrentIndex(upper->findData("000"));
        QCOMPARE(changedUpper->currentData().toString(), QStringLiteral("011"));
        QCOMPARE(linesOf(window->chartRequest()), QJsonArray({8, 8, 8, 8, 6, 6}));
    }

    // What 排盘 and 清空卦盘 say about a form that is not ready.
    void incompleteFormsArePrompted()
    {
        CastingFixture fixture;
        QPointer<NewWindow> window = fixture.open();
        chooseLine(window, 1, 7);
        chooseLine(window, 3, 8);
        chooseLine(window, 6, 9);
        {
            MessageBoxCatcher boxes;
            QTest::mouseClick(named<QPushButton>(window, "calculate"), Qt::LeftButton);
            QTRY_COMPARE(boxes.seen().size(), std::size_t(1));
            QCOMPARE(boxes.seen().front().title, QStringLiteral("提示"));
            QCOMPARE(boxes.seen().front().text, QStringLiteral("未选择二、四、五爻"));
        }
        for (int line : {2, 4, 5}) {
            QVERIFY(named<QWidget>(window, QStringLiteral("line%1").arg(line).toLatin1().constData())
                            ->property("incomplete")
                            .toBool());
        }
        QVERIFY(!named<QWidget>(window, "line1")->property("incomplete").toBool());
        // Once the box is closed, the focus goes to the lowest missing line, so the user can go on
        // from there.
        QTRY_COMPARE(window->focusWidget(), named<QWidget>(window, "line2"));
        // Choosing a value takes the mark off that picker at once, without another attempt to
        // calculate.
        chooseLine(window, 2, 7);
        QVERIFY(!named<QWidget>(window, "line2")->property("incomplete").toBool());
        QVERIFY(fixture.store->history().isEmpty());
        closeWindow(window);

        // On the coin page the missing positions are counted from the top of the cast.
        CastingFixture coins;
        QPointer<NewWindow> coinWindow = coins.open();
        chooseMethod(coinWindow, 2);
        {
            MessageBoxCatcher boxes;
            // The coin page hides its "排盘" button, so the shortcut is the way to ask for a result
            // here.
            QTest::keyClick(coinWindow, Qt::Key_Return, Qt::ControlModifier);
            QTRY_COMPARE(boxes.seen().size(), std::size_t(1));
            QCOMPARE(boxes.seen().front().text, QStringLiteral("未选择任何爻位"));
        }
        auto* castCoins = named<QPushButton>(coinWindow, "castCoins");
        for (int shake = 0; shake < 2; ++shake) {
            QTest::mouseClick(castCoins, Qt::LeftButton);
            // The property stands while the coins move. A second click before it falls could be
            // lost, and the test needs exactly two lines.
            QTRY_VERIFY(!coinWindow->property("casting").toBool());
        }
        // Offscreen, a closed message box does not give the activation back.
        activate(coinWindow);
        {
            MessageBoxCatcher boxes;
            QTest::keyClick(coinWindow, Qt::Key_Return, Qt::ControlModifier);
            QTRY_COMPARE(boxes.seen().size(), std::size_t(1));
            QCOMPARE(boxes.seen().front().text, QStringLiteral("未选择三、四、五、六爻"));
        }
        // The refused attempt must leave the two lines already cast in place.
        QCOMPARE(linesOf(coinWindow->chartRequest()).size(), 2);
        closeWindow(coinWindow);

        CastingFixture untouched;
        QPointer<NewWindow> empty = untouched.open();
        MessageBoxCatcher boxes;
        QTest::mouseClick(named<QPushButton>(empty, "clearChart"), Qt::LeftButton);
        QTRY_COMPARE(boxes.seen().size(), std::size_t(1));
        QCOMPARE(boxes.seen().front().text, QStringLiteral("当前没有可清空的内容"));
    }

    // Every shown result is a new history entry; edits on the result page
    // reach only the newest one.
    void eachResultIsAHistoryEntry()
    {
        CastingFixture fixture;
        QPointer<NewWindow> window = fixture.open();
        // The signal's argument says whether a result is on show: true after casting, false after
        // going back to the form.
        QSignalSpy ready(window.data(), &NewWindow::resultAvailable);
        named<QTextEdit>(window, "newQuestion")->setPlainText(QStringLiteral("问出行"));
        for (int line = 1; line <= 6; ++line) {
            chooseLine(window, line, line == 3 ? 9 : 8);
        }
        savePicture(window, QStringLiteral("casting-form-lines"));
        QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(window->resultPlate() != nullptr);
        // Lets the page finish its layout and painting before the picture is taken.
        QTest::qWait(50);
        savePicture(window, QStringLiteral("casting-result"));
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.first().first().toBool(), true);
        QCOMPARE(named<QTextEdit>(window, "previewQuestion")->toPlainText(), QStringLiteral("问出行"));
        QJsonArray history = fixture.store->history();
        QCOMPARE(history.size(), 1);
        const QJsonObject first = history.at(0).toObject();
        QCOMPARE(first.value("question").toString(), QStringLiteral("问出行"));
        QCOMPARE(first.value("source").toString(), QStringLiteral("manual"));
        // Ties the window to the entry it just wrote; later edits are sent to the entry with this
        // id.
        QCOMPARE(first.value("historyId").toString(), window->shownHistoryId());

        QPushButton* back = named<QPushButton>(window, "backToInput");
        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(ready.last().first().toBool(), false);
        // Nothing on the form was changed, yet casting again has to add a second entry and not
        // reuse the first.
        QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
        history = fixture.store->history();
        QCOMPARE(history.size(), 2);
        const QString secondId = window->shownHistoryId();
        QVERIFY(secondId != first.value("historyId").toString());

        // The judgment typed on the result page is written after the pause.
        named<QTextEdit>(window, "previewJudgment")->setPlainText(QStringLiteral("宜缓行"));
        QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    // Looks the entry up by its id instead of its place in the list. The lambda is
                    // called inside the macro, so the history is read anew on each try until the
                    // delayed write has arrived.
                    for (const QJsonValue& value : fixture.store->history()) {
                        const QJsonObject entry = value.toObject();
                        if (entry.value("historyId").toString() == secondId) {
                            return entry.value("judgment").toString() == QStringLiteral("宜缓行");
                        }
                    }
                    return false;
                }(),
                3000);
        // The older entry must still have an empty judgment, or the edit went to more than the
        // entry on show.
        for (const QJsonValue& value : fixture.store->history()) {
            const QJsonObject entry = value.toObject();
            if (entry.value("historyId").toString() != secondId) {
                QCOMPARE(entry.value("judgment").toString(), QString());
            }
        }
        QVERIFY(fixture.drafts().isEmpty());
    }

    // The question's limit is shown while typing; casting with a question
    // over it is refused as the user's to mend, not as a failed casting.
    void questionLimitIsShownWhileTyping()
    {
        CastingFixture fixture;
        QPointer<NewWindow> window = fixture.open();
        auto* question = named<QTextEdit>(window, "newQuestion");
        auto* hint = named<QLabel>(window, "newQuestionLimit");
        question->setPlainText(QString(399, QChar(0x95ee)));
        // At 399 characters the hint is hidden; the character typed next makes 400 and brings it
        // up.
        QVERIFY(!hint->isVisible());
        typeText(question, QStringLiteral("问"));
        QVERIFY(hint->isVisible());
        QCOMPARE(hint->text(), QStringLiteral("已输入 400/500 个字符"));
        // The hint counts what saving keeps: the ends are trimmed first.
        question->setPlainText(QString(500, QChar(0x95ee)) + QStringLiteral("\n"));
        QCOMPARE(hint->text(), QStringLiteral("已输入 500/500 个字符"));
        // Getting near the limit, or exactly to 500, is shown but not spoken.
        QVERIFY(platform::announcedTexts().empty());
        question->setPlainText(QString(500, QChar(0x95ee)));
        QVERIFY(platform::announcedTexts().empty());
        // The 501st character is the first one over. It changes the hint, the editor's description
        // and the announcement to one and the same sentence, and the sentence is spoken once.
        typeText(question, QStringLiteral("问"));
        const QString over = QStringLiteral("所问何事不能超过500个字符，已输入501个");
        QCOMPARE(hint->text(), over);
        QCOMPARE(question->accessibleDescription(), over);
        QCOMPARE(platform::announcedTexts(), std::vector<QString>{over});
        // The result page's editor mirrors the question and shows the same.
        QCOMPARE(named<QLabel>(window, "previewQuestionLimit")->text(), over);
        savePicture(window, QStringLiteral("casting-question-limit"));

        QSignalSpy failed(window.data(), &NewWindow::resultFailed);
        // The trigram form starts with complete lines, so the question's length is the one thing
        // left that can stop the casting.
        chooseMethod(window, 1);
        {
            MessageBoxCatcher boxes;
            QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
            QTRY_COMPARE(boxes.seen().size(), std::size_t(1));
            QCOMPARE(boxes.seen().front().title, QStringLiteral("提示"));
            QCOMPARE(boxes.seen().front().text, QStringLiteral("所问何事不能超过500个字符，请修改后再排盘。"));
        }
        // A refusal still reports failure to the owner, but writes no history and shows no plate.
        // The focus returns to the question with its 501 characters uncut.
        QCOMPARE(failed.size(), 1);
        QVERIFY(fixture.store->history().isEmpty());
        QVERIFY(window->resultPlate() == nullptr);
        QTRY_COMPARE(window->focusWidget(), question);
        QCOMPARE(question->toPlainText().size(), 501);
        // Whatever else the rule refuses is said there too.
        question->setPlainText(QStringLiteral("问\u0001"));
        QCOMPARE(hint->text(), QStringLiteral("所问何事包含不支持的控制字符"));
    }

    // The workspace draft on each road of a casting window.
    void draftRoads()
    {
        CastingFixture fixture;
        QPointer<NewWindow> window = fixture.open();
        named<QTextEdit>(window, "newQuestion")->setPlainText(QStringLiteral("测试"));
        chooseLine(window, 1, 7);
        closeWindow(window);
        QJsonArray drafts = fixture.drafts();
        // There is one draft under a fixed id. Lines not chosen are stored as 0, which keeps the
        // chosen one at its place.
        QCOMPARE(drafts.size(), 1);
        const QJsonObject draft = drafts.at(0).toObject();
        QCOMPARE(draft.value("id").toString(), QStringLiteral("current"));
        QCOMPARE(draft.value("question").toString(), QStringLiteral("测试"));
        QCOMPARE(draft.value("source").toString(), QStringLiteral("manual"));
        QCOMPARE(draft.value("folder").toString(), QString());
        QCOMPARE(linesOf(draft.value("request").toObject()), QJsonArray({7, 0, 0, 0, 0, 0}));
        QCOMPARE(draft.value("request").toObject().value("time").toString(), QStringLiteral("2024-03-05T10:00:00"));

        // Restored a day later: the draft's time, question and line come back.
        fixture.now = kNow.addDays(1);
        window = fixture.open();
        QCOMPARE(named<QTextEdit>(window, "newQuestion")->toPlainText(), QStringLiteral("测试"));
        QCOMPARE(named<QComboBox>(window, "line1")->currentData().toInt(), 7);
        QCOMPARE(named<QComboBox>(window, "castingMethod")->currentData().toInt(), 0);
        QVERIFY(window->castingTimeChosen());
        QCOMPARE(window->castingTime(), kNow);
        // Closed untouched: the very same draft, its time stamp kept.
        closeWindow(window);
        QCOMPARE(fixture.drafts(), QJsonArray({draft}));

        // A result removes it.
        window = fixture.open();
        for (int line = 2; line <= 6; ++line) {
            chooseLine(window, line, 8);
        }
        QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(window->resultPlate() != nullptr);
        QVERIFY(fixture.drafts().isEmpty());
        // The result is computed for the draft's time and not for the clock, which now stands a
        // day later.
        QCOMPARE(fixture.store->history().at(0).toObject().value("snapshot").toObject().value("input").toObject().value(
                         "localDateTime"),
                QJsonValue(QStringLiteral("2024-03-05T10:00:00")));
        closeWindow(window);
        QVERIFY(fixture.drafts().isEmpty());

        // A folder alone is no content.
        const QString folderId = fixture.store->addFolder(QStringLiteral("事业"));
        window = fixture.open();
        auto* folder = named<QComboBox>(window, "newFolder");
        // The folder is chosen by its id, and the window is then closed with nothing else entered.
        folder->setCurrentIndex(folder->findData(folderId));
        closeWindow(window);
        QVERIFY(fixture.drafts().isEmpty());

        // Neither is an untouched trigram form with its default lines.
        QSettings().setValue("desktopCastingMethod", 1);
        window = fixture.open();
        QCOMPARE(named<QComboBox>(window, "castingMethod")->currentData().toInt(), 1);
        closeWindow(window);
        QVERIFY(fixture.drafts().isEmpty());
        // A stored draft with only those default lines does not hold the clock back.
        fixture.store->saveDraft(QJsonObject{{"id", "current"},
                {"request", QJsonObject{{"time", "2024-03-01T08:00:00"}, {"lines", QJsonArray{7, 7, 7, 7, 7, 7}}}},
                {"question", ""}, {"judgment", ""}, {"source", "manual"}, {"folder", ""},
                {"updatedAt", "2024-03-01T00:00:00.000Z"}});
        window = fixture.open();
        // The old draft's time is dropped and the window follows the clock again; closing it then
        // removes that draft.
        QVERIFY(!window->castingTimeChosen());
        QCOMPARE(window->castingTime(), fixture.now);
        closeWindow(window);
        QVERIFY(fixture.drafts().isEmpty());

        // A home-panel casting neither reads nor writes the draft.
        fixture.store->saveDraft(draft);
        const CompletedCast cast{QJsonArray{7, 8, 9, 6, 7, 8}, kNow, false};
        window = fixture.open(&cast);
        QCOMPARE(named<QTextEdit>(window, "newQuestion")->toPlainText(), QString());
        window->showResult(nullptr);
        QVERIFY(window->resultPlate() != nullptr);
        // A cast from the home panel was never on this window's form, so there is no form to go
        // back to.
        QVERIFY(!named<QPushButton>(window, "backToInput")->isVisible());
        closeWindow(window);
        QCOMPARE(fixture.drafts(), QJsonArray({draft}));
    }

    // "一键成卦" fills six lines, computes the chart and says nothing line by line.
    void oneShakeCastsAndComputes()
    {
        CastingFixture fixture;
        // Set before the window opens, because the page it starts on is taken from this setting.
        QSettings().setValue("desktopCastingMethod", 2);
        QPointer<NewWindow> window = fixture.open();
        QVERIFY(!named<QPushButton>(window, "calculate")->isVisible());
        savePicture(window, QStringLiteral("casting-form-coins"));
        QTest::mouseClick(named<QPushButton>(window, "instantCast"), Qt::LeftButton);
        // The lines come after the coin animation and the chart after them, so the result takes a
        // moment.
        QTRY_VERIFY_WITH_TIMEOUT(window->resultPlate() != nullptr, 3000);
        const QJsonObject entry = fixture.store->history().at(0).toObject();
        QCOMPARE(entry.value("source").toString(), QStringLiteral("oneShake"));
        // Five separators stand between six lines, so the status names all of them although none
        // was spoken.
        QCOMPARE(named<QLabel>(window, "castStatus")->text().count(QStringLiteral("、")), 5);
        QTest::qWait(20);
        QVERIFY(platform::announcedTexts().empty());
    }

    // On the result page Tab reads the page as it stands, the date line above
    // the question first, and Shift+Tab retraces it exactly, round the window.
    void resultTabFollowsTheReadingOrderBothWays()
    {
        CastingFixture fixture;
        const CompletedCast cast{QJsonArray{7, 8, 9, 6, 7, 8}, kNow, false};
        const QStringList texts = {"recordTextTabs", "previewJudgment"};
        // Each row gives the way into the result page, a step to take once it is shown, and the
        // Tab stops expected from the date line onward. Only the last row has a cast, and it
        // expects no "backToInput".
        const struct {
            const char* view;
            const CompletedCast* cast;
            std::function<void(NewWindow*)> prepare;
            QStringList stops;
        } cases[] = {
            {"computed", nullptr, [](NewWindow*) {},
                    QStringList{"plateTime", "previewQuestion", "platePillars"} + texts
                            + QStringList{"backToInput", "cancelResult", "saveNewRecord"}},
            {"plate left on its rows", nullptr, [](NewWindow* window) { window->resultPlate()->lineRows()->setFocus(); },
                    QStringList{"plateTime", "previewQuestion", "plateRows"} + texts
                            + QStringList{"backToInput", "cancelResult", "saveNewRecord"}},
            {"cast on the home panel", &cast, [](NewWindow*) {},
                    QStringList{"plateTime", "previewQuestion", "platePillars"} + texts
                            + QStringList{"cancelResult", "saveNewRecord"}},
        };
        for (const auto& view : cases) {
            QPointer<NewWindow> window = fixture.open(view.cast);
            if (view.cast == nullptr) {
                chooseMethod(window, 1);
                QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
            } else {
                window->showResult(nullptr);
            }
            QVERIFY(window->resultPlate() != nullptr);
            // A new result puts the focus on the pillars. The row's own step may then move it, as
            // the second row does to show that the plate keeps the part last used as its stop.
            QCOMPARE(shiyuan::test::stopName(QApplication::focusWidget()), QStringLiteral("platePillars"));
            view.prepare(window);
            // The first stop is added again at the end to check that Tab comes round. Eight stops
            // make nine names, reached by eight presses, hence the size less one below.
            const QStringList forward = view.stops + QStringList{view.stops.first()};
            QStringList backward = forward;
            std::reverse(backward.begin(), backward.end());
            QWidget* first = named<QWidget>(window, "plateTime");
            const QStringList ahead = shiyuan::test::tabPath(first, int(forward.size()) - 1, false);
            QVERIFY2(ahead == forward, qPrintable(QLatin1String(view.view) + QStringLiteral(": ") + ahead.join(" → ")));
            // Starts from the date line again, so going backwards the first press must reach the
            // last button, and the names come in exactly the reverse order.
            const QStringList back = shiyuan::test::tabPath(first, int(backward.size()) - 1, true);
            QVERIFY2(back == backward, qPrintable(QLatin1String(view.view) + QStringLiteral(": ") + back.join(" ← ")));
            closeWindow(window);
        }
    }

    // A line chosen before switching to 摇卦 is only given up after Yes; a
    // declined switch is not remembered.
    void switchToCoinsAsksFirst()
    {
        CastingFixture fixture;
        QPointer<NewWindow> window = fixture.open();
        chooseLine(window, 1, 9);
        auto* combo = named<QComboBox>(window, "castingMethod");
        {
            MessageBoxCatcher boxes(QMessageBox::No);
            // Position 0 in the list is the coins.
            combo->setCurrentIndex(0);
            // A pick by the user emits activated as well, which setCurrentIndex does not, so it is
            // sent by hand. The question must still come just once.
            emit combo->activated(0);
            QCOMPARE(boxes.seen().size(), std::size_t(1));
            QCOMPARE(boxes.seen().front().title, QStringLiteral("切换到摇卦？"));
        }
        QCOMPARE(combo->currentData().toInt(), 0);
        QCOMPARE(linesOf(window->chartRequest()), QJsonArray({9, 0, 0, 0, 0, 0}));
        // The method is remembered for the next window, so a switch the user declined must leave
        // no setting behind.
        QVERIFY(!QSettings().contains("desktopCastingMethod"));
        MessageBoxCatcher yes(QMessageBox::Yes);
        combo->setCurrentIndex(0);
        QCOMPARE(combo->currentData().toInt(), 2);
        // Giving up the chosen line also frees the time that line had frozen.
        QVERIFY(!window->castingTimeLocked());
        chooseMethod(window, 0);
        // Back on the line pickers nothing returns: the line given up with Yes is really gone.
        QCOMPARE(linesOf(window->chartRequest()), QJsonArray({0, 0, 0, 0, 0, 0}));
    }

    // The date dialog fixes the time; the pillar dialog replaces the time by pillars.
    void timeAndPillarDialogs()
    {
        CastingFixture fixture;
        QPointer<NewWindow> window = fixture.open();
        auto* chooseTime = named<QPushButton>(window, "chooseTime");
        QCOMPARE(chooseTime->text(), QStringLiteral("2024年3月5日\n10:00"));
        QString refused;
        QString preview;
        // Set up before the click, because the click does not return until the dialog is closed.
        // What the dialog showed is copied into the strings above and checked after that.
        whenModal([&](QWidget* dialog) {
            auto* quick = named<QLineEdit>(dialog, "quickDate");
            QTest::keyClicks(quick, QStringLiteral("20240"));
            // An unfinished date is not reported while it is being typed; the error comes with OK,
            // which leaves the dialog open.
            QVERIFY(!named<QLabel>(dialog, "quickDateError")->isVisible());
            auto* box = dialog->findChild<QDialogButtonBox*>();
            box->button(QDialogButtonBox::Ok)->click();
            refused = named<QLabel>(dialog, "quickDateError")->text();
            // Twelve digits read as year, month, day, hour and minute: 2024, 02, 04, 16, 27.
            quick->setText(QStringLiteral("202402041627"));
            // 2024-02-04 is a 戊戌 day; the stem key "wu" must not read as the branch 午.
            preview = named<QLabel>(dialog, "timeCalendarPreview")->accessibleName();
            savePicture(dialog, QStringLiteral("time-dialog"));
            box->button(QDialogButtonBox::Ok)->click();
        });
        QTest::mouseClick(chooseTime, Qt::LeftButton);
        QCOMPARE(refused, QStringLiteral("日期时间未填完整"));
        QVERIFY2(preview.contains(QStringLiteral("戊戌日")), qPrintable(preview));
        QVERIFY(window->castingTimeChosen());
        QCOMPARE(window->castingTime(), QDateTime(QDate(2024, 2, 4), QTime(16, 27, 0), Qt::UTC));
        QCOMPARE(chooseTime->text(), QStringLiteral("2024年2月4日\n16:27"));
        QCOMPARE(named<QPushButton>(window, "choosePillars")->property("plaques").toStringList().size(), 5);

        QString missing;
        whenModal([&](QWidget* dialog) {
            auto* box = dialog->findChild<QDialogButtonBox*>();
            {
                // The first OK, with nothing picked, is refused by a message box. Its text is kept
                // for the check outside, and the block ends the catcher before the pickers are
                // filled.
                MessageBoxCatcher boxes;
                box->button(QDialogButtonBox::Ok)->click();
                missing = boxes.seen().empty() ? QString() : boxes.seen().front().text;
            }
            auto pick = [&](const char* name, const char* key) {
                auto* picker = named<QComboBox>(dialog, name);
                picker->setCurrentIndex(picker->findData(QString::fromLatin1(key)));
            };
            // Pillars count from 0 for the year, so 1 is the month and 2 the day. The month's
            // branch and the whole day pillar are enough for OK to accept.
            pick("pillarBranch1", "yin");
            pick("pillarStem2", "jia");
            pick("pillarBranch2", "zi");
            savePicture(dialog, QStringLiteral("pillar-dialog"));
            box->button(QDialogButtonBox::Ok)->click();
        });
        QTest::mouseClick(named<QPushButton>(window, "choosePillars"), Qt::LeftButton);
        QCOMPARE(missing, QStringLiteral("月支与日干支尚未选择。"));
        QCOMPARE(chooseTime->text(), QStringLiteral("按干支排盘\n日期仅供参考"));
        // Pillars replace the date: the time no longer counts as chosen and the plaque calls the
        // date a mere reference.
        QVERIFY(!window->castingTimeChosen());
        const QJsonObject manual = window->chartRequest().value("manual").toObject();
        QCOMPARE(manual.value("dayPillar").toObject(), QJsonObject({{"stem", "jia"}, {"branch", "zi"}}));
        QVERIFY(named<QPushButton>(window, "choosePillars")->text().contains(QStringLiteral("甲子日")));
    }

    // In "选择干支" Enter answers the dialog, on a closed picker as on an item
    // picked in an open list. On the picker that OK's check points at, Enter
    // opens the list instead of meeting the same refusal again.
    void enterAnswersThePillarDialog()
    {
        CastingFixture fixture;
        QPointer<NewWindow> window = fixture.open();
        QStringList refusals;
        whenModal([&](QWidget* shown) {
            // Guarded, because the dialog may close and be gone while the steps below still run.
            QPointer<QWidget> dialog = shown;
            MessageBoxCatcher boxes;
            // A failing check returns from the function it stands in. Keeping the steps in a
            // lambda of their own means that the code after it still runs and rejects the dialog;
            // otherwise the click that opened it would never return.
            auto walk = [&] {
                // Enter on the focused picker opens its list, the Down keys move through it, and
                // Enter in the list takes the item and answers the dialog in one go.
                auto pickInList = [&](const char* name, int downs) {
                    auto* picker = named<QComboBox>(dialog, name);
                    // The refusal's box has closed and given the dialog's focus to that picker.
                    QTRY_COMPARE(dialog->focusWidget(), picker);
                    QTest::keyClick(picker, Qt::Key_Return);
                    QVERIFY(picker->view()->isVisible());
                    for (int i = 0; i < downs; ++i) {
                        QTest::keyClick(picker->view(), Qt::Key_Down);
                    }
                    QTest::keyClick(picker->view(), Qt::Key_Return);
                };
                auto* yearStem = named<QComboBox>(dialog, "pillarStem0");
                QTRY_COMPARE(QApplication::focusWidget(), yearStem);
                // On a picker that OK's check has not pointed at, Enter means OK even with nothing
                // chosen: the list stays shut and the first refusal appears.
                QTest::keyClick(yearStem, Qt::Key_Return);
                QVERIFY(!yearStem->view()->isVisible());
                QVERIFY(boxes.waitForBoxes(1));
                // The list opens on its unselected entry, so one step down is 子, two is 丑 and
                // three is 寅.
                pickInList("pillarBranch1", 3); // 寅
                QVERIFY(boxes.waitForBoxes(2));
                pickInList("pillarStem2", 1); // 甲
                QVERIFY(boxes.waitForBoxes(3));
                pickInList("pillarBranch2", 1); // 子
                QTRY_VERIFY(dialog.isNull() || !dialog->isVisible());
            };
            walk();
            for (const SeenBox& box : boxes.seen()) {
                refusals << box.text;
            }
            if (!dialog.isNull() && dialog->isVisible()) {
                static_cast<QDialog*>(dialog.data())->reject();
            }
        });
        QTest::mouseClick(named<QPushButton>(window, "choosePillars"), Qt::LeftButton);
        // Each answer is refused for what is still missing, so the three texts get shorter as the
        // picks are made.
        QCOMPARE(refusals, (QStringList{"月支与日干支尚未选择。", "日干支尚未选择。", "日支尚未选择。"}));
        const QJsonObject manual = window->chartRequest().value("manual").toObject();
        // The month's stem was never picked and stays null, which the dialog accepts.
        QCOMPARE(manual.value("monthPillar").toObject(), QJsonObject({{"stem", QJsonValue()}, {"branch", "yin"}}));
        QCOMPARE(manual.value("dayPillar").toObject(), QJsonObject({{"stem", "jia"}, {"branch", "zi"}}));
    }

    // In "选择日期时间" Enter answers the dialog too: on a picker of the date
    // (the shown date is taken) and on a year picked in the open list.
    void enterAnswersTheDateDialog()
    {
        CastingFixture fixture;
        QPointer<NewWindow> window = fixture.open();
        for (const bool throughList : {false, true}) {
            whenModal([&](QWidget* shown) {
                QPointer<QWidget> dialog = shown;
                auto* year = named<QComboBox>(dialog, "year");
                // The dialog opens with the focus in the quick date field, and one Tab leads from
                // there to the year.
                QTRY_COMPARE(QApplication::focusWidget(), named<QWidget>(dialog, "quickDate"));
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                QCOMPARE(QApplication::focusWidget(), year);
                if (throughList) {
                    // Space opens the list, since Enter on the closed picker would answer the
                    // dialog.
                    QTest::keyClick(year, Qt::Key_Space);
                    QTRY_VERIFY(year->view()->isVisible());
                    QTest::keyClick(year->view(), Qt::Key_Down);
                    QTest::keyClick(year->view(), Qt::Key_Return);
                } else {
                    QTest::keyClick(year, Qt::Key_Return);
                }
                QTRY_VERIFY(dialog.isNull() || !dialog->isVisible());
                if (!dialog.isNull() && dialog->isVisible()) {
                    static_cast<QDialog*>(dialog.data())->reject();
                }
            });
            QTest::mouseClick(named<QPushButton>(window, "chooseTime"), Qt::LeftButton);
            QVERIFY(window->castingTimeChosen());
            // The first pass takes the date as shown and keeps 2024. The second moves one year
            // down in the list and gets 2025, so the picked item has to reach the result.
            QCOMPARE(window->castingTime().date().year(), throughList ? 2025 : 2024);
        }
    }

    // Both modes of the date dialog show "确定" and "取消" in the order of
    // the platform's button box, like every other dialog, and Tab meets them
    // in that order after the dialog's own button.
    void dateDialogButtonsKeepTheBoxOrder()
    {
        // A plain button box shows which order this platform uses. It has to be shown first, as
        // the buttons have no settled positions before that.
        QDialogButtonBox reference(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        reference.button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
        reference.button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
        reference.show();
        QStringList boxOrder{QStringLiteral("确定"), QStringLiteral("取消")};
        if (reference.button(QDialogButtonBox::Cancel)->x() < reference.button(QDialogButtonBox::Ok)->x()) {
            boxOrder = QStringList{boxOrder.at(1), boxOrder.at(0)};
        }
        reference.hide();

        CastingFixture fixture;
        QPointer<NewWindow> window = fixture.open();
        const struct {
            const char* plaque;
            const char* extra;
        } dialogs[] = {{"chooseTime", "resetTime"}, {"choosePillars", "resetPillars"}};
        for (const auto& each : dialogs) {
            QStringList shown;
            QStringList tabbed;
            whenModal([&](QWidget* dialog) {
                auto* box = dialog->findChild<QDialogButtonBox*>();
                QList<QAbstractButton*> buttons = box->buttons();
                // The box returns its buttons in no useful order, so they are sorted by where they
                // stand. Positions are mapped to the dialog because a button's own x counts from
                // its parent.
                std::sort(buttons.begin(), buttons.end(), [dialog](QWidget* a, QWidget* b) {
                    return a->mapTo(dialog, QPoint()).x() < b->mapTo(dialog, QPoint()).x();
                });
                for (QAbstractButton* button : buttons) {
                    shown << button->text();
                }
                // The ring starts at the dialog's own reset button, so the two stops after it are
                // the ones to compare.
                const QList<QWidget*> ring = tabRing(named<QWidget>(dialog, each.extra));
                for (QWidget* stop : ring.mid(1, 2)) {
                    tabbed << stop->property("text").toString();
                }
                static_cast<QDialog*>(dialog)->reject();
            });
            QTest::mouseClick(named<QPushButton>(window, each.plaque), Qt::LeftButton);
            QCOMPARE(shown, boxOrder);
            QCOMPARE(tabbed, boxOrder);
        }
    }

    // Saving: the history entry is linked to the new case, the window closes
    // and the draft is gone.
    void savingMakesACase()
    {
        CastingFixture fixture;
        const QString folderId = fixture.store->addFolder(QStringLiteral("事业"));
        QPointer<NewWindow> window = fixture.open();
        // Entry 0 is "未选择", so the one folder added above is at 1.
        named<QComboBox>(window, "newFolder")->setCurrentIndex(1);
        named<QTextEdit>(window, "newQuestion")->setPlainText(QStringLiteral("问升迁"));
        chooseMethod(window, 1);
        QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
        named<QTextEdit>(window, "previewJudgment")->setPlainText(QStringLiteral("可成"));
        QSignalSpy saved(window.data(), &NewWindow::saved);
        QTest::mouseClick(named<QPushButton>(window, "saveNewRecord"), Qt::LeftButton);
        QCOMPARE(saved.size(), 1);
        QTRY_VERIFY(window.isNull());
        const QString id = saved.first().first().toString();
        const QJsonObject record = fixture.store->record(id);
        QCOMPARE(record.value("folder").toString(), folderId);
        QCOMPARE(record.value("question").toString(), QStringLiteral("问升迁"));
        QCOMPARE(record.value("judgment").toString(), QStringLiteral("可成"));
        const QJsonObject entry = fixture.store->history().at(0).toObject();
        // The save came right after the text was set, without waiting for the typing pause, so
        // saving itself has to bring the history entry up to date. It must update that entry and
        // not add another.
        QCOMPARE(entry.value("judgment").toString(), QStringLiteral("可成"));
        QCOMPARE(fixture.store->history().size(), 1);
        QVERIFY(fixture.drafts().isEmpty());
    }

    // A save whose flush failed keeps the window; the retry through
    // "添加到已有卦例或卦例组" updates the same case and joins the group too.
    void retriedSaveJoinsTheGroup()
    {
        CastingFixture fixture;
        const QString folderId = fixture.store->addFolder(QStringLiteral("事业"));
        const QJsonObject snapshot = engine::computeChart(
                QJsonObject{{"time", "2024-01-01T12:00:00"}, {"lines", QJsonArray{7, 7, 7, 8, 8, 8}}});
        const QString other = fixture.store->addRecord(
                QJsonObject{{"folder", folderId}, {"question", "旧案"}, {"snapshot", snapshot}}, QString(), QString(),
                false, QString());
        QPointer<NewWindow> window = fixture.open();
        named<QComboBox>(window, "newFolder")->setCurrentIndex(1);
        chooseMethod(window, 1);
        QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(window->resultPlate() != nullptr);

        // Another view stages an edit the store cannot write as soon as the case is added.
        auto staging = std::make_shared<QMetaObject::Connection>();
        *staging = connect(fixture.store.get(), &Store::changed, this, [&, staging] {
            // Comes before the edit, so a further change signal caused by that edit cannot run the
            // handler again.
            disconnect(*staging);
            // One character over the limit of 500, which the store will not write. The pending
            // edit to another case is what makes the window's save fail.
            fixture.store->setRecordField(other, QStringLiteral("question"), QString(501, QChar(0x95ee)));
        });
        QSignalSpy saved(window.data(), &NewWindow::saved);
        {
            MessageBoxCatcher boxes;
            QTest::mouseClick(named<QPushButton>(window, "saveNewRecord"), Qt::LeftButton);
            QCOMPARE(boxes.seen().size(), std::size_t(1));
            QCOMPARE(boxes.seen().front().title, QStringLiteral("保存失败"));
        }
        QVERIFY(!window.isNull());
        QCOMPARE(saved.size(), 0);
        // The case was added before the failure, and the window keeps its id. The retry needs it
        // to update that case instead of adding a second one.
        const QString caseId = window->savedId();
        QVERIFY(!caseId.isEmpty());
        QVERIFY(fixture.store->groupOfRecord(caseId).isEmpty());

        // A question within the limit replaces the staged one, so the store can write again.
        fixture.store->setRecordField(other, QStringLiteral("question"), QStringLiteral("旧案"));
        whenModal([](QWidget* picker) {
            auto* list = findNamed<QListWidget>(picker, QStringLiteral("groupChoices"));
            // The list offers the other case alone: the window's own case is already stored but
            // must not be a choice for itself.
            QVERIFY(list != nullptr && list->count() == 1);
            list->item(0)->setSelected(true);
            // Set up before the picker is accepted, because the dialog that names the new group
            // opens as a result of that.
            whenModal([](QWidget* naming) {
                for (QPushButton* button : naming->findChildren<QPushButton*>()) {
                    if (button->text() == QStringLiteral("创建并加入")) {
                        button->click();
                    }
                }
            });
            static_cast<QDialog*>(picker)->accept();
        });
        window->addToCaseGroup();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().first().toString(), caseId);
        QTRY_VERIFY(window.isNull());
        const QString group = fixture.store->groupOfRecord(caseId);
        QVERIFY(!group.isEmpty());
        QCOMPARE(fixture.store->groupOfRecord(other), group);
        // The older case and the new one make two; three would mean the retry had added a copy.
        QCOMPARE(countRecords(*fixture.store), 2);
    }

    // Following the clock, the plaque moves within a second of a new minute,
    // but not under an open message box.
    void liveClockMovesThePlaque()
    {
        CastingFixture fixture;
        QPointer<NewWindow> window = fixture.open();
        auto* chooseTime = named<QPushButton>(window, "chooseTime");
        fixture.now = kNow.addSecs(60);
        QTRY_COMPARE_WITH_TIMEOUT(chooseTime->text(), QStringLiteral("2024年3月5日\n10:01"), 2500);
        fixture.now = kNow.addSecs(120);
        QString underBox;
        // The message box below runs its own event loop and blocks this test, so a timer reads the
        // plaque under the box and then closes it. At 1.5 seconds it is later than the plaque's
        // next update was due.
        QTimer::singleShot(1500, window, [&] {
            underBox = chooseTime->text();
            QApplication::activeModalWidget()->close();
        });
        QMessageBox::information(window, QStringLiteral("提示"), QStringLiteral("等一等"));
        // The clock already stood at 10:02, but the plaque kept 10:01 while the box was open and
        // catches up after it.
        QCOMPARE(underBox, QStringLiteral("2024年3月5日\n10:01"));
        QTRY_COMPARE_WITH_TIMEOUT(chooseTime->text(), QStringLiteral("2024年3月5日\n10:02"), 2500);
        // The first input freezes it.
        chooseLine(window, 1, 8);
        fixture.now = kNow.addSecs(180);
        // Longer than the one second in which the plaque would have moved, so the unchanged text
        // shows that it is frozen.
        QTest::qWait(1200);
        QCOMPARE(chooseTime->text(), QStringLiteral("2024年3月5日\n10:02"));
    }

    // Folder names are cut after six grapheme clusters; the whole name stays
    // readable, and a folder deleted elsewhere falls back to "未选择".
    void folderChoicesFollowTheStore()
    {
        CastingFixture fixture;
        // Six characters stay whole, and seven are cut to six with dots. The family emoji is
        // several code points joined into one cluster, so with five characters after it the name
        // is cut at the same place.
        const struct {
            QString name;
            QString shown;
        } cases[] = {
            {QStringLiteral("一二三四五六"), QStringLiteral("一二三四五六")},
            {QStringLiteral("一二三四五六七"), QStringLiteral("一二三四五六...")},
            {QStringLiteral("👨‍👩‍👧二三四五六七"), QStringLiteral("👨‍👩‍👧二三四五六...")},
        };
        for (const auto& entry : cases) {
            fixture.store->addFolder(entry.name);
        }
        QPointer<NewWindow> window = fixture.open();
        auto* folder = named<QComboBox>(window, "newFolder");
        QCOMPARE(folder->itemText(0), QStringLiteral("未选择"));
        for (const auto& entry : cases) {
            // Searches by the full name, which is kept as the item's accessible text. Position 0
            // is "未选择", so a found folder is above 0.
            const int index = folder->findData(entry.name, Qt::AccessibleTextRole);
            QVERIFY2(index > 0, qPrintable(entry.name));
            QCOMPARE(folder->itemText(index), entry.shown);
        }
        // Added while the window is open, to show that the list follows the store without being
        // reopened.
        const QString later = fixture.store->addFolder(QStringLiteral("后来"));
        const int index = folder->findData(later);
        QVERIFY(index > 0);
        folder->setCurrentIndex(index);
        fixture.store->removeFolder(later);
        QCOMPARE(folder->currentIndex(), 0);
    }

    // A store that refuses the history text or the draft keeps the window
    // open with everything the user typed.
    void failingStoreKeepsTheWindow()
    {
        CastingFixture fixture;
        QPointer<NewWindow> window = fixture.open();
        chooseMethod(window, 1);
        QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(window->resultPlate() != nullptr);
        // The trigger makes SQLite refuse changes to existing history rows, while new rows still
        // go in. Being temporary, it belongs to this connection and never reaches the file.
        fixture.store->execute(QStringLiteral(
                "CREATE TEMP TRIGGER full_history BEFORE UPDATE ON history BEGIN SELECT RAISE(ABORT, '磁盘已满'); END"));
        named<QTextEdit>(window, "previewJudgment")->setPlainText(QStringLiteral("未存之断"));
        // The write comes after the typing pause, so the refusal appears in the status bar a
        // little later, with the database's own reason in it.
        QTRY_VERIFY_WITH_TIMEOUT(window->statusBar()->currentMessage().startsWith(QStringLiteral("保存失败：")), 3000);
        QVERIFY(window->statusBar()->currentMessage().contains(QStringLiteral("磁盘已满")));
        // Going back keeps every text in the window, so it never waits for the history.
        {
            MessageBoxCatcher boxes;
            QTest::mouseClick(named<QPushButton>(window, "backToInput"), Qt::LeftButton);
            QVERIFY(boxes.seen().empty());
        }
        QVERIFY(window->resultPlate() == nullptr);
        // The result page is left without a box, and the status bar tells that the history lacks
        // the text.
        QVERIFY(window->statusBar()->currentMessage().startsWith(QStringLiteral("排盘历史未更新：")));
        fixture.store->execute(QStringLiteral("DROP TRIGGER full_history"));

        // On the form with a judgment: closing needs the draft, which the store
        // refuses; the window stays unless the user gives the texts up.
        fixture.store->execute(QStringLiteral(
                "CREATE TEMP TRIGGER full_drafts BEFORE INSERT ON drafts BEGIN SELECT RAISE(ABORT, '磁盘已满'); END"));
        {
            MessageBoxCatcher boxes;
            activate(window);
            QTest::keyClick(window, Qt::Key_Escape);
            QCOMPARE(boxes.seen().size(), std::size_t(1));
            QCOMPARE(boxes.seen().front().title, QStringLiteral("关闭排盘窗口？"));
            QVERIFY(boxes.seen().front().text.contains(QStringLiteral("磁盘已满")));
        }
        // A window that was closing would be deleted through the event loop, so this gives it time
        // to vanish before the test says that it stayed.
        QTest::qWait(20);
        QVERIFY(!window.isNull());
        QVERIFY(window->isVisible());
        fixture.store->execute(QStringLiteral("DROP TRIGGER full_drafts"));
        closeWindow(window);
        // With the trigger gone, the same close succeeds and the judgment typed before both
        // failures is in the draft.
        QCOMPARE(fixture.drafts().at(0).toObject().value("judgment").toString(), QStringLiteral("未存之断"));
    }

    // A judgment the history could not take when the user went back to the
    // form reaches its entry once the store takes writes again: at the next
    // casting, or when the window closes.
    void leftJudgmentReachesTheHistory()
    {
        // A missing entry gives a text of its own, so it cannot pass for an entry whose judgment
        // is empty.
        const auto judgmentOf = [](Store& store, const QString& id) {
            for (const QJsonValue& entry : store.history()) {
                if (entry.toObject().value("historyId").toString() == id) {
                    return entry.toObject().value("judgment").toString();
                }
            }
            return QStringLiteral("<no entry>");
        };
        // Both ways of catching up are tried, each on a fresh workspace: casting again in the same
        // window, and closing it.
        for (const bool castAgain : {true, false}) {
            CastingFixture fixture;
            QPointer<NewWindow> window = fixture.open();
            chooseMethod(window, 1);
            QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
            const QString first = window->shownHistoryId();
            QVERIFY(!first.isEmpty());
            fixture.store->execute(QStringLiteral(
                    "CREATE TEMP TRIGGER full_history BEFORE UPDATE ON history BEGIN SELECT RAISE(ABORT, '磁盘已满'); END"));
            named<QTextEdit>(window, "previewJudgment")->setPlainText(QStringLiteral("未存之断"));
            QTest::mouseClick(named<QPushButton>(window, "backToInput"), Qt::LeftButton);
            QVERIFY(window->statusBar()->currentMessage().startsWith(QStringLiteral("排盘历史未更新：")));
            QCOMPARE(judgmentOf(*fixture.store, first), QString());
            fixture.store->execute(QStringLiteral("DROP TRIGGER full_history"));
            if (castAgain) {
                activate(window);
                QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
                // The new casting has an entry of its own, while the text left over goes to the
                // old one. The empty status bar shows that the notice about it has been withdrawn.
                QVERIFY(window->shownHistoryId() != first);
                QVERIFY(window->statusBar()->currentMessage().isEmpty());
                QCOMPARE(fixture.store->history().size(), 2);
            } else {
                closeWindow(window);
            }
            QCOMPARE(judgmentOf(*fixture.store, first), QStringLiteral("未存之断"));
        }
    }

    // Only what the user entered counts as input: six chosen 少阳 lines are
    // kept however often the window closes, and the default lines of an
    // untouched trigram form are given up without a question.
    void untouchedMeansNothingEntered()
    {
        CastingFixture fixture;
        QPointer<NewWindow> window = fixture.open();
        for (int line = 1; line <= 6; ++line) {
            // Chosen by hand, these are the very values an untouched trigram form starts with, so
            // the lines alone cannot tell the two cases apart.
            chooseLine(window, line, 7);
        }
        closeWindow(window);
        // The second round closes a window whose lines came from the draft and not from the user's
        // hand. They must still count as entered.
        for (int reopening = 0; reopening < 2; ++reopening) {
            window = fixture.open();
            QCOMPARE(linesOf(window->chartRequest()), QJsonArray({7, 7, 7, 7, 7, 7}));
            QVERIFY(window->castingTimeChosen());
            closeWindow(window);
            QCOMPARE(fixture.drafts().size(), 1);
        }
        // Otherwise the next window would restore those six lines, and it has to start from an
        // untouched trigram form.
        fixture.store->removeDraft(QStringLiteral("current"));

        QSettings().setValue("desktopCastingMethod", 1);
        window = fixture.open();
        auto* combo = named<QComboBox>(window, "castingMethod");
        {
            // Set to answer No, so a question asked by mistake would also keep the method from
            // changing.
            MessageBoxCatcher boxes(QMessageBox::No);
            combo->setCurrentIndex(combo->findData(2));
            QVERIFY(boxes.seen().empty());
        }
        QCOMPARE(combo->currentData().toInt(), 2);
        chooseMethod(window, 0);
        QCOMPARE(linesOf(window->chartRequest()), QJsonArray({0, 0, 0, 0, 0, 0}));
        // A trigram the user picked is input again.
        chooseMethod(window, 1);
        auto* lower = named<QComboBox>(window, "trigram1");
        // One picked trigram is enough: the same switch now asks, and No leaves the trigrams in
        // place.
        lower->setCurrentIndex(lower->findData("000"));
        MessageBoxCatcher boxes(QMessageBox::No);
        combo->setCurrentIndex(combo->findData(2));
        QCOMPARE(boxes.seen().size(), std::size_t(1));
        QCOMPARE(combo->currentData().toInt(), 1);
    }

    // A judgment typed on the result page is not dropped by Escape: the draft
    // keeps it with the question and the lines for the next casting window.
    void resultTextsStayInTheDraft()
    {
        CastingFixture fixture;
        QPointer<NewWindow> window = fixture.open();
        named<QTextEdit>(window, "newQuestion")->setPlainText(QStringLiteral("问归期"));
        for (int line = 1; line <= 6; ++line) {
            chooseLine(window, line, line == 2 ? 6 : 8);
        }
        QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(window->resultPlate() != nullptr);
        // The result itself removed the draft, so the one found further down must come from the
        // text typed after this.
        QVERIFY(fixture.drafts().isEmpty());
        typeText(named<QTextEdit>(window, "previewJudgment"), QStringLiteral("月内可归"));
        {
            MessageBoxCatcher boxes;
            activate(window);
            QTest::keyClick(window, Qt::Key_Escape);
            // Escape closes the window without a question because the judgment has a place to go:
            // it is in the history entry and in the draft.
            QTRY_VERIFY(window.isNull());
            QVERIFY(boxes.seen().empty());
        }
        QCOMPARE(fixture.store->history().at(0).toObject().value("judgment").toString(), QStringLiteral("月内可归"));
        fixture.now = kNow.addDays(1);
        window = fixture.open();
        QCOMPARE(named<QTextEdit>(window, "newQuestion")->toPlainText(), QStringLiteral("问归期"));
        QCOMPARE(named<QTextEdit>(window, "previewJudgment")->toPlainText(), QStringLiteral("月内可归"));
        QCOMPARE(linesOf(window->chartRequest()), QJsonArray({8, 6, 8, 8, 8, 8}));
        QCOMPARE(window->castingTime(), kNow);
        QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
        // The restored judgment is carried into the next result and not cleared by casting again.
        QCOMPARE(named<QTextEdit>(window, "previewJudgment")->toPlainText(), QStringLiteral("月内可归"));
        // A result closed without a judgment lives on in the history only.
        named<QTextEdit>(window, "previewJudgment")->clear();
        closeWindow(window);
        QVERIFY(fixture.drafts().isEmpty());
    }

    // With a question the history cannot take, going back and closing still
    // work: nothing else can keep it, so it goes only on the user's word.
    void overLongQuestionNeverTrapsTheWindow()
    {
        CastingFixture fixture;
        QPointer<NewWindow> window = fixture.open();
        chooseMethod(window, 1);
        QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(window->resultPlate() != nullptr);
        auto* question = named<QTextEdit>(window, "previewQuestion");
        // Set on the result page, after a casting that was fine; a question this long on the form
        // would have been refused before it.
        question->setPlainText(QString(5000, QChar(0x95ee)));
        {
            MessageBoxCatcher boxes;
            // Saving as a case checks the same limit and reports it in a box, and the result stays
            // open.
            QTest::keyClick(window, Qt::Key_S, Qt::AltModifier);
            QVERIFY(boxes.waitForBoxes(1));
            QCOMPARE(boxes.seen().front().title, QStringLiteral("保存失败"));
            QCOMPARE(boxes.seen().front().text, QStringLiteral("所问何事不能超过500个字符"));
        }
        // Neither history nor draft can keep such a question: leaving asks,
        // and only Yes gives it up; going back keeps it in the window.
        auto leave = [&](QMessageBox::StandardButton answer) {
            MessageBoxCatcher boxes(answer);
            activate(window);
            QTest::keyClick(window, Qt::Key_Escape);
            QCOMPARE(boxes.seen().size(), std::size_t(1));
            QCOMPARE(boxes.seen().front().title, QStringLiteral("关闭排盘窗口？"));
            QCOMPARE(boxes.seen().front().text,
                    QStringLiteral("无法保留尚未保存的内容：所问何事不能超过500个字符\n\n关闭窗口将放弃这些内容，是否仍要关闭？"));
        };
        // After No the window must still show its result with the text in it.
        leave(QMessageBox::No);
        QVERIFY(window->isVisible());
        QVERIFY(window->resultPlate() != nullptr);
        {
            MessageBoxCatcher boxes;
            activate(window);
            QTest::keyClick(window, Qt::Key_B, Qt::AltModifier);
            QTRY_VERIFY(window->resultPlate() == nullptr);
            QVERIFY(boxes.seen().empty());
        }
        // Going back asks nothing, since the question stays in the window: it stands on the form
        // in full length, and the status bar says that the history does not have it.
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("排盘历史未更新：所问何事不能超过500个字符"));
        QCOMPARE(named<QTextEdit>(window, "newQuestion")->toPlainText().size(), 5000);
        // With Yes the text is given up, so the window closes and no draft is left.
        leave(QMessageBox::Yes);
        QTRY_VERIFY(window.isNull());
        QVERIFY(fixture.drafts().isEmpty());
    }

    // In "选择分类" Enter takes the folder: on the closed combo once a
    // folder is chosen, and on a folder picked in its open list. The
    // dialog is fixed in size.
    void enterChoosesTheSaveFolder()
    {
        CastingFixture fixture;
        fixture.store->addFolder(QStringLiteral("事业"));
        const QString home = fixture.store->addFolder(QStringLiteral("家宅"));
        // Each pass casts in a new window, because a successful save closes the one it came from.
        for (const bool throughList : {true, false}) {
            QPointer<NewWindow> window = fixture.open();
            chooseMethod(window, 1);
            QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
            QSignalSpy saved(window.data(), &NewWindow::saved);
            bool accepted = false;
            // The pass without the list sets this folder by its id; the pass through the list
            // replaces it with whichever folder stands first there.
            QString expected = home;
            QSize least;
            QSize most;
            whenModal([&](QWidget* dialog) {
                auto* choice = named<QComboBox>(dialog, "saveFolderChoice");
                // Read while the dialog exists and compared after it has closed: an equal least
                // and greatest size means that it cannot be resized.
                least = dialog->minimumSize();
                most = dialog->maximumSize();
                QTRY_COMPARE(QApplication::focusWidget(), choice);
                if (throughList) {
                    expected = choice->itemData(1).toString();
                }
                // With no folder chosen yet there is nothing to accept, so Enter on the closed
                // combo opens the list.
                QTest::keyClick(choice, Qt::Key_Return);
                QVERIFY(choice->view()->isVisible());
                if (throughList) {
                    QTest::keyClick(choice->view(), Qt::Key_Down);
                    QTest::keyClick(choice->view(), Qt::Key_Return);
                } else {
                    // Escape has to close the list alone. The dialog stays, and Enter on the combo
                    // then takes the folder set in between.
                    QTest::keyClick(choice->view(), Qt::Key_Escape);
                    QTRY_VERIFY(!choice->view()->isVisible());
                    choice->setCurrentIndex(choice->findData(home));
                    QTest::keyClick(choice, Qt::Key_Return);
                }
                QTRY_VERIFY(!dialog->isVisible());
                accepted = static_cast<QDialog*>(dialog)->result() == QDialog::Accepted;
                // If the dialog was not accepted it is still ended here, so the key press that
                // opened it returns and the check after it can report the failure.
                if (!accepted) {
                    static_cast<QDialog*>(dialog)->reject();
                }
            });
            QTest::keyClick(window, Qt::Key_S, Qt::AltModifier);
            QTRY_VERIFY(accepted);
            // Not resizable: a window manager draws no resize handle along its bottom edge.
            QCOMPARE(least, most);
            QCOMPARE(saved.size(), 1);
            QCOMPARE(fixture.store->record(saved.first().first().toString()).value("folder").toString(), expected);
        }
    }

    // The window keeps to the screen's available area, also when the result
    // page widens it; the form scrolls to the control that has the focus
    // while "清空卦盘", "取消" and "排盘" stay in sight under it at every size,
    // and a form that fits the window does not scroll.
    void windowFitsTheScreenAndItsFormScrolls()
    {
        CastingFixture fixture;
        QPointer<NewWindow> window = fixture.open();
        const QRect available = window->screen()->availableGeometry();
        QVERIFY(available.contains(window->frameGeometry()));
        // Ten pixels from the right edge the wider result page would not fit where the window
        // stands, so the window has to move to stay on the screen.
        window->move(available.right() - window->frameGeometry().width() - 10, available.top());
        QTRY_VERIFY(available.contains(window->frameGeometry()));
        chooseMethod(window, 1);
        QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(window->resultPlate() != nullptr);
        QVERIFY(window->width() > 620);
        QTRY_VERIFY2(available.contains(window->frameGeometry()),
                qPrintable(QStringLiteral("%1,%2 %3x%4").arg(window->x()).arg(window->y()).arg(window->width()).arg(window->height())));

        QTest::mouseClick(named<QPushButton>(window, "backToInput"), Qt::LeftButton);
        auto* scroll = named<QScrollArea>(window, "newFormScroll");
        const QList<QPushButton*> actions = {named<QPushButton>(window, "clearChart"),
                named<QPushButton>(window, "cancelNew"), named<QPushButton>(window, "calculate")};
        // Switching to the coins with lines entered may raise the question; Yes lets the loop go
        // on.
        MessageBoxCatcher leaveLines(QMessageBox::Yes);
        for (const int method : {0, 1, 2}) {
            chooseMethod(window, method);
            for (const QSize size : {QSize(620, 720), QSize(620, 400), QSize(900, 300)}) {
                window->resize(size);
                QCoreApplication::processEvents();
                // (The coins need no "排盘".)
                for (QPushButton* action : actions.mid(0, method == 2 ? 2 : 3)) {
                    const QRect place(action->mapTo(window, QPoint(0, 0)), action->size());
                    // A button passes when its whole rectangle lies inside the window and it is
                    // not part of the scrolled form, so scrolling cannot take it out of sight.
                    QVERIFY2(window->rect().contains(place) && action->isVisible() && !scroll->isAncestorOf(action),
                            qPrintable(QStringLiteral("%1 at %2x%3, method %4").arg(action->text())
                                               .arg(size.width()).arg(size.height()).arg(method)));
                }
            }
        }
        // The form is as tall as the method it shows, not as its tallest page
        // (the lines): the trigrams and the coins fit the window it opens as.
        window->resize(620, 720);
        QMap<int, int> range;
        QMap<int, int> height;
        // The tallest page, the lines, is shown between the other two. If the form kept that
        // height, the coins after it would have something to scroll.
        for (const int method : {1, 0, 2}) {
            chooseMethod(window, method);
            QCoreApplication::processEvents();
            range[method] = scroll->verticalScrollBar()->maximum();
            height[method] = scroll->widget()->minimumSizeHint().height();
        }
        // A range of 0 means the form fits. The lines are left out because their page may be
        // taller than this window.
        QCOMPARE(range[1], 0);
        QCOMPARE(range[2], 0);
        QVERIFY2(height[0] > height[1] && height[0] > height[2],
                qPrintable(QStringLiteral("%1, %2, %3").arg(height[0]).arg(height[1]).arg(height[2])));

        // Low enough for the coin page to overflow, so the focused button can only be in view if
        // the form scrolls to it.
        window->resize(620, 400);
        chooseMethod(window, 2);
        QTRY_VERIFY(scroll->verticalScrollBar()->isVisible());
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        auto* reset = named<QPushButton>(window, "resetCast");
        reset->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(scroll->viewport()->rect().contains(
                QRect(reset->mapTo(scroll->viewport(), QPoint(0, 0)), reset->size())));
    }

private:
    // Holds the settings files for as long as the test object lives, since the path set at the
    // start points into it.
    QTemporaryDir settingsFolder;
};

SHIYUAN_TEST(NewWindowTest)
#include "NewWindowTest.moc"
