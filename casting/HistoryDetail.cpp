/*
 * Shows one stored entry next to an editor for its judgment and writes the edits back through the
 * store. setHistory() loads an entry, judgmentChanged() marks edits as pending and starts two
 * timers, and saveJudgment() does the writing for the timers, focus loss, leaving the application
 * and switching entries. The flag dirty means that the editor holds text not yet written; saving
 * means that a write is running, and it turns away calls that arrive meanwhile. Pending text is
 * written before another entry takes its place, and a failed write keeps the old entry on screen.
 */
#include "casting/HistoryDetail.h"

#include "chartview/ActionGuard.h"
#include "chartview/BoundedText.h"
#include "chartview/CappedReading.h"
#include "chartview/EditorText.h"
#include "chartview/Plate.h"
#include "chartview/ReadingLabel.h"
#include "chartview/TextEditDialog.h"
#include "chartview/WindowFurniture.h"
#include "chartview/WindowHold.h"
#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/TextRules.h"

#include <QApplication>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <exception>

namespace {

// Shift+Tab may arrive as Key_Backtab or as Key_Tab with Shift, so both count. The keypad flag is
// masked out first, because the modifiers are compared for equality.
bool isBack(const QKeyEvent* key)
{
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    return (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && modifiers == Qt::ShiftModifier;
}

// Restores a flag's previous value on every way out of a scope.
class FlagRestore {
public:
    explicit FlagRestore(bool& flag)
        : flag(flag)
        , previous(flag)
    {
        // The previous value was stored by the initialisers, so a nested guard on a flag that is
        // already true leaves it true.
        flag = true;
    }
    ~FlagRestore() { flag = previous; }
    FlagRestore(const FlagRestore&) = delete;
    FlagRestore& operator=(const FlagRestore&) = delete;

private:
    // A reference, so the flag has to outlive the guard.
    bool& flag;
    bool previous;
};

} // namespace

HistoryDetail::HistoryDetail(Store& store, QWidget* parent)
    : QWidget(parent)
    , store(&store)
{
    auto* layout = new QVBoxLayout(this);
    QSplitter* columns = createColumnSplitter();
    columns->setParent(this);
    columns->setChildrenCollapsible(false);
    layout->addWidget(columns, 1);
    saveStateLabel = new QLabel(this);
    saveStateLabel->setObjectName(QStringLiteral("historySaveState"));
    saveStateLabel->setWordWrap(true);
    saveStateLabel->hide();
    layout->addWidget(saveStateLabel);

    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    // A long question takes a few lines and scrolls; the chart keeps the rest of the column.
    questionBox = new CappedReading(4, left);
    questionLabel = questionBox->label();
    questionLabel->setObjectName(QStringLiteral("historyQuestion"));
    leftLayout->addWidget(questionBox);
    plate = new Plate;
    auto* scroll = new QScrollArea(left);
    keepVerticalScrollBar(scroll);
    // The scroll area takes no focus of its own, so the keyboard goes straight to the plate inside
    // it.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumWidth(220);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(plate);
    leftLayout->addWidget(scroll, 1);

    textTabs = new QTabWidget;
    textTabs->setAccessibleName(QStringLiteral("卦例文字"));
    textTabs->setMinimumWidth(220);
    textTabs->tabBar()->setObjectName(QStringLiteral("historyTextTabs"));
    judgmentEdit = new QTextEdit;
    judgmentEdit->setObjectName(QStringLiteral("historyJudgment"));
    judgmentEdit->setAcceptRichText(false);
    judgmentEdit->setAccessibleName(QStringLiteral("断语"));
    judgmentEdit->setTabChangesFocus(true);
    setEditorText(judgmentEdit, QString());
    textTabs->addTab(judgmentEdit, QStringLiteral("断语"));
    columns->addWidget(left);
    columns->addWidget(textTabs);
    columns->setStretchFactor(0, 3);
    columns->setStretchFactor(1, 2);
    columns->setSizes({480, 320});

    // Giving the detail the focus gives it to the chart. The ring then runs question, chart, tab
    // bar, editor; eventFilter() handles the steps around the tab bar and out of the editor.
    setFocusProxy(plate);
    QWidget::setTabOrder(questionLabel, plate);
    plate->setTabNeighbours(questionLabel, textTabs->tabBar());
    QWidget::setTabOrder(textTabs->tabBar(), judgmentEdit);

    textTabs->tabBar()->installEventFilter(this);
    judgmentEdit->installEventFilter(this);
    connect(textTabs->tabBar(), &QTabBar::tabBarDoubleClicked, this, [this](int index) {
        if (index == 0) {
            editJudgment();
        }
    });
    auto* questionKey = new QShortcut(QKeySequence(Qt::Key_F4), this);
    questionKey->setContext(Qt::WindowShortcut);
    // The question label is hidden for an entry without a question and could not take the focus,
    // so F4 then goes to the chart.
    connect(questionKey, &QShortcut::activated, this, [this] {
        (questionLabel->isVisible() ? static_cast<QWidget*>(questionLabel) : static_cast<QWidget*>(plate))
                ->setFocus(Qt::ShortcutFocusReason);
    });
    auto* judgmentKey = new QShortcut(this);
    judgmentKey->setKeys({QKeySequence(Qt::Key_F5), QKeySequence(Qt::ALT | Qt::Key_J)});
    judgmentKey->setContext(Qt::WindowShortcut);
    connect(judgmentKey, &QShortcut::activated, this, [this] { judgmentEdit->setFocus(Qt::ShortcutFocusReason); });

    // Named children, so that a save falling due can be seen from outside.
    saveDelayTimer.setParent(this);
    saveDelayTimer.setObjectName(QStringLiteral("judgmentSavePause"));
    saveDelayTimer.setSingleShot(true);
    saveDelayTimer.setInterval(700);
    // The timers are members as well as children. Members are destroyed before QWidget deletes its
    // children, and a destroyed timer leaves its parent's list, so none is deleted twice.
    saveLimitTimer.setParent(this);
    saveLimitTimer.setObjectName(QStringLiteral("judgmentSaveLimit"));
    saveLimitTimer.setSingleShot(true);
    saveLimitTimer.setInterval(2000);
    // A save due while an import or a long read holds the program waits for its end (an import's
    // writes share one transaction).
    const auto saveWhenFree = [this] { WindowHold::afterHold(this, [this] { saveJudgment(false); }); };
    connect(&saveDelayTimer, &QTimer::timeout, this, saveWhenFree);
    connect(&saveLimitTimer, &QTimer::timeout, this, saveWhenFree);
    // Connected after the editor received its initial text, so filling it above does not count as
    // an edit.
    connect(judgmentEdit, &QTextEdit::textChanged, this, &HistoryDetail::judgmentChanged);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [saveWhenFree](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) {
            saveWhenFree();
        }
    });
    connect(&store, &Store::historyChanged, this, [this] {
        guardAction(this, QStringLiteral("刷新失败"), [this] { reloadHistory(); });
    });
}

