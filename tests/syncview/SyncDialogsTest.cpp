/*
 * Drives the sync review dialog and the cloud sync dialog as a user would, by mouse and keyboard,
 * and compares the status colours for a light and a dark window. A Rig supplies a fresh store, a
 * fake transport and a runtime whose runs go nowhere: each run parks its completion callback until
 * a test answers it. The dialogs block while open, so a test first registers its checks through
 * onDialog, then calls the show function, and the checks run inside that call. A flag set by the
 * checks and read afterwards proves that the dialog opened and that they reached that point.
 */
#include "ControlFixture.h"
#include "platform/Announcement.h"
#include "store/SyncChangeQueue.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"
#include "sync/control/SyncRuntime.h"
#include "syncview/DataSyncDialog.h"
#include "syncview/SyncReviewDialog.h"
#include "syncview/SyncStatusColor.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSqlQuery>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>

#include <memory>

using namespace shiyuan::test;
using synccontrol::SyncRuntime;

namespace {

// Goes both into the outbox binding and into every case review, so the reviews belong to the
// generation that bindRecords tracks.
const QString generation = QStringLiteral("0d8e1f5a-2b3c-4d5e-9f60-718293a4b5c6");

// Everything one test needs, built in the order reviews and dialogs depend on: the stored mode,
// then the runtime, then on demand the outbox binding and the reviews. Runs never reach a server;
// runs counts their starts and pending holds the callback of the latest one.
struct Rig {
    explicit Rig(const QString& mode = QString())
    {
        // Without a mode no row is written at all, which lets a test check later that cancelling
        // the chooser stored nothing under sync.runtime.
        if (!mode.isEmpty()) {
            workspace.put("sync.runtime", {{"version", 1}, {"accountId", controlfix::account}, {"mode", mode}});
        }
        // The row above has to be in the store before this point, so that the runtime finds the
        // mode whenever it first reads it. The run callback captures this, so a Rig must stay
        // where it was built for as long as the runtime lives.
        runtime = std::make_unique<SyncRuntime>(
                workspace.store(), transport, nullptr, [](synccontrol::SyncScheduler::Answer answer) { answer(true); },
                [this](SyncRuntime::Done done, std::function<void()>) {
                    // Counted when the run starts, not when it ends: a test can see runs at 1
                    // while the runtime is still busy.
                    ++runs;
                    // Keeping the callback instead of calling it leaves the run in progress, which
                    // is how the tests observe the disabled controls.
                    pending = std::move(done);
                });
        // In automatic mode this leads to a run that the test has to finish before it uses the
        // dialog. In manual mode none starts, so the first counted run is one the test asked for.
        runtime->setActive(true);
    }

    // Binds the record outbox while the workspace is still empty.
    void bindRecords()
    {
        workspace.store().trackSyncChanges(controlfix::account, generation, false);
        // Tells putCaseReview that its inserts are being captured and have to be cleared again.
        bound = true;
    }

    // A case review of the bound record outbox.
    void putCaseReview(const QString& id, const QString& question, const QString& local, const QString& cloud,
            const QJsonObject& extraResponse = {})
    {
        Store& store = workspace.store();
        // Created with the first review and shared by the later ones. Doing it this late also
        // keeps the workspace empty for a bindRecords call that comes before.
        if (folder.isEmpty()) {
            folder = store.addFolder(QStringLiteral("默认"));
        }
        // The review row carries no question, so the one shown in the list, as in "断语内容差异 · 问财运",
        // has to come from this record with the same id.
        store.execute(QStringLiteral("INSERT INTO records(id,folder,payload) VALUES(?,?,json_object('id',?,'question',?))"),
                {id, folder, id, question});
        // Has to follow the insert, which is what gets captured. The delete has no condition, so
        // it also drops changes captured earlier: a test that wants to keep a local change must
        // make it after its last putCaseReview.
        if (bound) {
            // The fixture's rows count as captured already.
            store.execute(QStringLiteral("DELETE FROM sync_local_changes"));
        }
        QJsonObject response{{"serverVersion", 7}, {"authoritativePayload", QJsonObject{{"judgment", cloud}}}};
        // Inserting an existing key replaces its value, so extraResponse can add keys such as
        // deleted and also override the defaults. An empty authoritativePayload, for example,
        // discards the judgment passed in cloud.
        for (auto it = extraResponse.begin(); it != extraResponse.end(); ++it) {
            response.insert(it.key(), it.value());
        }
        // The local text sits in the request patch and the cloud text in the response payload:
        // local "乙" and cloud "甲" come out in the detail as "本机：乙" and "云端：甲". Tests read and
        // rewrite the row under this same key, with the id as its last part.
        workspace.put("sync.review.zeduza.case." + id,
                {{"id", id}, {"kind", "case"}, {"targetId", id}, {"generation", generation},
                        {"request", QJsonObject{{"operation", "update"}, {"patch", QJsonObject{{"judgment", local}}}}},
                        {"response", response}});
    }

