#include "PlateFixture.h"
#include "chartview/BoundedText.h"
#include "chartview/Detail.h"
#include "chartview/EditorText.h"
#include "chartview/NotesPanel.h"
#include "chartview/Plate.h"
#include "chartview/PlateRows.h"
#include "chartview/TextEditDialog.h"
#include "platform/Announcement.h"
#include "store/ScopedConnection.h"
#include "store/TextRules.h"
#include "support/FocusMark.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

using namespace platefixture;

namespace {

template <class T = QWidget>
T* named(QWidget* root, const char* name)
{
    return root->findChild<T*>(QLatin1String(name));
}

// A shown window holding one Detail of the workspace's case.
struct DetailWindow {
    QWidget window;
    Detail* detail;

    DetailWindow(Store& store, const QString& id)
    {
        auto* layout = new QVBoxLayout(&window);
        detail = new Detail(store, id, &window);
        layout->addWidget(detail);
        window.resize(900, 700);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
    QTextEdit* question() const { return named<QTextEdit>(detail, "recordQuestion"); }
    QTextEdit* judgment() const { return named<QTextEdit>(detail, "recordJudgment"); }
    QLabel* saveState() const { return named<QLabel>(detail, "recordSaveState"); }
    QTabBar* tabBar() const { return named<QTabBar>(detail, "recordTextTabs"); }
    QTabWidget* tabs() const { return qobject_cast<QTabWidget*>(tabBar()->parentWidget()); }
    QToolButton* verification() const { return named<QToolButton>(detail, "recordVerification"); }
    Plate* plate() const { return detail->chartPlate(); }
};

void typeAtEnd(QTextEdit* editor, const QString& text)
{
    // Keys go through the active window's shortcuts first: type where the user would.
    editor->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(editor->window()));
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    for (const QChar character : text) {
        if (character == QLatin1Char('\n')) {
            QTest::keyClick(editor, Qt::Key_Return);
            continue;
        }
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QApplication::sendEvent(editor, &press);
    }
}

// Runs a statement on a connection of the test's own, behind the store's back.
void sideStatement(const QString& dataDir, const QString& sql)
{
    store::ScopedConnection c(store::openProtectedDatabase(dataDir + "/workspace.sqlite", {}, false));
    store::executeOn(c.db, sql);
}

QString sideValue(const QString& dataDir, const QString& sql)
{
    store::ScopedConnection c(store::openProtectedDatabase(dataDir + "/workspace.sqlite", {}, false));
    QSqlQuery query = store::executeOn(c.db, sql);
    return query.next() ? query.value(0).toString() : QString();
}

} // namespace

