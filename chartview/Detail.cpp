#include "chartview/Detail.h"

#include "chartview/AccessibleTabBar.h"
#include "chartview/ActionGuard.h"
#include "chartview/BoundedText.h"
#include "chartview/EditorText.h"
#include "chartview/FocusEntryReport.h"
#include "chartview/NotesPanel.h"
#include "chartview/Plate.h"
#include "chartview/PlateRows.h"
#include "chartview/TabChain.h"
#include "chartview/TextEditDialog.h"
#include "chartview/WindowFurniture.h"
#include "chartview/VerificationStatus.h"
#include "store/Store.h"
#include "store/TextRules.h"

#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

const char* const widthProperty = "recordEditorWidth";

QString statusOf(const QJsonObject& record)
{
    const QJsonValue status = record.value(QLatin1String("verificationStatus"));
    return status.isUndefined() || status.isNull() ? QStringLiteral("unknown") : status.toString();
}

} // namespace

Detail::Detail(Store& store, const QString& recordId, QWidget* parent)
    : QWidget(parent)
    , store(store)
    , recordId(recordId)
{
    setFocusPolicy(Qt::StrongFocus);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 9, 6, 9);

    columns = createColumnSplitter();
    columns->setParent(this);
    columns->setObjectName(QStringLiteral("detailColumns"));
    columns->setChildrenCollapsible(false);
    outer->addWidget(columns, 1);

    QWidget* dateLine = nullptr;
    QWidget* plateColumn = buildPlateColumn(dateLine);
    buildTextTabs();
    columns->addWidget(plateColumn);
    columns->addWidget(tabs);
    columns->setStretchFactor(0, 3);
    columns->setStretchFactor(1, 2);
    columns->setSizes({480, 320});
    outer->addLayout(buildVerificationBar());

    addShortcuts();
    connectEdits();
    tabs->tabBar()->installEventFilter(this);

    if (store.hasPendingEdits()) {
        setSaveState(false, QStringLiteral("正在保存\u2026"));
    } else {
        setSaveState(true, QStringLiteral("已保存"));
    }
    // After the save state: a text shown only by its start says so in its place.
    refresh(false);

    // Tab follows the reading order and Shift+Tab retraces it: the left
    // column top to bottom (the date line, the question, the plate, the
    // verification mark under them), then the texts on the right (the tab
    // bar, the judgment or the notes). The view hands the focus to its
    // first stop, where Tab coming from outside the view arrives.
    setTabChain({dateLine, question, plate, verification, tabs->tabBar(), judgment, notes});
    setFocusProxy(dateLine);
}

// The date line and the question over the plate, which scrolls.
QWidget* Detail::buildPlateColumn(QWidget*& dateLine)
{
    auto* plateColumn = new QWidget;
    plateColumn->setObjectName(QStringLiteral("plateColumn"));
    auto* plateLayout = new QVBoxLayout(plateColumn);
    plateLayout->setContentsMargins(0, 0, 0, 0);
    plate = new Plate;
    question = new QTextEdit;
    question->setObjectName(QStringLiteral("recordQuestion"));
    question->setAcceptRichText(false);
    question->setPlaceholderText(QStringLiteral("所问何事"));
    question->setAccessibleName(QStringLiteral("所问何事"));
    question->setTabChangesFocus(true);
    question->setMaximumHeight(80);
    auto* form = new QFormLayout;
    dateLine = plate->takeTimeLabel(Plate::DateLineStop::OwnStop);
    form->addRow(dateLine);
    form->addRow(question);
    plateLayout->addLayout(form);
    plateArea = new QScrollArea;
    keepVerticalScrollBar(plateArea);
    plateArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plateArea->setWidgetResizable(true);
    plateArea->setFocusPolicy(Qt::NoFocus);
    plateArea->setFrameShape(QFrame::NoFrame);
    plateArea->setMinimumWidth(220);
    plateArea->setWidget(plate);
    plate->layout()->setContentsMargins(4, 12, 8, 12);
    plateLayout->addWidget(plateArea, 1);
    return plateColumn;
}

// The judgment and the notes, a tab each.
void Detail::buildTextTabs()
{
    tabs = new QTabWidget;
    tabs->setAccessibleName(QStringLiteral("卦例文字"));
    // The tab bar is the stop. The widget around it, which Qt lets hand the
    // focus on to the bar, would stand after the judgment in the chain and
    // send Tab back to the bar for ever: it takes no focus at all (the proxy
    // goes first, as a focus policy set on a widget reaches its proxy too).
    tabs->setFocusProxy(nullptr);
    tabs->setFocusPolicy(Qt::NoFocus);
    tabs->setMinimumWidth(220);
    tabs->tabBar()->setObjectName(QStringLiteral("recordTextTabs"));
    AccessibleTabBar::follow(tabs->tabBar());
    judgment = new QTextEdit;
    judgment->setObjectName(QStringLiteral("recordJudgment"));
    judgment->setAcceptRichText(false);
    judgment->setAccessibleName(QStringLiteral("断语"));
    judgment->setTabChangesFocus(true);
    setEditorText(judgment, QString());
    notes = new NotesPanel(store, recordId);
    tabs->addTab(judgment, QStringLiteral("断语"));
    tabs->addTab(notes, QStringLiteral("批注"));
}

