/*
 * Carries a casting from the form to the result page, into the casting history, and on to a saved
 * case or a draft. showResult validates the texts, computes the chart, appends a history entry and
 * then turns the page; coin throws reach it through revealCast and finishReveal. Later edits on
 * the result page mark that entry dirty and are written after a delay, or at once before saving or
 * going back. historyId names the shown entry and savedRecordId the case made from it, and both
 * decide whether saveDraft stores the form or drops the draft. Store failures surface as
 * exceptions, which the history writers turn into message texts.
 */
#include "casting/NewWindow.h"

#include "backup/WorkspaceDraftCodec.h"
#include "casting/CastPreview.h"
#include "casting/CastingTimeDialog.h"
#include "casting/LineValues.h"
#include "casting/MetadataButton.h"
#include "casting/SaveCheck.h"
#include "chartview/FocusEntryReport.h"
#include "chartview/ActionGuard.h"
#include "chartview/PickerCombos.h"
#include "chartview/Plate.h"
#include "chartview/TextEditDialog.h"
#include "engine/ChartEngine.h"
#include "library/GroupPicker.h"
#include "platform/Announcement.h"
#include "store/Store.h"
#include "store/TextRules.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>

#include <exception>
#include <stdexcept>

// Unset pickers go in as 0 so that the positions hold. Coin lines go in as they are, so after
// three throws the array has three entries instead of six.
QJsonObject NewWindow::chartRequest() const
{
    QJsonObject request = baseChartRequest(castTime, manualPillars);
    QJsonArray lines;
    switch (method()) {
    case 0:
        for (const StateCombo* picker : linePickers) {
            lines.append(picker->currentIndex() < 0 ? 0 : picker->currentData().toInt());
        }
        break;
    case 1:
        for (int value : trigramLineValues(trigramPickers[0]->currentData().toString(),
                     trigramPickers[1]->currentData().toString(), trigramPickers[2]->currentData().toString(),
                     trigramPickers[3]->currentData().toString())) {
            lines.append(value);
        }
        break;
    default:
        lines = castLines;
        break;
    }
    request.insert(QStringLiteral("lines"), lines);
    return request;
}

// Both validators run before the object is built, so a text over its rule throws and no partial
// record comes out. The title is the question reduced to a single line.
QJsonObject NewWindow::recordFields() const
{
    const QString question = validateQuestion(newQuestion->toPlainText());
    const QString judgment = validateJudgment(previewJudgment->toPlainText());
    QString source = QStringLiteral("manual");
    if (method() == 2) {
        source = oneShake ? QStringLiteral("oneShake") : QStringLiteral("shake");
    }
    return QJsonObject{{QStringLiteral("title"), singleLineText(question)}, {QStringLiteral("question"), question},
            {QStringLiteral("source"), source}, {QStringLiteral("judgment"), judgment},
            {QStringLiteral("folder"), newFolder->currentData().toString()}};
}

// timeLocked marks a time fixed by the act of casting, timeChosen one picked by the user;
// resetCast releases the first and keeps the second.
void NewWindow::lockTime()
{
    castTime = clock();
    timeLocked = true;
    refreshCalendar();
}

void NewWindow::showResult(QWidget* owner)
{
    if (owner == nullptr) {
        owner = this;
    }
    if (computing) {
        return;
    }
    QJsonObject entry;
    // Validation has its own try block so that a text over its rule ends in a hint from
    // refuseInput, not in the failed-casting box below.
    try {
        entry = recordFields();
    } catch (const std::invalid_argument& error) {
        refuseInput(owner, QString::fromUtf8(error.what()));
        emit resultFailed();
        return;
    }
    try {
        if (!timeChosen && !timeLocked) {
            lockTime();
        }
        // The chart is computed before the store is touched, so when the engine throws, the
        // history, the draft and the shown result stay as they were.
        const QJsonObject snapshot = engine::computeChart(chartRequest());
        entry.insert(QStringLiteral("snapshot"), snapshot);
        // The form's page goes with the control that had the keyboard (the
        // pages' disabling moves it first): a reader hears only where the
        // keyboard lands on the result.
        reportFocusAfter([&] {
            computing = true;
            pages->setEnabled(false);
            computing = false;
            pages->setEnabled(true);
            // Texts left over from an earlier entry are retried before the new entry is added. If
            // that fails again the casting still goes on, and the status message about it is left
            // standing.
            const QString leftError = writeLeftHistoryText();
            historyId = store->appendHistory(entry);
            historyDirty = false;
            if (leftError.isEmpty()) {
                clearStatus();
            }
            // The draft goes after the history has taken the entry; if appendHistory throws, the
            // draft is still there.
            if (!draftId.isEmpty()) {
                store->removeDraft(draftId);
            }
            resultSnapshot = snapshot;
            plate->setRecord(entry);
            plate->setQuestionJudgment(previewQuestion->toPlainText(), previewJudgment->toPlainText());
            pages->setCurrentIndex(1);
            plate->setFocus(Qt::OtherFocusReason);
        });
        // Runs once control is back in the event loop, after the page change and focus move above,
        // so the chart starts at its top. With plateScroll as context, Qt drops the call if that
        // widget is gone by then.
        QTimer::singleShot(0, plateScroll, [this] { plateScroll->verticalScrollBar()->setValue(0); });
    } catch (const std::exception& error) {
        computing = false;
        pages->setEnabled(true);
        QMessageBox::warning(owner, QStringLiteral("排盘失败"), userMessageOf(error, QStringLiteral("排盘失败")));
        emit resultFailed();
    }
}