class DetailTest : public QObject {
    Q_OBJECT

private slots:
    void showsTheCaseAndItsParts()
    {
        Workspace w;
        DetailWindow d(w.store(), w.recordId);
        QCOMPARE(d.question()->toPlainText(), QStringLiteral("问财"));
        QCOMPARE(d.question()->accessibleName(), QStringLiteral("所问何事"));
        QCOMPARE(d.judgment()->accessibleName(), QStringLiteral("断语"));
        QCOMPARE(d.tabBar()->tabText(0), QStringLiteral("断语"));
        QCOMPARE(d.tabBar()->tabText(1), QStringLiteral("批注"));
        QVERIFY(named<NotesPanel>(d.detail, "recordNotes") == nullptr);
        QVERIFY(named(d.detail, "recordNotes") != nullptr);
        // The date line stands above the question, outside the plate.
        QWidget* time = named(d.detail, "plateTime");
        QVERIFY(!d.plate()->isAncestorOf(time));
        QVERIFY(named(d.detail, "plateColumn")->isAncestorOf(time));
        QCOMPARE(d.plate()->caseId(), w.recordId);
        QVERIFY(!d.saveState()->isVisible());
        QCOMPARE(d.verification()->accessibleName(), QStringLiteral("应验状态：未知"));
        QCOMPARE(d.verification()->toolTip(), QStringLiteral("应验状态：未知，点击切换为已应验"));
        // The first Detail of a window gets a text column of 360 pixels.
        QTRY_COMPARE(named<QSplitter>(d.detail, "detailColumns")->sizes().value(1), 360);
        QCOMPARE(d.window.property("recordEditorWidth").toInt(), 360);
        // Ctrl+Home still reaches the date line that now stands outside the plate.
        d.plate()->lineRows()->setFocus();
        QTest::keyClick(d.plate()->lineRows(), Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), time);
        QTest::keyClick(d.detail, Qt::Key_F6);
        QCOMPARE(d.tabs()->currentIndex(), 1);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("recordNotes"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_J, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), d.judgment());
    }

    // Tab follows the reading order, and Shift+Tab retraces it stop by stop:
    // the left column top to bottom (the date line above the question, the
    // question, the plate's one stop, the verification mark under them), then
    // the texts on the right (the tab bar, then the judgment or the notes),
    // and round again through the view's first stop. Fields before and after
    // the view stand for the window around it.
    void tabFollowsTheReadingOrderBothWays()
    {
        Workspace w;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* before = new QLineEdit(&window);
        before->setObjectName(QStringLiteral("before"));
        auto* detail = new Detail(w.store(), w.recordId, &window);
        auto* after = new QLineEdit(&window);
        after->setObjectName(QStringLiteral("after"));
        layout->addWidget(before);
        layout->addWidget(detail);
        layout->addWidget(after);
        window.resize(900, 760);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* tabs = qobject_cast<QTabWidget*>(named(detail, "recordTextTabs")->parentWidget());
        QVERIFY(tabs != nullptr);

        const QStringList leftColumn = {"plateTime", "recordQuestion"};
        const struct {
            const char* view;
            std::function<void()> prepare;
            QStringList stops;
        } cases[] = {
            {"fresh", [] {}, leftColumn + QStringList{"platePillars", "recordVerification", "recordTextTabs", "recordJudgment"}},
            {"plate left on its rows", [detail] { detail->chartPlate()->lineRows()->setFocus(); },
                    leftColumn + QStringList{"plateRows", "recordVerification", "recordTextTabs", "recordJudgment"}},
            {"notes shown (the plate still on its rows)", [tabs] { tabs->setCurrentIndex(1); },
                    leftColumn + QStringList{"plateRows", "recordVerification", "recordTextTabs", "recordNotes",
                            "addNote", "QuietCombo"}},
        };
        for (const auto& view : cases) {
            view.prepare();
            const QStringList forward = QStringList{"before"} + view.stops + QStringList{"after"};
            QStringList backward = forward;
            std::reverse(backward.begin(), backward.end());
            const QStringList ahead = shiyuan::test::tabPath(before, int(forward.size()) - 1, false);
            QVERIFY2(ahead == forward, qPrintable(QLatin1String(view.view) + QStringLiteral(": ") + ahead.join(" → ")));
            const QStringList back = shiyuan::test::tabPath(after, int(backward.size()) - 1, true);
            QVERIFY2(back == backward, qPrintable(QLatin1String(view.view) + QStringLiteral(": ") + back.join(" ← ")));
        }
        // Alone in its window, as in a case's own window, the chain comes round
        // through the view's first stop both ways.
        DetailWindow alone(w.store(), w.recordId);
        const QStringList round = shiyuan::test::tabPath(alone.judgment(), 2, false);
        QCOMPARE(round, (QStringList{"recordJudgment", "plateTime", "recordQuestion"}));
        QCOMPARE(shiyuan::test::tabPath(alone.question(), 2, true), (QStringList{"recordQuestion", "plateTime", "recordJudgment"}));
        // Focusing the view reaches its first stop; the question has a call of its own.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        before->setFocus();
        detail->setFocus();
        QCOMPARE(shiyuan::test::stopName(QApplication::focusWidget()), QStringLiteral("plateTime"));
        detail->focusQuestion();
        QCOMPARE(shiyuan::test::stopName(QApplication::focusWidget()), QStringLiteral("recordQuestion"));
    }

    void typingIsStagedAndStoredInNormalForm()
    {
        Workspace w;
        DetailWindow d(w.store(), w.recordId);
        DetailWindow other(w.store(), w.recordId);
        typeAtEnd(d.question(), QStringLiteral(" 何时 "));
        QCOMPARE(d.question()->toPlainText(), QStringLiteral("问财 何时 "));
        // Staged: visible to every read and every view, not yet written.
        QCOMPARE(w.store().record(w.recordId).value("question").toString(), QStringLiteral("问财 何时 "));
        QCOMPARE(sideValue(w.path(), QStringLiteral("SELECT json_extract(payload,'$.question') FROM records")),
                QStringLiteral("问财"));
        QVERIFY(d.saveState()->isVisible());
        QCOMPARE(d.saveState()->text(), QStringLiteral("正在保存\u2026"));
        QCOMPARE(other.question()->toPlainText(), QStringLiteral("问财 何时 "));
        QCOMPARE(d.plate()->shownRecord().value("question").toString(), QStringLiteral("问财 何时 "));

        typeAtEnd(d.judgment(), QStringLiteral("  得财\n\n"));
        // The caret stays where the user types although the stored form differs by white space.
        QCOMPARE(d.judgment()->textCursor().position(), d.judgment()->toPlainText().size());
        QVERIFY(w.store().flushEdits());
        const QJsonObject stored = w.store().storedRecord(w.recordId);
        QCOMPARE(stored.value("question").toString(), QStringLiteral("问财 何时"));
        QCOMPARE(stored.value("judgment").toString(), QStringLiteral("得财"));
        QVERIFY(!d.saveState()->isVisible());
        // The editor keeps the typed text: it differs from the stored one only at the ends.
        QCOMPARE(d.judgment()->toPlainText(), QStringLiteral("  得财\n\n"));
    }

    void refreshesOnlyForItsOwnCase()
    {
        Workspace w;
        const QString second = w.addCase(QStringLiteral("问官"), stillChart());
        DetailWindow d(w.store(), w.recordId);
        d.question()->setFocus();
        QTextCursor cursor = d.question()->textCursor();
        cursor.setPosition(1);
        d.question()->setTextCursor(cursor);
        w.store().setRecordField(second, "question", QStringLiteral("改了别的"));
        QCOMPARE(d.question()->toPlainText(), QStringLiteral("问财"));
        // An edit elsewhere of this case: the editor follows, the caret stays clamped.
        w.store().setRecordField(w.recordId, "question", QStringLiteral("问"));
        QCOMPARE(d.question()->toPlainText(), QStringLiteral("问"));
        QCOMPARE(d.question()->textCursor().position(), 1);

        // Switching: tab 0, caret at the start, rows back to the top; the same id changes nothing.
        d.tabs()->setCurrentIndex(1);
        d.detail->showRecord(second);
        QCOMPARE(d.tabs()->currentIndex(), 0);
        QCOMPARE(d.question()->toPlainText(), QStringLiteral("改了别的"));
        QCOMPARE(d.question()->textCursor().position(), 0);
        QCOMPARE(d.plate()->caseId(), second);
        QCOMPARE(d.plate()->lineRows()->currentRow(), 0);
        d.question()->moveCursor(QTextCursor::End);
        d.tabs()->setCurrentIndex(1);
        d.detail->showRecord(second);
        QCOMPARE(d.tabs()->currentIndex(), 1);
        QCOMPARE(d.question()->textCursor().position(), 4);

        // Deleted elsewhere: the next refresh disables the view; another case enables it again.
        w.store().removeRecord(second);
        QVERIFY(!d.detail->isEnabled());
        d.detail->showRecord(w.recordId);
        QVERIFY(d.detail->isEnabled());
    }

    void unreadableCaseOnAStoreChangeIsReported()
    {
        Workspace w;
        DetailWindow d(w.store(), w.recordId);
        // A number beyond double range: valid to the database, not to the reader.
        w.store().execute(QStringLiteral("UPDATE records SET payload=json_set(payload,'$.title',json('1e999'))"));
        shiyuan::test::MessageBoxCatcher boxes;
        w.store().notifyChanged(w.recordId);
        QVERIFY(boxes.waitForBoxes(1));
        QCOMPARE(boxes.seen().front().title, QStringLiteral("刷新失败"));
        QCOMPARE(boxes.seen().front().text, QStringLiteral("资料格式损坏"));
        QVERIFY(d.window.isVisible());
        QVERIFY(!d.detail->isEnabled());
    }

    void textColumnWidthIsRestoredOnceTheWindowIsBack()
    {
        Workspace w;
        QWidget window;
        window.setProperty("recordEditorWidth", 300);
        auto* layout = new QVBoxLayout(&window);
        auto* detail = new Detail(w.store(), w.recordId, &window);
        layout->addWidget(detail);
        window.resize(900, 700);
        window.showMinimized();
        QTest::qWait(30);
        auto* columns = named<QSplitter>(detail, "detailColumns");
        if (!window.isMinimized()) {
            QSKIP("this platform does not minimise windows");
        }
        QVERIFY(columns->sizes().value(1) != 300);
        window.showNormal();
        QTRY_COMPARE(columns->sizes().value(1), 300);
        // From then on the user's splitter moves are what the window remembers.
        columns->setSizes({500, 390});
        emit columns->splitterMoved(500, 1);
        QCOMPARE(window.property("recordEditorWidth").toInt(), 390);
    }

    void verificationToggles()
    {
        Workspace w;
        DetailWindow d(w.store(), w.recordId);
        const QStringList expected{"已应验", "未应验", "未知"};
        for (const QString& text : expected) {
            QTest::mouseClick(d.verification(), Qt::LeftButton);
            QCOMPARE(d.verification()->accessibleName(), QStringLiteral("应验状态：") + text);
        }
        QVERIFY(w.store().flushEdits());
        QCOMPARE(w.store().storedRecord(w.recordId).value("verificationStatus").toString(), QStringLiteral("unknown"));

        // A case gone from under the view: the toggle shows the store's message.
        sideStatement(w.path(), QStringLiteral("DELETE FROM records"));
        QString text;
        QString title;
        answerMessageBox(QMessageBox::Ok, &text, &title);
        QTest::mouseClick(d.verification(), Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("应验状态保存失败"));
        QCOMPARE(text, QStringLiteral("卦例已不存在"));
    }

    void notesTabWritesPendingEditsFirst()
    {
        Workspace w;
        DetailWindow d(w.store(), w.recordId);
        typeAtEnd(d.judgment(), QStringLiteral("待写"));
        d.tabs()->setCurrentIndex(1);
        QCOMPARE(d.tabs()->currentIndex(), 1);
        QCOMPARE(w.store().storedRecord(w.recordId).value("judgment").toString(), QStringLiteral("待写"));

        // A write that fails keeps the judgment tab, the focus and the failure in the save line.
        d.tabs()->setCurrentIndex(0);
        typeAtEnd(d.judgment(), QStringLiteral("再写"));
        sideStatement(w.path(), QStringLiteral("DELETE FROM records"));
        d.tabs()->setCurrentIndex(1);
        QCOMPARE(d.tabs()->currentIndex(), 0);
        QCOMPARE(QApplication::focusWidget(), d.judgment());
        QVERIFY(d.saveState()->isVisible());
        QVERIFY(d.saveState()->text().startsWith(QStringLiteral("保存失败，修改仍保留在当前窗口：")));
        QCOMPARE(d.judgment()->toPlainText(), QStringLiteral("待写再写"));
        // An edit the store refuses shows its message; the typed text stays.
        typeAtEnd(d.question(), QStringLiteral("？"));
        QCOMPARE(d.saveState()->text(), QStringLiteral("卦例已不存在"));
        QCOMPARE(d.question()->toPlainText(), QStringLiteral("问财？"));
    }

    void judgmentDialogSavesWithAnOptimisticCheck()
    {
        Workspace w;
        DetailWindow d(w.store(), w.recordId);
        // Return on the judgment tab opens the dialog; a held key does not.
        d.tabBar()->setFocus();
        QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
        QVERIFY(QApplication::sendEvent(d.tabBar(), &held));
        QCOMPARE(QApplication::activeModalWidget(), nullptr);

        QString announced;
        whenModal([&](QWidget* modal) {
            QCOMPARE(modal->objectName(), QStringLiteral("judgmentDialog"));
            QCOMPARE(modal->windowTitle(), QStringLiteral("编辑断语"));
            auto* editor = named<QTextEdit>(modal, "judgmentContent");
            QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), editor, 3000);
            // Changed in another window meanwhile: the save fails and the dialog stays.
            w.store().saveJudgment(w.recordId, QStringLiteral("别处"), QString());
            editor->setPlainText(QStringLiteral("新断语"));
            platform::clearAccessibleNotices();
            named<QDialogButtonBox>(modal, "")->button(QDialogButtonBox::Save)->click();
            QVERIFY(modal->isVisible());
            QCOMPARE(editor->accessibleDescription(), QStringLiteral("断语已在其他窗口修改或卦例已删除，请重新打开"));
            announced = platform::announcedTexts().empty() ? QString() : platform::announcedTexts().back();
            // Cancel with changed text asks; No (the default) keeps the dialog.
            answerMessageBox(QMessageBox::No);
            static_cast<QDialog*>(modal)->reject();
            QVERIFY(modal->isVisible());
            answerMessageBox(QMessageBox::Yes);
            static_cast<QDialog*>(modal)->reject();
        });
        QTest::keyClick(d.tabBar(), Qt::Key_Return);
        QCOMPARE(announced, QStringLiteral("断语已在其他窗口修改或卦例已删除，请重新打开"));
        QCOMPARE(d.window.focusWidget(), d.tabBar());
        QCOMPARE(d.judgment()->toPlainText(), QStringLiteral("别处"));

        // Saved against the text it opened with.
        whenModal([&](QWidget* modal) {
            auto* editor = named<QTextEdit>(modal, "judgmentContent");
            QCOMPARE(editor->toPlainText(), QStringLiteral("别处"));
            editor->setPlainText(QStringLiteral("  吉\n"));
            named<QDialogButtonBox>(modal, "")->button(QDialogButtonBox::Save)->click();
        });
        QTest::keyClick(d.tabBar(), Qt::Key_Return);
        QCOMPARE(w.store().storedRecord(w.recordId).value("judgment").toString(), QStringLiteral("吉"));
        QCOMPARE(d.judgment()->toPlainText(), QStringLiteral("吉"));
    }

    // Texts stored beyond the rules (before texts were limited in bytes, or by another device):
    // the editors hold the start the rules take and say so, the judgment dialog saves against the
    // whole stored text, and an edit keeps what the editor holds.
    void textsStoredBeyondTheRulesAreEditedByTheirStart()
    {
        Workspace w;
        const QString cluster = QStringLiteral("a") + QString(200, QChar(0x0301));
        const QString question = cluster.repeated(2500);   // 1,002,500 bytes in 2,500 clusters
        const QString judgment = QString(400000, QChar(0x5409)); // 1,200,000 bytes
        w.store().execute(QStringLiteral("UPDATE records SET payload=json_set(payload,'$.question',?,'$.judgment',?)"),
                {question, judgment});
        DetailWindow d(w.store(), w.recordId);
        QCOMPARE(d.question()->toPlainText(), acceptedStart(question, questionLimit));
        QVERIFY(utf8Size(d.question()->toPlainText()) <= textByteLimit);
        QCOMPARE(d.question()->toPlainText(), cluster.repeated(int(textByteLimit / utf8Size(cluster))));
        QCOMPARE(d.judgment()->toPlainText(), QString(longTextLimit, QChar(0x5409)));
        QVERIFY(d.saveState()->isVisible());
        QCOMPARE(d.saveState()->text(), cutTextNotice(QStringLiteral("断语")));

        whenModal([&](QWidget* modal) {
            auto* editor = named<QTextEdit>(modal, "judgmentContent");
            QCOMPARE(editor->toPlainText(), QString(longTextLimit, QChar(0x5409)));
            QCOMPARE(named<QLabel>(modal, "editStatus")->text(), cutTextNotice(QStringLiteral("内容")));
            editor->setPlainText(QStringLiteral("吉"));
            named<QDialogButtonBox>(modal, "")->button(QDialogButtonBox::Save)->click();
            QVERIFY(!modal->isVisible());
        });
        d.tabBar()->setFocus();
        QTest::keyClick(d.tabBar(), Qt::Key_Return);
        QCOMPARE(w.store().storedRecord(w.recordId).value("judgment").toString(), QStringLiteral("吉"));

        d.question()->setPlainText(QStringLiteral("新问"));
        QVERIFY(w.store().flushEdits());
        QCOMPARE(w.store().storedRecord(w.recordId).value("question").toString(), QStringLiteral("新问"));
    }

    void cancelWithUnchangedTextClosesAtOnce()
    {
        QWidget parent;
        bool saved = false;
        whenModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
        editJudgmentText(&parent, QStringLiteral("原文"), [&saved](const QString&) { saved = true; });
        QVERIFY(!saved);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void editorStyleAndScrollBar()
    {
        QTextEdit editor;
        editor.setPlainText(QStringLiteral("旧"));
        setEditorText(&editor, QStringLiteral("第一段\n第二段"));
        QCOMPARE(editor.toPlainText(), QStringLiteral("第一段\n第二段"));
        QCOMPARE(editor.font().pointSize(), 12);
        QCOMPARE(editor.document()->documentMargin(), 8.0);
        QVERIFY(!editor.document()->isUndoAvailable());
        QVERIFY(!editor.document()->isModified());
        // Return on an empty styled paragraph still starts a new one (Qt's editor would
        // only drop the paragraph's style there), and the new one keeps the style.
        editor.show();
        editor.moveCursor(QTextCursor::End);
        QTest::keyClick(&editor, Qt::Key_Return);
        QTest::keyClick(&editor, Qt::Key_Return);
        QTest::keyClick(&editor, Qt::Key_Enter, Qt::KeypadModifier);
        QTest::keyClick(&editor, Qt::Key_A);
        QCOMPARE(editor.toPlainText(), QStringLiteral("第一段\n第二段\n\n\na"));
        editor.undo();
        editor.undo();
        QCOMPARE(editor.toPlainText(), QStringLiteral("第一段\n第二段\n\n"));
        for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next()) {
            QCOMPARE(block.blockFormat().lineHeight(), 140.0);
            QCOMPARE(block.blockFormat().bottomMargin(), 6.0);
        }

        QScrollArea area;
        keepVerticalScrollBar(&area);
        QCOMPARE(area.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(!area.verticalScrollBar()->isEnabled());
        area.verticalScrollBar()->setRange(0, 50);
        QVERIFY(area.verticalScrollBar()->isEnabled());
        area.verticalScrollBar()->setRange(0, 0);
        QVERIFY(!area.verticalScrollBar()->isEnabled());
    }
};

SHIYUAN_TEST(DetailTest)

#include "DetailTest.moc"