// The verification mark and the save state under the columns.
QHBoxLayout* Detail::buildVerificationBar()
{
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 8, 0, 0);
    verification = new QToolButton;
    verification->setObjectName(QStringLiteral("recordVerification"));
    verification->setFixedSize(48, 48);
    verification->setIconSize(QSize(40, 40));
    verification->setAutoRaise(true);
    saveState = new QLabel;
    saveState->setObjectName(QStringLiteral("recordSaveState"));
    saveState->setWordWrap(true);
    saveState->setForegroundRole(QPalette::PlaceholderText);
    bar->addWidget(verification, 0, Qt::AlignLeft);
    bar->addWidget(saveState, 1);
    bar->addStretch();
    return bar;
}

// F4, F5 and F6 (or Alt+Q, Alt+J and Alt+B) go to the question, the judgment and the notes.
void Detail::addShortcuts()
{
    const struct {
        QKeySequence first;
        QKeySequence second;
        std::function<void()> run;
    } shortcuts[] = {
        {Qt::Key_F4, Qt::ALT | Qt::Key_Q, [this] { question->setFocus(Qt::ShortcutFocusReason); }},
        // A page switched under the focused text hands the keyboard on as it hides it: a reader
        // hears only where it ends.
        {Qt::Key_F5, Qt::ALT | Qt::Key_J,
                [this] {
                    reportFocusAfter([this] {
                        tabs->setCurrentIndex(0);
                        judgment->setFocus(Qt::ShortcutFocusReason);
                    });
                }},
        {Qt::Key_F6, Qt::ALT | Qt::Key_B,
                [this] {
                    reportFocusAfter([this] {
                        tabs->setCurrentIndex(1);
                        notes->setFocus(Qt::ShortcutFocusReason);
                    });
                }},
    };
    for (const auto& entry : shortcuts) {
        auto* shortcut = new QShortcut(this);
        shortcut->setKeys({entry.first, entry.second});
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, entry.run);
    }
}

// Edits are saved as they are typed; the view follows the store and keeps the editor's width.
void Detail::connectEdits()
{
    connect(question, &QTextEdit::textChanged, this,
            [this] { saveField(QStringLiteral("question"), question->toPlainText()); });
    connect(judgment, &QTextEdit::textChanged, this,
            [this] { saveField(QStringLiteral("judgment"), judgment->toPlainText()); });
    connect(&store, &Store::changed, this, [this](const QString& id) {
        if (id.isEmpty() || id == this->recordId) {
            // A case that can no longer be read is reported and no longer edited here.
            if (!guardAction(this, QStringLiteral("刷新失败"), [this] { refresh(false); })) {
                setEnabled(false);
            }
        }
    });
    connect(&store, &Store::saveStateChanged, this, &Detail::setSaveState);
    connect(tabs, &QTabWidget::currentChanged, this, &Detail::tabChanged);
    connect(tabs->tabBar(), &QTabBar::tabBarDoubleClicked, this, [this](int index) {
        if (index == 0) {
            editJudgment();
        }
    });
    connect(verification, &QToolButton::clicked, this, &Detail::toggleVerification);
    connect(columns, &QSplitter::splitterMoved, this, [this] {
        const QList<int> sizes = columns->sizes();
        editorWidth = sizes.size() < 2 ? 0 : sizes[1];
        window()->setProperty(widthProperty, editorWidth);
    });
}

void Detail::focusQuestion()
{
    question->setFocus(Qt::OtherFocusReason);
}

void Detail::tabChanged(int index)
{
    if (index != 1 || store.flushEdits()) {
        return;
    }
    tabs->setCurrentIndex(0);
    judgment->setFocus(Qt::OtherFocusReason);
}