HistoryDetail::~HistoryDetail()
{
    // The state change handler uses members that are gone once this body ends, while the
    // connection itself would last until the QObject base is destroyed.
    disconnect(qApp, nullptr, this, nullptr);
}

// Each edit restarts the delay but not the limit. With a keystroke every 300 ms the 700 ms delay
// never runs out, and the limit forces a save 2000 ms after the first edit; saveJudgment() stops
// both, so the next edit starts a new period.
void HistoryDetail::judgmentChanged()
{
    plate->setQuestionJudgment(questionLabel->text(), judgmentEdit->toPlainText());
    dirty = true;
    saveDelayTimer.start();
    if (!saveLimitTimer.isActive()) {
        saveLimitTimer.start();
    }
}

bool HistoryDetail::setHistory(const QJsonObject& next)
{
    // A call made from within a running write changes nothing and still reports success.
    if (saving) {
        return true;
    }
    const QString id = next.value(QStringLiteral("historyId")).toString();
    const bool same = id == entry.value(QStringLiteral("historyId")).toString();
    // Only a change of entry forces the save. The text must go out while entry still holds the old
    // id, since saveJudgment() takes the id from there.
    if (!same && !saveJudgment(true)) {
        return false;
    }
    entry = next;
    // Texts stored beyond the rules are shown by their start: a wrapped label and an editor lay
    // out all they hold.
    const QString judgment = editableText(next.value(QStringLiteral("judgment")).toString(), longTextLimit).text;
    // Pending edits can remain here only when the same entry is shown again, and they win over the
    // stored text. Equal text is not set again, which leaves the editor's cursor and undo history
    // alone.
    if (!dirty && (!same || judgmentEdit->toPlainText() != judgment)) {
        // Without the blocker, loading would run judgmentChanged() and mark the stored text as an
        // unsaved edit. The plate therefore gets its texts by the explicit call below.
        const QSignalBlocker blocker(judgmentEdit);
        setEditorText(judgmentEdit, judgment);
    }
    const QString question = shownText(next.value(QStringLiteral("question")).toString(), rowTextUnits);
    questionBox->setText(question);
    questionLabel->setAccessibleName(QStringLiteral("所问何事，") + question);
    questionLabel->setVisible(!question.isEmpty());
    questionBox->setVisible(!question.isEmpty());
    if (!next.isEmpty()) {
        plate->setRecord(next);
    }
    plate->setQuestionJudgment(questionLabel->text(), judgmentEdit->toPlainText());
    return true;
}

