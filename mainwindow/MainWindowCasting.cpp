/*
 * Creates, tracks and raises the windows for casting, saved cases and history, and keeps the
 * preview beside the list in step with the current row. A cast made on the home panel is handed to
 * a new casting window that stays hidden until its result arrives, while the menu command opens an
 * empty one at once. Both come from createChart, which enters the window in castingWindows, where
 * raiseCastingWindow looks for a visible one before another is started. When a casting window
 * reports a save, the main window turns to that case's folder and comes to the front. Case and
 * history windows are kept by id, so opening the same one again raises the existing window.
 */
#include "mainwindow/MainWindow.h"

#include "casting/HistoryDetail.h"
#include "casting/HomeCast.h"
#include "casting/NewWindow.h"
#include "casting/SaveCheck.h"
#include "chartview/ActionGuard.h"
#include "chartview/Detail.h"
#include "chartview/Plate.h"
#include "chartview/WindowSizing.h"
#include "charttext/CaseText.h"
#include "chartview/BrowserRole.h"
#include "chartview/BrowserRows.h"
#include "chartview/RecordBrowser.h"
#include "library/HistoryRows.h"
#include "mainwindow/RecordWindow.h"
#include "platform/WindowActivation.h"
#include "store/StoredJson.h"
#include "store/TextRules.h"
#include "store/WorkspaceErrors.h"

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QStackedWidget>

#include <memory>
#include <stdexcept>

namespace {

// A record window's title names the case as it is written: an edit still
// staged may yet be refused, and the title must not show what was not kept.
// Empty when the case is gone.
QString recordWindowTitle(Store& store, const QString& recordId)
{
    const QJsonObject record = store.writtenRecord(recordId);
    return record.isEmpty() ? QString() : charttext::caseTitle(record) + QStringLiteral(" — 蓍苑");
}

} // namespace

void MainWindow::connectCasting()
{
    // Asking whether a cast may start has a side effect: if a casting window is visible, it is
    // brought forward and the answer is no.
    homeCast->canCast = [this] { return !raiseCastingWindow(); };
    connect(homeCast, &HomeCast::completed, this, &MainWindow::handOverCast);
    // While the list is being rebuilt, the current row changes in passing; listUpdating keeps
    // those changes from loading previews.
    connect(browser, &QListWidget::currentItemChanged, this, [this] {
        if (!listUpdating) {
            previewCurrent();
        }
    });
    // Selection changes matter only at the folder level, where previewCurrent resets the preview.
    // Inside a folder the current row alone decides, so extending a selection does not reload the
    // case.
    connect(browser, &QListWidget::itemSelectionChanged, this, [this] {
        if (currentFolder.isEmpty() && !listUpdating) {
            previewCurrent();
        }
    });
}

void MainWindow::newChart()
{
    // The window check comes last, so while the home panel is busy or handing over, no casting
    // window is raised.
    if (homeCast->isBusy() || homeCast->isHandingOver() || raiseCastingWindow()) {
        return;
    }
    NewWindow* window = createChart(nullptr);
    window->show();
}

// Returns the window unshown, and showing it is left to the caller: newChart does so at once,
// handOverCast only after a result. A null cast gives a window without a finished cast.
NewWindow* MainWindow::createChart(const CompletedCast* cast)
{
    auto* window = new NewWindow(*store, nullptr, {}, cast);
    castingWindows.append(window);
    // The callback can be called after the window is destroyed; the guarded pointer then reads as
    // null and no plate is returned.
    menus(window, [guarded = QPointer<NewWindow>(window)]() -> Plate* {
        return guarded ? guarded->resultPlate() : nullptr;
    });
    connect(window, &NewWindow::saved, this, [this](const QString& id) { castingSaved(id); });
    return window;
}

void MainWindow::castingSaved(const QString& recordId)
{
    guardAction(this, QStringLiteral("刷新失败"), [&] {
        currentFolder = store->record(recordId).value(QStringLiteral("folder")).toString();
        refreshBrowser(recordId, true);
    });
    // A minimized window needs showNormal to come back. Otherwise show is used, which leaves a
    // maximized window maximized.
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
    browser->setFocus(Qt::OtherFocusReason);
}