    // Ends the current run with success. It waits first for the run to start, so it can be called
    // right after whatever triggers one, and returns once the runtime is idle.
    void finish()
    {
        QTRY_VERIFY(bool(pending));
        // The callback is moved out and the field emptied before the call, so that a new run
        // started from inside done could park its own callback without losing it. The explicit
        // reset is needed because a moved-from std::function has an unspecified value.
        SyncRuntime::Done done = std::move(pending);
        pending = {};
        // A default reply carries no error code and counts as success: the status then reads
        // "已同步".
        done(session::AccountReply{});
        QTRY_VERIFY(!runtime->busy());
    }

    // Members are destroyed in reverse order, so the runtime goes before the workspace and the
    // transport it was given. Keep it declared after both.
    controlfix::Workspace workspace;
    controlfix::FakeTransport transport;
    std::unique_ptr<SyncRuntime> runtime;
    SyncRuntime::Done pending;
    QString folder;
    bool bound = false;
    int runs = 0;
};

// Runs checks on the dialog that opens, then closes it whatever they found.
void onDialog(const std::function<void(QDialog*)>& checks)
{
    // Call this before the show function, which does not return until the dialog closes. The
    // checks are copied because they run after onDialog has returned; the locals they capture by
    // reference stay alive, since the test itself is still inside the show call.
    whenModal([checks](QWidget* widget) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        checks(dialog);
        // A failed QCOMPARE or QVERIFY only returns from the checks, so control still gets here
        // and the dialog is closed; otherwise the show call would keep blocking. Checks that
        // closed the dialog themselves skip this.
        if (dialog != nullptr && dialog->isVisible()) {
            dialog->reject();
        }
    });
}

// QWidget is enough to ask about visibility, enabling or accessible text; a test names T when it
// needs more of the widget.
template <class T = QWidget>
T* named(QWidget* root, const char* name)
{
    return findNamed<T>(root, QString::fromLatin1(name));
}

// Text of the button that leaves the review dialog. It is recognised by having no object name, so
// the first unnamed button wins, and a second one added to the dialog could be picked instead.
// With none the result is empty and the comparison fails.
QString laterText(QDialog* dialog)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->objectName().isEmpty()) {
            return button->text();
        }
    }
    return {};
}

} // namespace