void Detail::refresh(bool force)
{
    const QJsonObject record = store.shownRecord(recordId);
    if (record.isEmpty()) {
        setEnabled(false);
        return;
    }
    QString cutNotice;
    judgmentBeyondView.clear();
    for (const auto& [field, editor] : {std::pair{QStringLiteral("question"), question},
                 std::pair{QStringLiteral("judgment"), judgment}}) {
        // A text stored beyond the rules is edited through its accepted start: laying out
        // megabytes would stop the window.
        const QString whole = record.value(field).toString();
        const EditableText offered = editableText(whole, editor == question ? questionLimit : longTextLimit);
        const QString& stored = offered.text;
        if (offered.cut) {
            cutNotice = cutTextNotice(editor == question ? QStringLiteral("所问何事") : QStringLiteral("断语"));
            if (editor == judgment) {
                judgmentBeyondView = whole;
            }
        }
        const QString current = editor->toPlainText();
        if (!force && (current == stored || trimmedText(QString(current).replace(QStringLiteral("\r\n"),
                                                    QStringLiteral("\n"))) == stored)) {
            continue;
        }
        const QSignalBlocker blocker(editor);
        const int position = force ? 0 : editor->textCursor().position();
        if (editor == judgment) {
            setEditorText(editor, stored);
        } else {
            editor->setPlainText(stored);
        }
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(std::min(position, static_cast<int>(editor->document()->characterCount()) - 1));
        editor->setTextCursor(cursor);
    }
    if (!cutNotice.isEmpty()) {
        setSaveState(false, cutNotice);
    }
    plate->setRecord(record);
    verificationStatus = statusOf(record);
    updateVerification();
}

void Detail::saveField(const QString& field, const QString& text)
{
    try {
        // The store tells of the change, and refresh() hands the case as it now reads to the plate.
        store.setRecordField(recordId, field, text);
    } catch (const std::exception& error) {
        setSaveState(false, userMessageOf(error, QStringLiteral("保存失败")));
    }
}

void Detail::setSaveState(bool saved, const QString& message)
{
    saveState->setText(saved ? QString() : message);
    saveState->setVisible(!saved);
    saveState->setForegroundRole(saved ? QPalette::WindowText : QPalette::PlaceholderText);
    saveState->setProperty("saveComplete", saved);
    saveState->style()->unpolish(saveState);
    saveState->style()->polish(saveState);
}

void Detail::updateVerification()
{
    const QString status = verificationStatus.isEmpty() ? QStringLiteral("unknown") : verificationStatus;
    verification->setIcon(verificationStatusIcon(status, palette()));
    const QString name = QStringLiteral("应验状态：") + verificationStatusText(status);
    verification->setAccessibleName(name);
    verification->setToolTip(
            name + QStringLiteral("，点击切换为") + verificationStatusText(nextVerificationStatus(status)));
}

void Detail::toggleVerification()
{
    try {
        store.setRecordField(recordId, QStringLiteral("verificationStatus"), nextVerificationStatus(verificationStatus));
    } catch (const std::exception& error) {
        QMessageBox::warning(this, QStringLiteral("应验状态保存失败"), userMessageOf(error, QStringLiteral("应验状态保存失败")));
    }
}

void Detail::showRecord(const QString& id)
{
    if (id == recordId) {
        return;
    }
    recordId = id;
    setEnabled(true);
    {
        const QSignalBlocker blocker(tabs);
        tabs->setCurrentIndex(0);
    }
    notes->setRecord(id);
    plate->lineRows()->setCurrentRow(0);
    refresh(true);
    for (QScrollArea* area : findChildren<QScrollArea*>()) {
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->minimum());
        area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->minimum());
    }
}

void Detail::editJudgment()
{
    // The stored text is what a save compares with, also when the editor holds only its start.
    const QString expected = judgmentBeyondView.isNull() ? judgment->toPlainText() : judgmentBeyondView;
    const QString id = recordId;
    editJudgmentText(this, expected,
            [this, id, expected](const QString& text) { store.saveJudgment(id, text, expected); });
    tabs->tabBar()->setFocus(Qt::OtherFocusReason);
}

void Detail::scheduleEditorWidth()
{
    if (editorWidthPending) {
        return;
    }
    editorWidthPending = true;
    QTimer::singleShot(0, this, [this] {
        editorWidthPending = false;
        applyEditorWidth();
    });
}

void Detail::applyEditorWidth()
{
    if (!isVisible() || window()->isMinimized()) {
        return;
    }
    if (editorWidth == 0) {
        const int remembered = window()->property(widthProperty).toInt();
        editorWidth = remembered > 0 ? remembered : 360;
        window()->setProperty(widthProperty, editorWidth);
        columns->setStretchFactor(0, 1);
        columns->setStretchFactor(1, 0);
    }
    columns->setSizes({std::max(0, columns->width() - editorWidth - columns->handleWidth()), editorWidth});
}

bool Detail::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == filteredWindow && event->type() == QEvent::WindowStateChange) {
        scheduleEditorWidth();
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (watched != tabs->tabBar()) {
        return QWidget::eventFilter(watched, event);
    }
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier
            && tabs->currentIndex() == 0) {
        if (!key->isAutoRepeat()) {
            editJudgment();
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void Detail::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (filteredWindow != window()) {
        if (filteredWindow != nullptr) {
            filteredWindow->removeEventFilter(this);
        }
        filteredWindow = window();
        filteredWindow->installEventFilter(this);
    }
    scheduleEditorWidth();
}

void Detail::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        updateVerification();
    }
}