bool MainWindow::raiseCastingWindow()
{
    // Destroyed windows leave null pointers behind, which are dropped here. A window that exists
    // but is hidden, such as one still waiting for its result, does not count as open.
    castingWindows.removeAll(QPointer<QMainWindow>());
    for (const QPointer<QMainWindow>& window : std::as_const(castingWindows)) {
        if (window && window->isVisible()) {
            if (window->isMinimized()) {
                window->showNormal();
            }
            window->raise();
            window->activateWindow();
            return true;
        }
    }
    return false;
}

void MainWindow::handOverCast(const CompletedCast& cast)
{
    NewWindow* window = createChart(&cast);
    // Only the first outcome of this hand-over concerns the home panel; later
    // results or failures inside the window are the window's own.
    auto links = std::make_shared<QList<QMetaObject::Connection>>();
    auto done = [links] {
        for (const QMetaObject::Connection& link : std::as_const(*links)) {
            QObject::disconnect(link);
        }
    };
    *links << connect(window, &NewWindow::resultFailed, this, [this, window, done] {
        done();
        homeCast->handOver(false);
        // The window is deleted later because this runs inside its own signal; destroying it here
        // would pull it from under the code that is emitting.
        window->deleteLater();
    });
    *links << connect(window, &NewWindow::resultAvailable, this,
            [this, window, done, lines = cast.lines, silent = cast.oneShake](bool ready) {
                if (!ready) {
                    return;
                }
                done();
                homeCast->handOver(true);
                window->show();
                platform::bringToFront(window);
                if (Plate* plate = window->resultPlate()) {
                    plate->setFocus(Qt::OtherFocusReason);
                }
                announceCastLine(window, lines, silent);
            });
    // Started last, with both outcomes already connected, so one that is reported during this call
    // is not missed.
    window->showResult(this);
}

void MainWindow::openRecord(const QString& recordId)
{
    guardAction(this, QStringLiteral("打开失败"), [&] {
        QJsonObject record;
        try {
            // The case is read before looking for an open window, so one that no longer reads is
            // reported even while its window is open. Driver errors go straight to the guard; for
            // other errors, hasRecord tells a case that is stored but unreadable from one that is
            // not there.
            record = store->shownRecord(recordId);
        } catch (const store::DriverError&) {
            throw;
        } catch (const std::runtime_error&) {
            if (!store->hasRecord(recordId)) {
                throw;
            }
            // A stored case that does not read (its chart included) opens no window, as its row in
            // the library says.
            QMessageBox::warning(this, QStringLiteral("打开失败"), unreadableCaseText());
            return;
        }
        if (record.isEmpty()) {
            return;
        }
        const QPointer<QMainWindow> existing = recordWindows.value(recordId);
        if (existing) {
            existing->showNormal();
            existing->raise();
            existing->activateWindow();
            return;
        }
        if (!ensureSavedBeforeClose(*store, this)) {
            return;
        }
        auto* window = new RecordWindow(*store);
        // Closing destroys the window, which turns its entry in recordWindows null. The next
        // opening then builds a new window and overwrites that entry.
        window->setAttribute(Qt::WA_DeleteOnClose);
        resizeWindowForPlate(window, QSize(1150, 820), 400);
        auto* view = new Detail(*store, recordId, nullptr);
        window->setCentralWidget(view);
        window->setWindowTitle(recordWindowTitle(*store, recordId));
        menus(window, [guarded = QPointer<Detail>(view)]() -> Plate* {
            return guarded ? guarded->chartPlate() : nullptr;
        });
        recordWindows.insert(recordId, window);
        window->show();
        // With the window as context, the connection ends when it is destroyed. Changes to other
        // cases are filtered out by id.
        connect(store, &Store::changed, window, [this, window, recordId](const QString& id) {
            if (id != recordId) {
                return;
            }
            guardAction(window, QStringLiteral("刷新失败"), [&] {
                const QString title = recordWindowTitle(*store, recordId);
                // An empty title means the case is gone; the window then keeps its last title.
                if (!title.isEmpty()) {
                    window->setWindowTitle(title);
                }
            });
        });
        view->focusQuestion();
    });
}