void NewWindow::refuseInput(QWidget* owner, const QString& message)
{
    // A text over its rule is the user's to mend; nothing was cast or lost.
    QMessageBox::information(owner, QStringLiteral("提示"), message + QStringLiteral("，请修改后再排盘。"));
    // The field is recognized by the opening words of the message, so rewording the validator's
    // text would lose this focus jump. For other messages the focus is not moved here.
    if (message.startsWith(QStringLiteral("所问何事"))) {
        (pages->currentIndex() == 0 ? newQuestion : previewQuestion)->setFocus(Qt::OtherFocusReason);
    }
}

void NewWindow::revealCast(bool oneShakeCast)
{
    oneShake = oneShakeCast;
    // Set before updateCastStatus, which keeps the coin button enabled while revealing is true,
    // even when the sixth line is already in castLines.
    setRevealing(true);
    updateCastStatus();
    // Lines one to five are announced as they fall. The sixth, like a cast of six at once, is
    // announced by finishReveal after the result has been shown.
    if (castLines.size() < 6) {
        announceCastLine(this, castLines, false);
    }
    castPreview->play(castLines, oneShakeCast, [this] { finishReveal(); }, oneShakeCast ? 900 : 280);
}

void NewWindow::finishReveal()
{
    // The controls are released first; updateCastStatus then sees revealing as false and disables
    // the coin button once six lines are there.
    setRevealing(false);
    updateCastStatus();
    if (castLines.size() == 6) {
        showResult(nullptr);
        announceCastLine(this, castLines, oneShake);
    }
}

void NewWindow::setRevealing(bool on)
{
    revealing = on;
    setProperty("casting", on);
    // The coin button is not in this list; castNextLine and castAllLines turn presses away by
    // testing revealing themselves.
    for (QWidget* widget : std::initializer_list<QWidget*>{castingMethod, chooseTime, choosePillars, calculateButton,
                 resetCastButton, clearChartButton}) {
        widget->setEnabled(!on);
    }
}

void NewWindow::resultTextChanged()
{
    plate->setQuestionJudgment(previewQuestion->toPlainText(), previewJudgment->toPlainText());
    // The plate follows the texts on both pages, but a history write is due only for an entry
    // shown on the result page.
    if (pages->currentIndex() != 1 || historyId.isEmpty()) {
        return;
    }
    historyDirty = true;
    // Restarted by each edit, so it runs out after a pause in typing. The cap timer below is not
    // restarted while active, so steady typing cannot put off the write without end.
    historySaveTimer.start();
    if (!historySaveCapTimer.isActive()) {
        historySaveCapTimer.start();
    }
}

QJsonObject NewWindow::resultTexts() const
{
    return QJsonObject{{QStringLiteral("question"), previewQuestion->toPlainText()},
            {QStringLiteral("judgment"), previewJudgment->toPlainText()}};
}

QString NewWindow::writeHistoryText()
{
    if (!historyDirty) {
        return QString();
    }
    historySaveTimer.stop();
    historySaveCapTimer.stop();
    const QString error = updateHistoryText(historyId, resultTexts());
    // On failure the texts stay marked as dirty and the next call tries again. The timers were
    // stopped above, so another edit or an explicit save has to trigger it.
    historyDirty = !error.isEmpty();
    return error;
}

