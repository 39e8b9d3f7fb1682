/*
 * Gathers six line values by one of three methods (line pickers, trigram pickers, coin throws) and
 * passes a finished casting on to showResult. The number stored with the current castingMethod
 * item also selects the page in methodPages, so during a switch the old page still tells the
 * previous method. The two sync methods keep pickers and trigrams in step, with linesFromTrigrams
 * marking the trigrams as the current source. Coin lines live in castLines and go into the pickers
 * when the user leaves the coin page.
 */
#include "casting/NewWindow.h"

#include "casting/CastButton.h"
#include "casting/CastPreview.h"
#include "casting/LineValues.h"
#include "chartview/PickerCombos.h"
#include "platform/Announcement.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTextEdit>

namespace {

// No is the default button, so pressing Enter on the untouched box declines.
bool confirm(QWidget* parent, const QString& title, const QString& text)
{
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
}

// Qt style sheets do not re-evaluate a property selector when the property changes, so the picker
// is unpolished and polished again to show the mark.
void markIncomplete(QWidget* picker, bool incomplete)
{
    picker->setProperty("incomplete", incomplete);
    picker->style()->unpolish(picker);
    picker->style()->polish(picker);
    picker->update();
}

} // namespace

// 0 is the line pickers, 1 the trigrams and 2 the coins; with no current item the empty data also
// reads as 0.
int NewWindow::method() const
{
    return castingMethod->currentData().toInt();
}

// A value the picker does not offer gives index -1 from findData and so clears the choice. Signals
// are blocked so that a value set by code is not taken for the user's entry.
void NewWindow::setLinePicker(int index, int value)
{
    StateCombo* picker = linePickers[index];
    const QSignalBlocker blocker(picker);
    picker->setCurrentIndex(picker->findData(value));
}

void NewWindow::clearLinePickers()
{
    for (StateCombo* picker : linePickers) {
        const QSignalBlocker blocker(picker);
        picker->setCurrentIndex(-1);
        markIncomplete(picker, false);
    }
}

void NewWindow::switchCastingMethod(int index)
{
    const int next = castingMethod->itemData(index).toInt();
    const int previous = methodPages->currentIndex();
    if (next == 2 && previous != 2) {
        // Only what the user entered counts: the default lines of an
        // untouched trigram form are given up without a question.
        bool losing = !manualPillars.isEmpty() || timeChosen;
        for (const StateCombo* picker : linePickers) {
            losing = losing || (linesEntered && picker->currentIndex() >= 0);
        }
        if (losing
                && !confirm(this, QStringLiteral("切换到摇卦？"),
                        QStringLiteral("已选择的爻位内容将清空，日期时间与干支将回到当前，是否继续？"))) {
            // The combo already shows the refused method. It is put back with signals blocked, or
            // the change would start another switch; methodPages has not moved yet, so nothing
            // else needs undoing.
            const QSignalBlocker blocker(castingMethod);
            castingMethod->setCurrentIndex(castingMethod->findData(previous));
            return;
        }
        clearLinePickers();
        linesFromTrigrams = false;
        if (losing) {
            linesEntered = false;
            castLines = QJsonArray();
            manualPillars = QJsonObject();
            timeLocked = false;
            timeChosen = false;
            castTime = clock();
            refreshCalendar();
            updateCastStatus();
            castPreview->clear();
        }
    }
    // Thrown lines are carried into the pickers when leaving the coins. After three throws pickers
    // 0 to 2 get their values and 3 to 5 get 0, the value for a line not given.
    if (previous == 2 && next != 2 && !castLines.isEmpty()) {
        for (int k = 0; k < 6; ++k) {
            setLinePicker(k, k < castLines.size() ? castLines.at(k).toInt() : 0);
        }
        linesFromTrigrams = false;
        linesEntered = true;
    }
    // Lines edited by hand are first turned into trigrams; the lines are then rewritten from the
    // trigrams, so both sides agree even if some pickers were empty.
    if (next == 1) {
        if (!linesFromTrigrams) {
            syncTrigramsFromLines();
        }
        syncLinesFromTrigrams();
    }
    methodPages->setCurrentIndex(next);
    resetCastButton->setVisible(next == 2);
    calculateButton->setVisible(next != 2);
    if (next == 2) {
        updateCastStatus();
    }
}

void NewWindow::linePickerChanged()
{
    for (StateCombo* picker : linePickers) {
        if (picker->currentIndex() >= 0) {
            markIncomplete(picker, false);
        }
    }
    // The pickers are now the source, so the next switch to the trigram page derives the trigrams
    // afresh.
    linesFromTrigrams = false;
    linesEntered = true;
    if (manualPillars.isEmpty() && !timeChosen && !timeLocked) {
        lockTime();
    }
}

void NewWindow::trigramPickerChanged(int picker)
{
    // Pickers 0 and 1 are the primary upper and lower trigram, 2 and 3 the changed ones. Changing
    // picker 0 also moves picker 2 until the user sets picker 2 directly, which ends the following
    // for that pair alone. Copying the index relies on both combos listing the trigrams in the
    // same order.
    if (picker >= 2) {
        changedFollowsPrimary[picker - 2] = false;
    } else if (changedFollowsPrimary[picker]) {
        TrigramCombo* changed = trigramPickers[picker + 2];
        const QSignalBlocker blocker(changed);
        changed->setCurrentIndex(trigramPickers[picker]->currentIndex());
    }
    if (!timeChosen && !timeLocked) {
        lockTime();
    }
    linesFromTrigrams = true;
    linesEntered = true;
    syncLinesFromTrigrams();
}