// Pending judgments are saved first, and if that does not succeed nothing is opened. An id no
// longer in the history also opens nothing.
void MainWindow::openHistory(const QString& historyId)
{
    if (!saveHistoryJudgments(true)) {
        return;
    }
    guardAction(this, QStringLiteral("打开失败"), [&] {
        const QPointer<QMainWindow> existing = historyWindows.value(historyId);
        if (existing) {
            existing->showNormal();
            existing->raise();
            existing->activateWindow();
            return;
        }
        for (const QJsonValue& value : store->history()) {
            const QJsonObject entry = value.toObject();
            if (entry.value(QStringLiteral("historyId")).toString() != historyId) {
                continue;
            }
            if (isUnreadableRow(entry)) {
                QMessageBox::warning(this, QStringLiteral("打开失败"), unreadableHistoryText());
                return;
            }
            auto* window = new RecordWindow(*store);
            window->setObjectName(QStringLiteral("historyWindow"));
            window->setAttribute(Qt::WA_DeleteOnClose);
            resizeWindowForPlate(window, QSize(1150, 820), 400);
            auto* view = new HistoryDetail(*store, nullptr);
            view->setObjectName(QStringLiteral("historyDetail"));
            // The view is given the entry as read now; unlike a case window, its title is not
            // updated on store changes.
            view->setHistory(entry);
            window->setCentralWidget(view);
            // On one line and as long as a case's title: the question may span lines, or hold
            // megabytes stored beyond the rules.
            window->setWindowTitle(singleLineText(charttext::caseTitle(entry)) + QStringLiteral(" — 排盘历史 — 蓍苑"));
            menus(window, [guarded = QPointer<HistoryDetail>(view)]() -> Plate* {
                return guarded ? guarded->chartPlate() : nullptr;
            });
            historyWindows.insert(historyId, window);
            window->show();
            view->setFocus(Qt::OtherFocusReason);
            return;
        }
    });
}

// Decides between the preview of a case and page 0 of the stack, which is used for folders, group
// headers, unreadable cases and an empty list. With a list page open, the preview is left as it
// is.
void MainWindow::previewCurrent()
{
    if (listPage != nullptr) {
        return;
    }
    const QListWidgetItem* current = browser->currentItem();
    // A case that cannot be read has nothing to show; its row says why.
    if (currentFolder.isEmpty() || current == nullptr || current->data(BrowserRole::GroupHeaderRole).toBool()
            || current->data(BrowserRole::UnreadableRole).toBool()) {
        recordContent->setCurrentIndex(0);
        return;
    }
    showRecord(current->data(BrowserRole::IdRole).toString());
}

void MainWindow::addCastingEntries(QMenu* file, QMainWindow* window)
{
    auto* casting = qobject_cast<NewWindow*>(window);
    if (casting == nullptr) {
        QAction* newChartAction = file->addAction(QStringLiteral("开始排盘(&N)"), this, &MainWindow::newChart);
        newChartAction->setShortcut(QKeySequence::New);
        return;
    }
    QAction* save = file->addAction(QStringLiteral("保存(&S)"), casting, &NewWindow::saveRecord);
    save->setShortcut(QKeySequence::Save);
    QAction* group = file->addAction(QStringLiteral("添加到已有卦例或卦例组(&G)"), casting, &NewWindow::addToCaseGroup);
    for (QAction* action : {save, group}) {
        // The initial state comes from whether a plate exists already; after that the signal's
        // flag switches both entries. Each action is the receiver, so the connection ends with its
        // menu.
        action->setEnabled(casting->resultPlate() != nullptr);
        connect(casting, &NewWindow::resultAvailable, action, &QAction::setEnabled);
    }
}

void MainWindow::saveCastingDrafts()
{
    // Windows already destroyed may still be listed; their null pointer fails the cast and is
    // skipped.
    for (const QPointer<QMainWindow>& window : std::as_const(castingWindows)) {
        if (auto* casting = qobject_cast<NewWindow*>(window.data())) {
            casting->saveDraft();
        }
    }
}

void MainWindow::refreshCastingCalendars()
{
    for (const QPointer<QMainWindow>& window : std::as_const(castingWindows)) {
        auto* casting = qobject_cast<NewWindow*>(window.data());
        // Only windows whose case has not been saved are recalculated. Each has its own guard, so
        // a failure in one does not keep the others from being refreshed.
        if (casting != nullptr && casting->savedId().isEmpty()) {
            guardAction(casting, QStringLiteral("排盘失败"), [casting] { casting->refreshCalendar(); });
        }
    }
}