QString NewWindow::writeLeftHistoryText()
{
    if (leftHistoryId.isEmpty()) {
        return QString();
    }
    const QString error = updateHistoryText(leftHistoryId, leftHistoryTexts);
    // The waiting texts are dropped only once the store has taken them.
    if (error.isEmpty()) {
        leftHistoryId.clear();
        leftHistoryTexts = QJsonObject();
    }
    return error;
}

QString NewWindow::updateHistoryText(const QString& id, const QJsonObject& texts)
{
    try {
        store->updateHistoryText(id, texts);
    } catch (const std::exception& error) {
        return userMessageOf(error, QStringLiteral("排盘历史保存失败"));
    }
    clearStatus();
    return QString();
}

void NewWindow::clearStatus()
{
    // Looks for an existing bar because QMainWindow::statusBar() would create an empty one in a
    // window that has none.
    if (QStatusBar* bar = findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        bar->clearMessage();
    }
}

bool NewWindow::saveHistoryText(bool interactive)
{
    const QString error = writeHistoryText();
    if (error.isEmpty()) {
        return true;
    }
    // Interactive saves stop the user with a box; other writes report in the status bar so that
    // typing is not interrupted.
    if (interactive) {
        QMessageBox::warning(this, QStringLiteral("保存失败"), error);
    } else {
        statusBar()->showMessage(QStringLiteral("保存失败：") + error);
    }
    return false;
}

void NewWindow::backToInput()
{
    // The texts stay in the window whatever the history took, so going back
    // never waits for it; a refusal is told, not repeated as a wall.
    const QString error = writeHistoryText();
    if (!error.isEmpty()) {
        // The entry takes these texts later, whatever the form gets meanwhile;
        // texts over their rule stay only in the window, as no write can take them.
        historyDirty = false;
        // Both checks come before the assignments, so when a text is over its rule an entry
        // already waiting from before is left untouched.
        try {
            validateQuestion(previewQuestion->toPlainText());
            validateJudgment(previewJudgment->toPlainText());
            leftHistoryId = historyId;
            leftHistoryTexts = resultTexts();
        } catch (const std::invalid_argument&) {
        }
    }
    pages->setCurrentIndex(0);
    newQuestion->setFocus(Qt::OtherFocusReason);
    if (!error.isEmpty()) {
        const QString text = QStringLiteral("排盘历史未更新：") + error;
        statusBar()->showMessage(text);
        platform::announce(newQuestion, text);
    }
}

void NewWindow::editJudgment()
{
    editJudgmentText(this, previewJudgment->toPlainText(), [this](const QString& text) {
        // The text is validated before it is set; if validateJudgment throws, the judgment keeps
        // its former text.
        previewJudgment->setPlainText(validateJudgment(text));
    });
    judgmentTabs->tabBar()->setFocus(Qt::OtherFocusReason);
}

void NewWindow::saveAsCase(const QString& joinTarget, const QString& targetFolder, bool targetIsGroup,
        const QString& groupName)
{
    // The history entry is brought up to date first, because addRecord is given its id. A failed
    // write or a missing chart ends the save here.
    if (!saveHistoryText(true) || resultSnapshot.isEmpty()) {
        return;
    }
    try {
        QJsonObject record = recordFields();
        if (!joinTarget.isEmpty()) {
            record.insert(QStringLiteral("folder"), targetFolder);
        }
        // A case needs a folder. The group's folder wins over the form's, and if the result is
        // still empty the user is asked; declining ends the save with nothing added.
        if (record.value(QStringLiteral("folder")).toString().isEmpty()) {
            if (!chooseSaveFolder()) {
                return;
            }
            record.insert(QStringLiteral("folder"), newFolder->currentData().toString());
        }
        record.insert(QStringLiteral("snapshot"), resultSnapshot);
        record.insert(QStringLiteral("notes"), QString());
        // savedRecordId is kept even if the flush below fails, so pressing save again updates the
        // same case instead of adding a second one.
        if (savedRecordId.isEmpty()) {
            savedRecordId = store->addRecord(record, historyId, joinTarget, targetIsGroup, groupName);
        } else {
            for (const QString& key : {QStringLiteral("question"), QStringLiteral("judgment"), QStringLiteral("folder")}) {
                store->setRecordField(savedRecordId, key, record.value(key).toString());
            }
            // A retry after a failed flush still joins the group the user chose.
            if (!joinTarget.isEmpty()) {
                store->joinGroup(savedRecordId, joinTarget, targetIsGroup, groupName);
            }
        }
        // The signal goes out before close() because the window deletes itself on closing. If the
        // flush does not succeed, the window stays open for another try.
        if (ensureSavedBeforeClose(*store, this)) {
            emit saved(savedRecordId, this);
            close();
        }
    } catch (const std::exception& error) {
        QMessageBox::critical(this, QStringLiteral("保存失败"), userMessageOf(error, QStringLiteral("保存失败")));
    }
}