// Accepts 2 or 3, as picker - 2 indexes an array of two.
void NewWindow::trigramPickerActivated(int picker)
{
    changedFollowsPrimary[picker - 2] = false;
}

void NewWindow::syncTrigramsFromLines()
{
    SixLines values{};
    for (int k = 0; k < 6; ++k) {
        values[k] = linePickers[k]->currentIndex() < 0 ? 0 : linePickers[k]->currentData().toInt();
    }
    const TrigramChoice choice = trigramsFromLines(values);
    const QString codes[4] = {choice.primaryUpper, choice.primaryLower, choice.changedUpper, choice.changedLower};
    for (int i = 0; i < 4; ++i) {
        const QSignalBlocker blocker(trigramPickers[i]);
        trigramPickers[i]->setCurrentIndex(trigramPickers[i]->findData(codes[i]));
    }
    changedFollowsPrimary = {choice.upperFollows, choice.lowerFollows};
    linesFromTrigrams = true;
}

// Writes through setLinePicker, whose blocked signals keep linePickerChanged from clearing
// linesFromTrigrams.
void NewWindow::syncLinesFromTrigrams()
{
    const SixLines values = trigramLineValues(trigramPickers[0]->currentData().toString(),
            trigramPickers[1]->currentData().toString(), trigramPickers[2]->currentData().toString(),
            trigramPickers[3]->currentData().toString());
    for (int k = 0; k < 6; ++k) {
        setLinePicker(k, values[k]);
    }
}

void NewWindow::castNextLine()
{
    if (revealing || castLines.size() >= 6) {
        return;
    }
    if (!timeChosen && !timeLocked) {
        lockTime();
    }
    castLines.append(castLineValue());
    revealCast(false);
}

void NewWindow::castAllLines()
{
    if (revealing || !savedRecordId.isEmpty() || pages->currentIndex() != 0 || method() != 2) {
        return;
    }
    if (!castLines.isEmpty()
            && !confirm(this, QStringLiteral("替换当前六爻？"), QStringLiteral("生成完整六爻会替换当前六爻，是否继续？"))) {
        return;
    }
    // Unlike castNextLine, this takes a new time even if an earlier throw locked one, because the
    // whole casting is replaced.
    if (!timeChosen) {
        lockTime();
    }
    castLines = QJsonArray();
    for (int k = 0; k < 6; ++k) {
        castLines.append(castLineValue());
    }
    revealCast(true);
}

void NewWindow::resetCast()
{
    if (revealing) {
        return;
    }
    castLines = QJsonArray();
    castPreview->clear();
    // A time the user chose survives the reset; a time locked by a throw is released and read from
    // the clock again.
    if (!timeChosen) {
        timeLocked = false;
        castTime = clock();
        refreshCalendar();
    }
    updateCastStatus();
    castCoins->setFocus(Qt::OtherFocusReason);
}

void NewWindow::updateCastStatus()
{
    castStatus->setText(castStatusText(castLines));
    // The button stays enabled during the reveal of the sixth line; castNextLine ignores presses
    // until the reveal ends.
    castCoins->setEnabled(revealing || castLines.size() < 6);
}

void NewWindow::calculate()
{
    if (revealing || !savedRecordId.isEmpty() || pages->currentIndex() != 0) {
        return;
    }
    const int current = method();
    if (current == 2 && castLines.size() < 6) {
        QList<int> missing;
        // Coin lines fill from index 0, so after four throws the missing ones are 4 and 5.
        for (int k = static_cast<int>(castLines.size()); k < 6; ++k) {
            missing << k;
        }
        QMessageBox::information(this, QStringLiteral("提示"),
                castLines.isEmpty() ? QStringLiteral("未选择任何爻位") : missingLinesText(missing));
        castCoins->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (current == 0) {
        QList<int> missing;
        for (int k = 0; k < 6; ++k) {
            if (linePickers[k]->currentIndex() < 0) {
                markIncomplete(linePickers[k], true);
                missing << k;
            }
        }
        if (!missing.isEmpty()) {
            QMessageBox::information(this, QStringLiteral("提示"), missingLinesText(missing));
            linePickers[missing.first()]->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    showResult(nullptr);
}

void NewWindow::clearChart()
{
    if (revealing) {
        return;
    }
    bool empty = newQuestion->toPlainText().trimmed().isEmpty() && previewJudgment->toPlainText().isEmpty()
            && castLines.isEmpty() && !timeChosen && manualPillars.isEmpty() && newFolder->currentData().toString().isEmpty();
    for (const StateCombo* picker : linePickers) {
        empty = empty && picker->currentIndex() < 0;
    }
    if (empty) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("当前没有可清空的内容"));
        clearChartButton->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (!confirm(this, QStringLiteral("清空卦盘？"),
                QStringLiteral("所问何事、已经选择的六爻、日期时间、人工干支和分类将被清除。"))) {
        clearChartButton->setFocus(Qt::OtherFocusReason);
        return;
    }
    newQuestion->clear();
    previewJudgment->clear();
    newFolder->setCurrentIndex(0);
    clearLinePickers();
    linesFromTrigrams = false;
    linesEntered = false;
    // castLines must be emptied before the method goes back to 0 below, or switchCastingMethod
    // would copy the old throws into the pickers just cleared.
    castLines = QJsonArray();
    manualPillars = QJsonObject();
    resultSnapshot = QJsonObject();
    timeChosen = false;
    timeLocked = false;
    castTime = clock();
    castPreview->clear();
    castingMethod->setCurrentIndex(castingMethod->findData(0));
    updateCastStatus();
    refreshCalendar();
    clearChartButton->setFocus(Qt::OtherFocusReason);
    platform::announce(clearChartButton, QStringLiteral("卦盘已清空"));
}