// Covers what the review dialog lists, which side may be chosen for the selected reviews, and what
// a choice does to the stored rows. Each test has its own Rig, so no review or selection carries
// over.
class SyncReviewDialogTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after every test, also after a failed one, so a window left open cannot
    // be taken for the next test's dialog.
    void cleanup()
    {
        closeAllWindows();
    }

    void emptyList()
    {
        Rig rig;
        bool checked = false;
        onDialog([&](QDialog* dialog) {
            QCOMPARE(dialog->objectName(), QStringLiteral("syncReviewDialog"));
            QCOMPARE(dialog->windowTitle(), QStringLiteral("同步差异"));
            QCOMPARE(named<QLabel>(dialog, "syncReviewSummary")->text(), QStringLiteral("暂无需要处理的同步差异。"));
            QCOMPARE(named<QTextBrowser>(dialog, "syncReviewContent")->toPlainText(),
                    QStringLiteral("暂无需要处理的同步差异。"));
            QCOMPARE(laterText(dialog), QStringLiteral("关闭"));
            QVERIFY(!named(dialog, "syncReviewLocal")->isEnabled());
            QVERIFY(!named(dialog, "syncReviewRemote")->isEnabled());
            // With no review to act on there is no scope to describe, so the hint is empty rather
            // than naming zero items.
            QVERIFY(named(dialog, "syncReviewLocal")->accessibleDescription().isEmpty());
            QVERIFY(!named(dialog, "syncReviewScope")->isVisible());
            checked = true;
        });
        showSyncReviewDialog(nullptr, rig.workspace.store(), rig.transport, *rig.runtime);
        // Reached only after the dialog has closed. If it had never opened, no check would have
        // run and only this line would fail.
        QVERIFY(checked);
    }

    void selectionHintsAndAChoiceFromTheCloud()
    {
        Rig rig(QStringLiteral("manual"));
        rig.bindRecords();
        rig.putCaseReview("a1", "问财运", "乙", "甲");
        rig.putCaseReview("b2", "问出行", "丙", "丁");
        rig.putCaseReview("c3", "问婚姻", "戊", "己");
        rig.putCaseReview("d4", "已处理", "x", "y");
        // A review with a resolutionId is already decided, so d4 stays in the store but is not
        // listed: four rows are put in and three items come out.
        QJsonObject resolved = rig.workspace.read("sync.review.zeduza.case.d4");
        resolved.insert("resolutionId", "m");
        rig.workspace.put("sync.review.zeduza.case.d4", resolved);
        bool checked = false;
        onDialog([&](QDialog* dialog) {
            auto* list = named<QListWidget>(dialog, "syncReviewList");
            QCOMPARE(list->count(), 3);
            QCOMPARE(list->item(0)->text(), QStringLiteral("断语内容差异 · 问财运"));
            QCOMPARE(named<QLabel>(dialog, "syncReviewSummary")->text(), QStringLiteral("有 3 项同步差异，请核对后选择。"));
            // Nothing is selected yet, so the detail and the hint below follow the current item,
            // which is the first one on opening.
            QCOMPARE(named<QTextBrowser>(dialog, "syncReviewContent")->toPlainText(),
                    QStringLiteral("断语内容差异\n问财运\n本机：乙\n云端：甲"));
            QCOMPARE(named(dialog, "syncReviewRemote")->accessibleDescription(),
                    QStringLiteral("以下操作仅处理当前这一项差异。"));
            // Rows 0 and 2 are picked so that an unselected review lies between them; after the
            // choice exactly that one, b2, has to remain.
            list->item(0)->setSelected(true);
            list->item(2)->setSelected(true);
            QCOMPARE(named<QLabel>(dialog, "syncReviewScope")->text(), QStringLiteral("已选择 2 项"));
            QCOMPARE(named(dialog, "syncReviewLocal")->accessibleDescription(),
                    QStringLiteral("以下操作应用于已选的 2 项差异。"));
            QCOMPARE(platform::announcedTexts().back(), QStringLiteral("已选中 2 项"));

            // An unchanged runtime refresh leaves the list and its selection alone.
            QListWidgetItem* first = list->item(0);
            emit rig.runtime->changed();
            QCOMPARE(list->item(0), first);
            QCOMPARE(list->selectedItems().size(), 2);

            // Set up before the click, because the confirmation opens while the click is being
            // handled. By the time mouseClick returns, the box has been answered and the choice
            // applied.
            MessageBoxCatcher boxes(QStringLiteral("确认"), QMessageBox::NoButton);
            QTest::mouseClick(named<QPushButton>(dialog, "syncReviewRemote"), Qt::LeftButton);
            QCOMPARE(boxes.seen().size(), size_t(1));
            QCOMPARE(boxes.seen()[0].title, QStringLiteral("确认处理同步差异"));
            QCOMPARE(boxes.seen()[0].text, QStringLiteral("将对 2 项同步差异采用云端内容。未选择的差异会继续保留。"));
            // Two of the three listed reviews were resolved, so one is left without the dialog
            // being reopened.
            QCOMPARE(list->count(), 1);
            QCOMPARE(list->item(0)->text(), QStringLiteral("断语内容差异 · 问出行"));
            checked = true;
        });
        showSyncReviewDialog(nullptr, rig.workspace.store(), rig.transport, *rig.runtime);
        QVERIFY(checked);
        // The cloud's sides are taken as the server holds them: the reviews go, nothing waits to be
        // sent for them, and a run was asked for at once.
        QVERIFY(!rig.workspace.has("sync.review.zeduza.case.a1"));
        // A missing key gives an undefined value, for which isString is false: b2 was not selected
        // and must stay undecided.
        QCOMPARE(rig.workspace.read("sync.review.zeduza.case.b2").value("resolutionId").isString(), false);
        // The quotes belong to the pattern, so a1 matches only as a complete JSON string, under
        // any key of the outbox.
        QSqlQuery outbox = rig.workspace.store().execute(
                "SELECT value FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' AND value LIKE '%\"a1\"%'");
        QVERIFY(!outbox.next());
        // The run may start after the dialog has gone, so the count is waited for. It began at 0,
        // as activation in manual mode starts none.
        QTRY_COMPARE(rig.runs, 1);
    }

    void cloudDeletedReviewCannotTakeTheLocalSide()
    {
        Rig rig;
        // The extra keys are added to the default response, so the cloud text "甲" is still there
        // beside the deleted mark. b2 has neither key and serves as the ordinary case.
        rig.putCaseReview("a1", "问财运", "乙", "甲", {{"localChoiceAvailable", false}, {"deleted", true}});
        rig.putCaseReview("b2", "问出行", "丙", "丁");
        bool checked = false;
        onDialog([&](QDialog* dialog) {
            auto* local = named<QPushButton>(dialog, "syncReviewLocal");
            const QString refusal = QStringLiteral("所选事项中有无法采用本机内容的差异，请调整选择或采用云端内容。");
            QVERIFY(!local->isEnabled());
            QVERIFY(named(dialog, "syncReviewRemote")->isEnabled());
            // Only the end is compared, since the hint about the scope of the action may come
            // first.
            QVERIFY(local->toolTip().endsWith(refusal));
            QVERIFY(local->accessibleDescription().endsWith(refusal));
            // A disabled button takes no keyboard focus, so the reason also has to be on the
            // button that can still be reached.
            QVERIFY(named(dialog, "syncReviewRemote")->accessibleDescription().endsWith(refusal));
            QVERIFY(named<QTextBrowser>(dialog, "syncReviewContent")
                            ->toPlainText()
                            .endsWith(QStringLiteral("\n云端记录已删除。本机修改仍保留，可先导出备份后再采用云端。")));
            // The current item decides when nothing else is selected, so moving to b2 must enable
            // the button and clear its tooltip again.
            named<QListWidget>(dialog, "syncReviewList")->setCurrentRow(1);
            QVERIFY(local->isEnabled()); // a review without the flag allows the local side
            QVERIFY(local->toolTip().isEmpty());
            checked = true;
        });
        showSyncReviewDialog(nullptr, rig.workspace.store(), rig.transport, *rig.runtime);
        QVERIFY(checked);
    }

    // The cloud's side of a review this device cannot store (a text over its limit another
    // client wrote) cannot be taken; the detail says why.
    void unstorableCloudSideCannotBeTaken()
    {
        Rig rig;
        // The empty payload replaces the default one, so the detail has no cloud judgment to show
        // and gives the unstorable text in brackets in its place.
        rig.putCaseReview("a1", "问出行", "乙的断语", "",
                {{"authoritativePayload", QJsonObject()}, {"unstorable", "断语不能超过10000个字符"}});
        rig.putCaseReview("b2", "问归程", "丙", "丁");
        bool checked = false;
        onDialog([&](QDialog* dialog) {
            // The mirror of the deleted case: here the cloud side is refused and the local side
            // stays available.
            auto* remote = named<QPushButton>(dialog, "syncReviewRemote");
            const QString refusal = QStringLiteral("所选事项中有无法存入本机的云端内容，请调整选择或采用本机内容。");
            QVERIFY(!remote->isEnabled());
            QVERIFY(named(dialog, "syncReviewLocal")->isEnabled());
            QVERIFY(remote->toolTip().endsWith(refusal));
            QVERIFY(remote->accessibleDescription().endsWith(refusal));
            QVERIFY(named<QTextBrowser>(dialog, "syncReviewContent")
                            ->toPlainText()
                            .endsWith(QStringLiteral("本机：乙的断语\n云端：无法存入本机（断语不能超过10000个字符）\n"
                                                     "云端内容无法存入本机。可采用本机内容，或暂不处理，待在保存它的设备上修改后再同步。")));
            named<QListWidget>(dialog, "syncReviewList")->setCurrentRow(1);
            QVERIFY(remote->isEnabled());
            QVERIFY(remote->toolTip().isEmpty());
            checked = true;
        });
        showSyncReviewDialog(nullptr, rig.workspace.store(), rig.transport, *rig.runtime);
        QVERIFY(checked);
    }

    void keyboard()
    {
        Rig rig;
        rig.putCaseReview("a1", "问财运", "乙", "甲");
        rig.putCaseReview("b2", "问出行", "丙", "丁");
        rig.putCaseReview("c3", "问婚姻", "戊", "己");
        bool checked = false;
        bool closedByEsc = false;
        onDialog([&](QDialog* dialog) {
            auto* list = named<QListWidget>(dialog, "syncReviewList");
            list->setFocus();
            // Drops whatever was announced while the dialog opened, so the check for silence below
            // concerns the key press alone.
            platform::clearAccessibleNotices();
            QTest::keyClick(list, Qt::Key_Down);
            QCOMPARE(list->currentRow(), 1);
            QVERIFY(platform::announcedTexts().empty());
            // Extends the selection from row 1 to row 2, which makes two items; only a selection
            // of several is announced with a count.
            QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
            QCOMPARE(platform::announcedTexts().back(), QStringLiteral("已选中 2 项"));
            QTest::keyClick(list, Qt::Key_Up); // a plain move selects one, silently
            const auto heard = platform::announcedTexts().size();
            QCOMPARE(list->selectedItems().size(), 1);
            // Space toggles the current item. It was the only one selected, so the selection
            // becomes empty and that is announced.
            QTest::keyClick(list, Qt::Key_Space);
            QCOMPARE(platform::announcedTexts().size(), heard + 1);
            QCOMPARE(platform::announcedTexts().back(), QStringLiteral("已取消选择"));
            QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
            QCOMPARE(list->selectedItems().size(), 3);
            // Escape works in two steps: with a selection it only clears it and the dialog stays
            // open. The end of the test presses it again with nothing selected.
            QTest::keyClick(list, Qt::Key_Escape);
            QVERIFY(list->selectedItems().isEmpty());
            QVERIFY(dialog->isVisible());

            auto* local = named<QPushButton>(dialog, "syncReviewLocal");
            auto* remote = named<QPushButton>(dialog, "syncReviewRemote");
            local->setFocus();
            QTest::keyClick(local, Qt::Key_Right);
            QCOMPARE(dialog->focusWidget(), remote);
            QTest::keyClick(remote, Qt::Key_Up);
            QCOMPARE(dialog->focusWidget(), local);
            // The handler has to be registered before Return is pressed, since the confirmation is
            // modal. Rejecting it leaves the reviews unresolved, so the rest of the test still has
            // its list.
            bool asked = false;
            whenModal([&](QWidget* box) {
                asked = box->objectName() == QLatin1String("syncReviewConfirm");
                static_cast<QDialog*>(box)->reject();
            });
            QTest::keyClick(local, Qt::Key_Return);
            QVERIFY(asked);
            checked = true;
            list->setFocus();
            QTest::keyClick(list, Qt::Key_Escape); // nothing selected: the dialog closes
            // Read here and not after the show call, because onDialog closes any dialog that is
            // still visible and would hide the difference.
            closedByEsc = !dialog->isVisible();
        });
        showSyncReviewDialog(nullptr, rig.workspace.store(), rig.transport, *rig.runtime);
        QVERIFY(checked);
        QVERIFY(closedByEsc);
    }

    void changedReviewIsRefusedAndTheLastChoiceMovesTheFocus()
    {
        Rig rig(QStringLiteral("manual"));
        rig.bindRecords();
        rig.putCaseReview("a1", "问财运", "乙", "甲");
        bool checked = false;
        onDialog([&](QDialog* dialog) {
            {
                // The review changes behind the open dialog: nothing is recorded.
                QJsonObject changed = rig.workspace.read("sync.review.zeduza.case.a1");
                // Replaces the whole request, so the local text goes from "乙" to "新" in the store.
                // The test emits no changed signal, so the dialog still shows the old content when
                // the button is clicked.
                changed.insert("request", QJsonObject{{"patch", QJsonObject{{"judgment", "新"}}}});
                rig.workspace.put("sync.review.zeduza.case.a1", changed);
                MessageBoxCatcher boxes(QStringLiteral("确认"), QMessageBox::Ok);
                QTest::mouseClick(named<QPushButton>(dialog, "syncReviewRemote"), Qt::LeftButton);
                // The first box is the confirmation, the second the notice that the review has
                // changed. The notice may open after the click has returned, hence the wait.
                QTRY_COMPARE(boxes.seen().size(), size_t(2));
                QCOMPARE(boxes.seen()[1].title, QStringLiteral("提示"));
                QCOMPARE(boxes.seen()[1].text, QStringLiteral("差异已有变化，请重新核对后确认。"));
            }
            QVERIFY(!rig.workspace.read("sync.review.zeduza.case.a1").value("resolutionId").isString());
            {
                // The block above ended the first catcher, so this one counts from zero. One box
                // means that only the confirmation came: after the refusal the dialog works with
                // the changed content and accepts the choice.
                MessageBoxCatcher boxes(QStringLiteral("确认"), QMessageBox::NoButton);
                QTest::mouseClick(named<QPushButton>(dialog, "syncReviewLocal"), Qt::LeftButton);
                QCOMPARE(boxes.seen().size(), size_t(1));
            }
            QCOMPARE(named<QListWidget>(dialog, "syncReviewList")->count(), 0);
            QCOMPARE(laterText(dialog), QStringLiteral("关闭"));
            // The list is empty now and the button just used no longer has anything to act on, so
            // the focus has to land on the one that closes the dialog.
            auto* focused = qobject_cast<QPushButton*>(dialog->focusWidget());
            QVERIFY(focused != nullptr);
            QCOMPARE(focused->text(), QStringLiteral("关闭"));
            savePicture(dialog, QStringLiteral("sync-review-empty"));
            checked = true;
        });
        showSyncReviewDialog(nullptr, rig.workspace.store(), rig.transport, *rig.runtime);
        QVERIFY(checked);
    }

    void sessionChangeClosesTheDialog()
    {
        Rig rig;
        bool closed = false;
        onDialog([&](QDialog* dialog) {
            // The dialog has to close during this call. The result is read at once, before
            // onDialog would reject a dialog that stayed open.
            rig.transport.switchAccount(QStringLiteral("99999999-9999-4999-8999-999999999999"));
            closed = !dialog->isVisible();
        });
        showSyncReviewDialog(nullptr, rig.workspace.store(), rig.transport, *rig.runtime);
        QVERIFY(closed);
    }

    void picture()
    {
        Rig rig;
        rig.putCaseReview("a1", "问财运，本月能否回款", "对方拖延，月底前可回", "恐难如期，宜催讨");
        rig.putCaseReview("b2", "问出行", "丙", "丁", {{"localChoiceAvailable", false}, {"deleted", true}});
        // A review of another kind, so that the picture shows both. The sides differ in
        // changedLineIntensity, 80 here and 100 in the cloud, while shakeSoundEnabled is present
        // only in the local patch.
        rig.workspace.put("sync.review.zeduza.preferences.p",
                {{"id", "p"}, {"kind", "preferences"}, {"targetId", "p"},
                        {"request", QJsonObject{{"patch", QJsonObject{{"changedLineIntensity", 80}, {"shakeSoundEnabled", true}}}}},
                        {"response", QJsonObject{{"authoritativePayload", QJsonObject{{"changedLineIntensity", 100}}}}}});
        onDialog([&](QDialog* dialog) {
            named<QListWidget>(dialog, "syncReviewList")->item(0)->setSelected(true);
            named<QListWidget>(dialog, "syncReviewList")->item(2)->setSelected(true);
            // Runs the event loop for a moment so that pending layout and painting can be handled
            // before the picture is taken.
            QTest::qWait(50);
            savePicture(dialog, QStringLiteral("sync-review"));
        });
        showSyncReviewDialog(nullptr, rig.workspace.store(), rig.transport, *rig.runtime);
    }
};