void NewWindow::saveRecord()
{
    if (pages->currentIndex() == 1) {
        saveAsCase(QString(), QString(), true, QString());
    } else {
        ensureSavedBeforeClose(*store, this);
    }
}

void NewWindow::addToCaseGroup()
{
    if (pages->currentIndex() != 1 || plate == nullptr) {
        return;
    }
    const GroupChoice choice = chooseCaseGroupTarget(this, *store, savedRecordId, newFolder->currentData().toString(),
            QJsonObject(), QSet<QString>());
    // An empty target means no group was chosen, and nothing is saved.
    if (!choice.target.isEmpty()) {
        saveAsCase(choice.target, choice.folder, choice.targetIsGroup, choice.groupName);
    }
}

bool NewWindow::formHasContent(const QJsonObject& request) const
{
    if (!newQuestion->toPlainText().isEmpty() || !previewJudgment->toPlainText().isEmpty() || timeChosen
            || !manualPillars.isEmpty()) {
        return true;
    }
    // The trigram form has default lines from the start, so lines count only after the user
    // entered some. Among them a value from 6 to 9 is a real line, while 0 stands for an empty
    // picker. A folder choice alone is not content.
    if (!linesEntered) {
        return false;
    }
    for (const QJsonValue& value : request.value(QStringLiteral("lines")).toArray()) {
        if (value.toInt() >= 6 && value.toInt() <= 9) {
            return true;
        }
    }
    return false;
}