bool HistoryDetail::saveJudgment(bool showError)
{
    if (!dirty || saving) {
        return true;
    }
    // Both timers stop before the attempt. After a failure no timer retries: dirty stays set, and
    // the next edit, focus loss, deactivation or change of entry leads to another try.
    saveDelayTimer.stop();
    saveLimitTimer.stop();
    // Held until the function returns, so it covers the store call and the message box. A
    // historyChanged signal or a focus loss in that time finds saving set and returns at once.
    FlagRestore guard(saving);
    const QString text = judgmentEdit->toPlainText();
    try {
        store->updateHistoryText(entry.value(QStringLiteral("historyId")).toString(),
                QJsonObject{{QStringLiteral("judgment"), text}});
    } catch (const std::exception& error) {
        saveStateLabel->setText(QStringLiteral("断语保存失败，内容仍保留在编辑框中"));
        saveStateLabel->show();
        // Only saves that the user waits for open a box; timer and focus saves leave just the
        // label, so typing is not interrupted.
        if (showError) {
            QMessageBox::warning(this, QStringLiteral("断语保存失败"), userMessageOf(error, QStringLiteral("断语保存失败")));
        }
        return false;
    }
    // reloadHistory() is turned away during the write, so the written text is copied into entry
    // here to keep shownEntry() current.
    entry.insert(QStringLiteral("judgment"), text);
    dirty = false;
    saveStateLabel->clear();
    saveStateLabel->hide();
    return true;
}

// Looks up the shown id in the fresh history and passes the match through setHistory(), which
// keeps pending edits. If the id is no longer there, the detail stays as it is.
void HistoryDetail::reloadHistory()
{
    const QString id = entry.value(QStringLiteral("historyId")).toString();
    if (saving || id.isEmpty()) {
        return;
    }
    for (const QJsonValue& value : store->history()) {
        const QJsonObject candidate = value.toObject();
        if (candidate.value(QStringLiteral("historyId")).toString() == id) {
            // An entry damaged meanwhile keeps what was shown rather than a chart it cannot read.
            if (!isUnreadableRow(candidate)) {
                setHistory(candidate);
            }
            return;
        }
    }
}

void HistoryDetail::editJudgment()
{
    // Pending text is written first, so that dirty is false when the dialog's text comes back
    // through a reload; setHistory() would otherwise keep the old editor text.
    if (!saveJudgment(true)) {
        return;
    }
    // The callback works with a copy of the id, so its text goes to the entry the dialog was
    // opened for, even if entry changes.
    const QString id = entry.value(QStringLiteral("historyId")).toString();
    editJudgmentText(this, judgmentEdit->toPlainText(), [this, id](const QString& text) {
        store->updateHistoryText(id, QJsonObject{{QStringLiteral("judgment"), text}});
    });
    textTabs->tabBar()->setFocus(Qt::OtherFocusReason);
}

bool HistoryDetail::eventFilter(QObject* watched, QEvent* event)
{
    // The save is silent and the event travels on, because the editor still has to process its own
    // loss of focus.
    if (watched == judgmentEdit && event->type() == QEvent::FocusOut) {
        saveJudgment(false);
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    QTabBar* tabBar = textTabs->tabBar();
    if (watched == judgmentEdit) {
        if (isBack(key)) {
            tabBar->setFocus(Qt::BacktabFocusReason);
            return true;
        }
        if (key->key() == Qt::Key_Tab && modifiers == Qt::NoModifier) {
            // exitWidget is a QPointer and becomes null when its widget is deleted. Without a
            // visible exit, Tab wraps round to the question, or to the chart if there is none.
            if (exitWidget && exitWidget->isVisible()) {
                exitWidget->setFocus(Qt::TabFocusReason);
            } else if (questionLabel->isVisible()) {
                questionLabel->setFocus(Qt::TabFocusReason);
            } else {
                plate->setFocus(Qt::TabFocusReason);
            }
            return true;
        }
    } else if (watched == tabBar) {
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
            // A held Enter key is consumed but does not open the editor again for each repeat.
            if (!key->isAutoRepeat()) {
                editJudgment();
            }
            return true;
        }
        if (isBack(key)) {
            plate->setFocus(Qt::BacktabFocusReason);
            return true;
        }
        if (key->key() == Qt::Key_Tab && modifiers == Qt::NoModifier) {
            judgmentEdit->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