// Covers the switch, the mode buttons, the manual run and the status text, and checks each action
// against the runtime's mode and the number of runs as well as against the widgets.
class DataSyncDialogTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        closeAllWindows();
    }

    // Goes through one whole cycle on the same dialog: off, chooser cancelled, manual chosen,
    // first run, a second run on request, off again. Each step relies on the state the one before
    // left behind.
    void offTurnsOnThroughTheChooser()
    {
        Rig rig;
        bool checked = false;
        onDialog([&](QDialog* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("云同步"));
            auto* toggle = named<SyncSwitch>(dialog, "syncEnabled");
            QVERIFY(!toggle->isChecked());
            QCOMPARE(dialog->focusWidget(), toggle);
            QVERIFY(!named(dialog, "syncAutomatic")->isVisible());
            QVERIFY(!named(dialog, "syncManual")->isVisible());
            QVERIFY(!named(dialog, "syncNow")->isVisible());
            QVERIFY(!named(dialog, "syncReviews")->isVisible());
            QCOMPARE(named<QTextBrowser>(dialog, "syncStatusReading")->toPlainText(),
                    QStringLiteral("云同步已关闭\n尚未同步"));

            // Cancelling the chooser leaves sync off, nothing stored.
            QString chooserName;
            QString chooserTitle;
            // Each opening of the chooser gets its own handler, registered before the click or key
            // that opens it. That call returns only when the chooser has closed, so the results
            // can be compared directly after it.
            whenModal([&](QWidget* chooser) {
                chooserName = chooser->objectName();
                chooserTitle = chooser->windowTitle();
                static_cast<QDialog*>(chooser)->reject();
            });
            QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(5, toggle->height() / 2)); // on the label
            QCOMPARE(chooserName, QStringLiteral("syncModeDialog"));
            QCOMPARE(chooserTitle, QStringLiteral("选择同步模式"));
            QVERIFY(!toggle->isChecked());
            QVERIFY(!rig.workspace.has("sync.runtime"));

            whenModal([](QWidget* chooser) {
                savePicture(chooser, QStringLiteral("sync-mode-chooser"));
                for (QPushButton* button : chooser->findChildren<QPushButton*>()) {
                    if (button->text() == QStringLiteral("手动")) {
                        button->click();
                    }
                }
            });
            // This time by keyboard, so both ways of operating the switch lead to the chooser.
            QTest::keyClick(toggle, Qt::Key_Space);
            QCOMPARE(rig.runtime->mode(), QStringLiteral("manual"));
            QVERIFY(toggle->isChecked());
            QVERIFY(named<QRadioButton>(dialog, "syncManual")->isChecked());
            QVERIFY(named(dialog, "syncNow")->isVisible());
            QCOMPARE(rig.runs, 1); // turning on runs at once
            // While the run goes, the controls wait; the status stays usable.
            QVERIFY(!toggle->isEnabled());
            QVERIFY(!named(dialog, "syncManual")->isEnabled());
            QVERIFY(!named(dialog, "syncNow")->isEnabled());
            QVERIFY(named(dialog, "syncStatusReading")->isEnabled());
            // Until this call the run is held open; the controls come back only when it is
            // answered.
            rig.finish();
            QVERIFY(toggle->isEnabled());
            QVERIFY(named(dialog, "syncNow")->isEnabled());
            auto* status = named<QTextBrowser>(dialog, "syncStatusReading");
            // Only the beginning is compared, because the time of the run follows.
            QVERIFY(status->toPlainText().startsWith(QStringLiteral("已同步\n上次同步：")));
            // The formatting is read from the first piece of text in the document's first block,
            // the heading line. Its colour is compared with syncStatusColor for the widget's own
            // palette, so the check holds under any theme.
            const QTextCharFormat first = status->document()->firstBlock().begin().fragment().charFormat();
            QCOMPARE(first.fontPointSize(), 18.0);
            QCOMPARE(first.foreground().color(), syncStatusColor(QStringLiteral("已同步"), status->palette()));
            // Only the first line is the heading, also after the text changed.
            const QTextCharFormat last = status->document()->lastBlock().begin().fragment().charFormat();
            QVERIFY(last.fontPointSize() != 18.0);
            QVERIFY(last.fontWeight() != 600);

            QTest::mouseClick(named<QPushButton>(dialog, "syncNow"), Qt::LeftButton);
            // One run from turning sync on and one from the button.
            QCOMPARE(rig.runs, 2);
            rig.finish();
            savePicture(dialog, QStringLiteral("data-sync-manual"));

            // Off again: everything hides.
            QTest::mouseClick(toggle, Qt::LeftButton);
            // Off is the empty mode, the same value that makes a Rig start without a stored mode.
            QCOMPARE(rig.runtime->mode(), QString());
            QVERIFY(!named(dialog, "syncManual")->isVisible());
            checked = true;
        });
        showDataSyncDialog(nullptr, rig.workspace.store(), rig.transport, *rig.runtime);
        QVERIFY(checked);
    }

    void arrowsMoveBetweenModesWithoutSwitching()
    {
        Rig rig(QStringLiteral("automatic"));
        // While a run is going the mode buttons are disabled, so it has to end before the dialog
        // is used. It is also the single run counted further down.
        rig.finish(); // the activation run
        bool checked = false;
        onDialog([&](QDialog* dialog) {
            auto* automatic = named<QRadioButton>(dialog, "syncAutomatic");
            auto* manual = named<QRadioButton>(dialog, "syncManual");
            QVERIFY(automatic->isChecked());
            QVERIFY(!named(dialog, "syncNow")->isVisible());
            automatic->setFocus();
            // In an exclusive group Qt's radio buttons normally check the neighbour when an arrow
            // key moves to it. Here only the focus may move; the mode changes on Space.
            QTest::keyClick(automatic, Qt::Key_Right);
            QCOMPARE(dialog->focusWidget(), manual);
            QVERIFY(automatic->isChecked());
            QCOMPARE(rig.runtime->mode(), QStringLiteral("automatic"));
            QTest::keyClick(manual, Qt::Key_Space);
            QCOMPARE(rig.runtime->mode(), QStringLiteral("manual"));
            QVERIFY(named(dialog, "syncNow")->isVisible());
            QCOMPARE(rig.runs, 1); // switching modes starts no run
            // The mode already in force changes nothing.
            QTest::mouseClick(manual, Qt::LeftButton);
            QCOMPARE(rig.runtime->mode(), QStringLiteral("manual"));
            checked = true;
        });
        showDataSyncDialog(nullptr, rig.workspace.store(), rig.transport, *rig.runtime);
        QVERIFY(checked);
    }

    void reviewsButtonAndFailureLines()
    {
        Rig rig(QStringLiteral("manual"));
        rig.putCaseReview("a1", "问财运", "乙", "甲");
        rig.putCaseReview("b2", "问出行", "丙", "丁");
        rig.putCaseReview("c3", "问婚姻", "戊", "己");
        rig.runtime->syncNow({});
        QTRY_VERIFY(bool(rig.pending));
        // Answered by hand and not through finish, which can only report success.
        SyncRuntime::Done done = std::move(rig.pending);
        // The message of the failed reply becomes the second line of the status. The last line
        // stays "尚未同步" because no run has succeeded yet.
        done(session::AccountReply{{}, "SYNC_REVIEW_REQUIRED", QStringLiteral("同步内容有差异，请先核对"), 0});
        QTRY_VERIFY(!rig.runtime->busy());
        bool checked = false;
        onDialog([&](QDialog* dialog) {
            auto* reviews = named<QPushButton>(dialog, "syncReviews");
            QVERIFY(reviews->isVisible());
            QCOMPARE(dialog->focusWidget(), reviews);
            QCOMPARE(reviews->text(), QStringLiteral("同步需要处理\n有 3 项同步差异，请核对后选择。"));
            QCOMPARE(reviews->accessibleName(), reviews->text());
            auto* status = named<QTextBrowser>(dialog, "syncStatusReading");
            QCOMPARE(status->toPlainText(), QStringLiteral("同步需要处理\n同步内容有差异，请先核对\n尚未同步"));
            QCOMPARE(status->document()->firstBlock().begin().fragment().charFormat().foreground().color(),
                    syncStatusColor(QStringLiteral("同步需要处理"), status->palette()));
            // A refresh with the same text keeps the caret.
            QTextCursor cursor = status->textCursor();
            // Setting the text again would put the caret back at 0, so a position inside the
            // heading shows whether the refresh left the document alone.
            cursor.setPosition(3);
            status->setTextCursor(cursor);
            emit rig.runtime->changed();
            QCOMPARE(status->textCursor().position(), 3);
            QTest::qWait(50);
            savePicture(dialog, QStringLiteral("data-sync"));

            // The reviews open from the button; resolving all hides it and
            // the focus moves to the switch.
            rig.workspace.store().execute("DELETE FROM metadata WHERE key LIKE 'sync.review.%'");
            emit rig.runtime->changed();
            QVERIFY(!reviews->isVisible());
            QCOMPARE(dialog->focusWidget(), named(dialog, "syncEnabled"));
            checked = true;
        });
        showDataSyncDialog(nullptr, rig.workspace.store(), rig.transport, *rig.runtime);
        QVERIFY(checked);
    }

    void sessionChangeClosesTheDialog()
    {
        Rig rig;
        bool closed = false;
        onDialog([&](QDialog* dialog) {
            rig.transport.signOut();
            // Taken inside the checks, so that it shows the effect of signing out and not of
            // onDialog's own reject.
            closed = !dialog->isVisible();
        });
        showDataSyncDialog(nullptr, rig.workspace.store(), rig.transport, *rig.runtime);
        QVERIFY(closed);
    }
};