void NewWindow::saveDraft()
{
    if (draftId.isEmpty()) {
        return;
    }
    // A shown result lives on in the casting history; the draft keeps it only
    // when the user typed a judgment there or the history could not take the
    // texts, so that the next casting window brings them back.
    const bool onResult = pages->currentIndex() == 1;
    if (!savedRecordId.isEmpty() || (onResult && previewJudgment->toPlainText().isEmpty() && !historyDirty)) {
        store->removeDraft(draftId);
        return;
    }
    const QJsonObject request = chartRequest();
    if (!onResult && !formHasContent(request)) {
        store->removeDraft(draftId);
        return;
    }
    const QString folder = newFolder->currentData().toString();
    // A restored draft the user did not change is stored back as it was, which keeps its old
    // updatedAt. The comparison uses the request the form gave right after restoring, not the one
    // in the draft, since restoring may switch the method.
    if (!onResult && !restoredDraft.isEmpty() && request == restoredRequest
            && newQuestion->toPlainText() == restoredDraft.value(QStringLiteral("question")).toString()
            && previewJudgment->toPlainText() == restoredDraft.value(QStringLiteral("judgment")).toString()
            && folder == restoredDraft.value(QStringLiteral("folder")).toString()) {
        store->saveDraft(restoredDraft);
        return;
    }
    QString source = QStringLiteral("manual");
    if (method() == 2) {
        source = oneShake ? QStringLiteral("oneShake") : QStringLiteral("shake");
    }
    QJsonObject draft{{QStringLiteral("id"), draftId}, {QStringLiteral("request"), request},
            {QStringLiteral("question"), newQuestion->toPlainText()},
            {QStringLiteral("judgment"), previewJudgment->toPlainText()}, {QStringLiteral("source"), source},
            {QStringLiteral("folder"), folder},
            {QStringLiteral("updatedAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
    // The result's time and lines are the user's, whatever their values.
    if (timeChosen || onResult) {
        draft.insert(QStringLiteral("timeChosen"), true);
    }
    if (linesEntered || onResult) {
        draft.insert(QStringLiteral("linesEntered"), true);
    }
    // The result is not used. The call stands before the store write so that, if it throws, the
    // draft already stored is not replaced.
    backup::backupWorkspaceFromDraft(draft);
    store->saveDraft(draft);
}

namespace {

// Casting time fields of an ISO text, tagged as UTC whatever the machine's
// zone (a daylight-saving gap there must not move or void the time).
QDateTime parseCastingTime(const QString& text)
{
    // The first 19 characters hold date and time to the second, so "2024-03-10T02:30:00.000Z" is
    // read as 2024-03-10T02:30:00 and the rest is ignored.
    const QDateTime parsed = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // Date and time are tested separately, since in a daylight-saving gap the combined local value
    // can be invalid although both parts are fine.
    if (!parsed.date().isValid() || !parsed.time().isValid()) {
        return {};
    }
    return QDateTime(parsed.date(), parsed.time(), Qt::UTC);
}

// Whether a stored draft carries something the user gave: text, pillars, a
// chosen time, or lines the user entered. Drafts written before the mark
// count any lines other than the six young-yang lines an untouched trigram
// form holds.
bool draftHasUserInput(const QJsonObject& draft, const QJsonObject& request)
{
    if (draft.value(QStringLiteral("timeChosen")).toBool()
            || !draft.value(QStringLiteral("question")).toString().isEmpty()
            || !draft.value(QStringLiteral("judgment")).toString().isEmpty()
            || !request.value(QStringLiteral("manual")).toObject().isEmpty()) {
        return true;
    }
    bool anyLine = false;
    bool allDefault = true;
    for (const QJsonValue& value : request.value(QStringLiteral("lines")).toArray()) {
        const int line = value.toInt();
        anyLine = anyLine || (line >= 6 && line <= 9);
        allDefault = allDefault && line == 7;
    }
    // Without the mark, six lines of 7 do not count, while 7, 8, 7, 7, 7, 7 does. An empty list or
    // one of zeros has no line from 6 to 9 and does not count either.
    return anyLine && (draft.value(QStringLiteral("linesEntered")).toBool() || !allDefault);
}

} // namespace

void NewWindow::restoreDraft()
{
    const QJsonArray drafts = store->drafts();
    if (drafts.isEmpty()) {
        return;
    }
    const QJsonObject draft = drafts.last().toObject();
    const QJsonObject request = draft.value(QStringLiteral("request")).toObject();
    const QDateTime time = parseCastingTime(request.value(QStringLiteral("time")).toString());
    // Without a readable time nothing is restored, and the check stands before the first change to
    // the form.
    if (!time.isValid()) {
        return;
    }
    draftId = draft.value(QStringLiteral("id")).toString();
    newQuestion->setPlainText(draft.value(QStringLiteral("question")).toString());
    previewJudgment->setPlainText(draft.value(QStringLiteral("judgment")).toString());
    // A draft without the user's input does not hold the clock back.
    timeChosen = draftHasUserInput(draft, request);
    if (timeChosen) {
        castTime = time;
    }
    manualPillars = request.value(QStringLiteral("manual")).toObject();
    const QJsonArray lines = request.value(QStringLiteral("lines")).toArray();
    bool complete = lines.size() == 6;
    for (int i = 0; i < 6; ++i) {
        // Reading past the end of a QJsonArray gives an undefined value, here 0, so a draft of
        // three coin lines fills three pickers and clears the rest.
        const int value = lines.at(i).toInt(0);
        setLinePicker(i, value);
        complete = complete && value >= 6 && value <= 9;
        linesEntered = linesEntered || (value >= 6 && value <= 9);
    }
    // Default lines in a draft without user input must not pass for entered ones, or saveDraft
    // would keep storing an untouched form.
    linesEntered = linesEntered && timeChosen;
    const int folder = newFolder->findData(draft.value(QStringLiteral("folder")).toString());
    // A folder that is no longer offered falls back to the first entry.
    newFolder->setCurrentIndex(folder >= 0 ? folder : 0);
    // The trigram page can show only a full set of lines; anything else opens on the line pickers,
    // where gaps are visible. The method tested is the form's current one, as it is not read from
    // the draft.
    if (method() == 1 && complete) {
        syncTrigramsFromLines();
    } else {
        castingMethod->setCurrentIndex(castingMethod->findData(0));
    }
    refreshCalendar();
    restoredDraft = draft;
    // Taken last, after pickers, time and method have settled, so that saveDraft can tell a later
    // change by the user from the effects of restoring.
    restoredRequest = chartRequest();
}