// Checks the colours by plain function calls, with no dialog and no Rig.
class SyncStatusColorTest : public QObject {
    Q_OBJECT

private slots:
    void colourColumns()
    {
        // The two palettes differ only in the Window colour, so that role alone can account for
        // different results: "已同步" gives #47604b on the light window and #719b80 on the dark one.
        QPalette light;
        light.setColor(QPalette::Window, QColor("#f4f1ea"));
        QPalette dark;
        dark.setColor(QPalette::Window, QColor("#202020"));
        QCOMPARE(syncStatusColor(QStringLiteral("已同步"), light), QColor("#47604b"));
        QCOMPARE(syncStatusColor(QStringLiteral("已同步"), dark), QColor("#719b80"));
        QCOMPARE(syncStatusColor(QStringLiteral("网络连接异常"), dark), QColor("#cc5c4d"));
        QCOMPARE(syncStatusColor(QStringLiteral("同步需要处理"), light), QColor("#a83931"));
        QCOMPARE(syncStatusColor(QStringLiteral("正在同步"), dark), QColor("#849ba7"));
        QCOMPARE(syncStatusColor(QStringLiteral("同步完成"), light), QColor("#485e67"));
    }
};

// Each class has to be registered here for its tests to run. The .moc include comes after the
// classes because they use Q_OBJECT inside a .cpp file, and the generated code needs their full
// definitions.
SHIYUAN_TEST(SyncReviewDialogTest)
SHIYUAN_TEST(DataSyncDialogTest)
SHIYUAN_TEST(SyncStatusColorTest)

#include "SyncDialogsTest.moc"
