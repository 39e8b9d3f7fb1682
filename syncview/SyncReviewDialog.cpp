/*
 * Shows the open sync differences in a list and lets the user settle one or several with the local
 * or the cloud content. ReviewDialogState ties the widgets to the runtime: reload fetches the
 * reviews and rebuilds the list, update derives texts and button states from the current row and
 * the selection, and confirm passes the chosen side to the runtime and then starts a sync run. The
 * shown array and the list rows must stay parallel, since rows are turned into reviews by index.
 * The list and button classes add the keyboard handling.
 */
#include "syncview/SyncReviewDialog.h"

#include "chartview/ActionGuard.h"
#include "shell/ShellHelpers.h"
#include "chartview/EditorText.h"
#include "chartview/ReadingText.h"
#include "chartview/WindowSizing.h"
#include "platform/Announcement.h"
#include "sync/control/ReviewTexts.h"
#include "sync/control/SyncRuntime.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QSet>
#include <QVBoxLayout>

#include <memory>

namespace {

// Only an explicit false blocks the local side; a missing or non-boolean value leaves it on offer.
bool localChoiceUnavailable(const QJsonObject& review)
{
    const QJsonValue available =
            review.value(QStringLiteral("response")).toObject().value(QStringLiteral("localChoiceAvailable"));
    return available.isBool() && !available.toBool();
}

// The cloud's side is one this device cannot store (a text over its limit another client wrote).
bool cloudChoiceUnavailable(const QJsonObject& review)
{
    // The presence of a string is what counts, not its content, so an empty one blocks the cloud
    // side too.
    return review.value(QStringLiteral("response")).toObject().value(QStringLiteral("unstorable")).isString();
}

// A missing value counts as not deleted. The answer only picks the explanation in update; it does
// not enable or disable a choice.
bool cloudDeleted(const QJsonObject& review)
{
    const QJsonValue deleted = review.value(QStringLiteral("response")).toObject().value(QStringLiteral("deleted"));
    return deleted.isBool() && deleted.toBool();
}

// Gives an empty string if there is no id. The id finds a row again after a rebuild and is the key
// of the choices passed to resolve.
QString reviewId(const QJsonObject& review)
{
    return review.value(QStringLiteral("id")).toString();
}

// Everything one open dialog shares between its handlers.
struct ReviewDialogState {
    ReviewDialogState(Store& store, session::SyncTransport& service, synccontrol::SyncRuntime& runtime)
        : store(store), service(service), runtime(runtime), sessionCounter(service.requestGeneration())
    {
    }

    Store& store;
    session::SyncTransport& service;
    synccontrol::SyncRuntime& runtime;
    quint64 sessionCounter = 0;
    // Row i of the list shows element i of this array. Both are replaced together in reload.
    QJsonArray shown;
    QDialog* dialog = nullptr;
    QLabel* summary = nullptr;
    SyncReviewList* list = nullptr;
    ReadingText* content = nullptr;
    QLabel* scope = nullptr;
    SyncReviewButton* local = nullptr;
    SyncReviewButton* remote = nullptr;
    QPushButton* later = nullptr;

    // The reviews an action applies to: the selected rows or, with none selected, the current row.
    // With rows 1 and 3 selected and row 2 current, the result is 1 and 3; with no selection it is
    // row 2; for an empty list it is empty.
    QJsonArray selectedReviews() const
    {
        QJsonArray targets;
        const QList<QListWidgetItem*> selected = list->selectedItems();
        if (!selected.isEmpty()) {
            // Walking the rows yields list order, which selectedItems does not promise, and gives
            // the index needed for shown.
            for (int row = 0; row < list->count(); ++row) {
                if (list->item(row)->isSelected()) {
                    targets.append(shown.at(row));
                }
            }
        } else if (list->currentRow() >= 0 && list->currentRow() < shown.size()) {
            targets.append(shown.at(list->currentRow()));
        }
        return targets;
    }

    // Derives everything outside the list from the list and the runtime, without changing rows or
    // selection, so it can run on each signal.
    void update()
    {
        const int row = list->currentRow();
        const QJsonObject current = row >= 0 && row < shown.size() ? shown.at(row).toObject() : QJsonObject{};
        const int selected = static_cast<int>(list->selectedItems().size());
        summary->setText(shown.isEmpty() ? QStringLiteral("暂无需要处理的同步差异。")
                                         : QStringLiteral("有 %1 项同步差异，请核对后选择。").arg(shown.size()));
        later->setText(shown.isEmpty() ? QStringLiteral("关闭") : QStringLiteral("稍后处理"));
        scope->setText(selected > 0 ? QStringLiteral("已选择 %1 项").arg(selected) : QString());
        scope->setVisible(selected > 0);

        const QJsonArray targets = selectedReviews();
        // One blocked target disables that side for the whole set: of three targets, one without a
        // local choice turns the local button off for all three, while the cloud button stays
        // usable. An empty set disables both.
        bool localAllowed = !targets.isEmpty();
        bool remoteAllowed = !targets.isEmpty();
        for (const QJsonValue& target : targets) {
            localAllowed = localAllowed && !localChoiceUnavailable(target.toObject());
            remoteAllowed = remoteAllowed && !cloudChoiceUnavailable(target.toObject());
        }
        const bool busy = runtime.busy();
        local->setEnabled(localAllowed && !busy);
        remote->setEnabled(remoteAllowed && !busy);

        QString hintText;
        if (!shown.isEmpty()) {
            if (selected > 0) {
                hintText = QStringLiteral("以下操作应用于已选的 %1 项差异。").arg(targets.size());
            } else if (!targets.isEmpty()) {
                hintText = QStringLiteral("以下操作仅处理当前这一项差异。");
            }
            if (!targets.isEmpty() && !localAllowed) {
                hintText += QStringLiteral("所选事项中有无法采用本机内容的差异，请调整选择或采用云端内容。");
            }
            if (!targets.isEmpty() && !remoteAllowed) {
                hintText += QStringLiteral("所选事项中有无法存入本机的云端内容，请调整选择或采用本机内容。");
            }
        }
        // The tooltip appears just on the side that is blocked, to say why, while both buttons
        // carry the full hint as accessible description.
        local->setToolTip(!targets.isEmpty() && !localAllowed ? hintText : QString());
        remote->setToolTip(!targets.isEmpty() && !remoteAllowed ? hintText : QString());
        local->setAccessibleDescription(hintText);
        remote->setAccessibleDescription(hintText);

        QString text;
        // An empty object stands for no current row, for instance after the last review was
        // settled.
        if (current.isEmpty()) {
            text = QStringLiteral("暂无需要处理的同步差异。");
        } else {
            text = synccontrol::reviewTitle(current) + QLatin1Char('\n') + synccontrol::reviewScopeText(current, store)
                    + QLatin1Char('\n') + synccontrol::reviewDetailText(current, store);
            // The local side can be blocked for two reasons, and the text follows the deleted
            // flag: the cloud record is gone, or else the local target group is no longer
            // available.
            if (localChoiceUnavailable(current)) {
                text += QLatin1Char('\n')
                        + (cloudDeleted(current)
                                        ? QStringLiteral("云端记录已删除。本机修改仍保留，可先导出备份后再采用云端。")
                                        : QStringLiteral("本机目标卦例组已不可用，请采用云端内容或重新分组。"));
            }
            if (cloudChoiceUnavailable(current)) {
                text += QLatin1Char('\n')
                        + QStringLiteral("云端内容无法存入本机。可采用本机内容，或暂不处理，待在保存它的设备上修改后再同步。");
            }
        }
        // Setting equal text again would throw away the reading position each time the runtime
        // signals a change.
        if (content->toPlainText() != text) {
            setEditorText(content, text);
        }
    }

    // Fetches the open reviews and rebuilds the list only if they differ from those shown, so that
    // a mere progress signal does not disturb the user's place in it.
    void reload()
    {
        const QJsonArray fresh = openReviews(runtime);
        if (fresh != shown) {
            // Selection and current row are remembered by id, because row numbers shift when
            // reviews come or go.
            const QString currentId =
                    list->currentItem() != nullptr ? list->currentItem()->data(Qt::UserRole).toString() : QString();
            QSet<QString> selectedIds;
            for (const QListWidgetItem* item : list->selectedItems()) {
                selectedIds.insert(item->data(Qt::UserRole).toString());
            }
            // While the rows are being rebuilt, shown and the list disagree. Blocking the list's
            // signals keeps update and announceSelection from running on that half-built state and
            // from announcing a selection the user did not make.
            const QSignalBlocker blocker(list);
            shown = fresh;
            list->clear();
            // If the former current review is gone, the first row becomes current: with A, B, C
            // and B current, a new list of A, C puts the current row on A.
            int currentIndex = 0;
            for (int i = 0; i < shown.size(); ++i) {
                const QJsonObject review = shown.at(i).toObject();
                auto* item = new QListWidgetItem(synccontrol::reviewTitle(review) + QStringLiteral(" · ")
                                + synccontrol::reviewScopeText(review, store),
                        list);
                item->setData(Qt::UserRole, reviewId(review));
                if (selectedIds.contains(reviewId(review))) {
                    item->setSelected(true);
                }
                if (!currentId.isEmpty() && reviewId(review) == currentId) {
                    currentIndex = i;
                }
            }
            if (list->count() > 0) {
                // NoUpdate moves the current row without selecting it; a plain setCurrentRow would
                // alter the selection just restored.
                list->setCurrentRow(currentIndex, QItemSelectionModel::NoUpdate);
            }
        }
        // Needed even if the list stayed the same, since the runtime's busy state may have changed
        // and the buttons depend on it.
        update();
    }

    // The display is updated for each selection change; the spoken count is given only if the list
    // allows it at that moment.
    void announceSelection()
    {
        update();
        if (list->announces()) {
            const auto selected = list->selectedItems().size();
            platform::announce(list, selected > 0 ? QStringLiteral("已选中 %1 项").arg(selected)
                                                  : QStringLiteral("已取消选择"));
        }
    }

    // Applies one side to all targets together. Cancelling or a failure before resolve leaves the
    // reviews as they are.
    void confirm(bool takeLocal)
    {
        // Taken before the message box opens. Its event loop may deliver runtime signals that
        // rebuild the list, so the selection must not be read again afterwards.
        const QJsonArray targets = selectedReviews();
        if (targets.isEmpty() || runtime.busy()) {
            return;
        }
        QMessageBox box(QMessageBox::Question, QStringLiteral("确认处理同步差异"),
                QStringLiteral("将对 %1 项同步差异%2。未选择的差异会继续保留。")
                        .arg(targets.size())
                        .arg(takeLocal ? QStringLiteral("采用本机内容") : QStringLiteral("采用云端内容")),
                QMessageBox::NoButton, dialog, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        box.setObjectName(QStringLiteral("syncReviewConfirm"));
        QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        QPushButton* accept = box.addButton(QStringLiteral("确认"), QMessageBox::AcceptRole);
        box.setDefaultButton(cancel);
        box.exec();
        // Escape or closing the box also ends up here, as does Enter on the default button, which
        // is cancel.
        if (box.clickedButton() != accept) {
            return;
        }
        try {
            const QJsonArray current = runtime.reviews();
            QMap<QString, bool> choices;
            for (const QJsonValue& target : targets) {
                // Compares the whole review, not just its id: if any field changed while the box
                // was open, the user confirmed something else. The throw comes before resolve, so
                // a single changed target keeps the entire set from being applied.
                if (!current.contains(target)) {
                    throw std::runtime_error("差异已有变化，请重新核对后确认。");
                }
                choices.insert(reviewId(target.toObject()), takeLocal);
            }
            runtime.resolve(choices);
            // Cleared before reload, which would otherwise carry the old selection over to rows
            // that are still there.
            list->clearSelection();
            reload();
            // With the list empty both choice buttons are disabled, so focus goes to the close
            // button instead of being lost.
            if (list->count() > 0) {
                list->setFocus(Qt::OtherFocusReason);
            } else {
                later->setFocus(Qt::OtherFocusReason);
            }
            // Comes after resolve has returned, so the run starts with the choices already handed
            // to the runtime.
            runtime.syncNow({});
        } catch (const std::exception& error) {
            QMessageBox::warning(dialog, QStringLiteral("提示"), userMessageOf(error, QStringLiteral("同步差异处理失败")));
            reload();
        }
    }
};

} // namespace

// The two actions form the context menu through ActionsContextMenu and give mouse users what
// Ctrl+A and Escape do in keyPressEvent.
SyncReviewList::SyncReviewList(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAccessibleDescription(QStringLiteral(
            "上下键单选，Ctrl加上下键保留选择浏览，Shift加上下键连续选择，空格选择或取消，Ctrl+A全选，Esc取消选择。"));
    setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* all = new QAction(QStringLiteral("全选"), this);
    auto* none = new QAction(QStringLiteral("取消选择"), this);
    connect(all, &QAction::triggered, this, &QListWidget::selectAll);
    connect(none, &QAction::triggered, this, &QListWidget::clearSelection);
    addAction(all);
    addAction(none);
}

// Every branch runs through to the last line, which restores the announce flag; an early return
// would leave this key's setting in force for later mouse selections.
void SyncReviewList::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = shell::keyModifiers(event);
    const bool saved = announce;
    const int key = event->key();
    const bool vertical = key == Qt::Key_Home || key == Qt::Key_End || key == Qt::Key_Up || key == Qt::Key_Down
            || key == Qt::Key_PageUp || key == Qt::Key_PageDown;
    // Plain navigation moves the selection along with the current row, so announcing it would add
    // a message to each step. Down gives false; Shift+Down, Space and Ctrl+A give true.
    announce = !(vertical && !modifiers.testFlag(Qt::ShiftModifier));
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        // Escape is used up here only while something is selected. Otherwise it goes on to the
        // base class.
        event->accept();
    } else if (key == Qt::Key_Escape && !selectedItems().isEmpty()) {
        clearSelection();
        // Toggles the current item and leaves the other selected rows alone. Space with other
        // modifiers is left to the base class.
        event->accept();
    } else if (key == Qt::Key_Space && (modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier)) {
        QListWidgetItem* item = currentItem();
        if (item != nullptr && (item->flags() & Qt::ItemIsSelectable)) {
            item->setSelected(!item->isSelected());
        }
        event->accept();
    } else {
        QListWidget::keyPressEvent(event);
    }
    announce = saved;
}

// Arrows move the focus between the two choices without pressing either. Enter has to click
// explicitly, because these buttons have autoDefault off and QPushButton then does not react to
// it.
void SyncReviewButton::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (partner && partner->isEnabled()) {
            partner->setFocus(Qt::TabFocusReason);
        }
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        click();
        event->accept();
        return;
    default:
        QPushButton::keyPressEvent(event);
    }
}

// Leaves out reviews whose resolutionId is a string; one that is missing or null counts as open.
// The sync window takes its count from here too, so both windows agree.
QJsonArray openReviews(synccontrol::SyncRuntime& runtime)
{
    QJsonArray open;
    const QJsonArray all = runtime.reviews();
    for (const QJsonValue& review : all) {
        if (!review.toObject().value(QStringLiteral("resolutionId")).isString()) {
            open.append(review);
        }
    }
    return open;
}

// Runs modally with the dialog on the stack; store, service and runtime are held by reference and
// must last until it returns.
void showSyncReviewDialog(QWidget* parent, Store& store, session::SyncTransport& service,
        synccontrol::SyncRuntime& runtime)
{
    QDialog dialog(parent);
    auto state = std::make_shared<ReviewDialogState>(store, service, runtime);
    state->dialog = &dialog;
    dialog.setObjectName(QStringLiteral("syncReviewDialog"));
    dialog.setWindowTitle(QStringLiteral("同步差异"));
    auto* outer = new QVBoxLayout(&dialog);

    state->summary = new QLabel(&dialog);
    state->summary->setObjectName(QStringLiteral("syncReviewSummary"));
    state->summary->setWordWrap(true);
    outer->addWidget(state->summary);

    auto* row = new QHBoxLayout;
    state->list = new SyncReviewList(&dialog);
    state->list->setObjectName(QStringLiteral("syncReviewList"));
    state->list->setAccessibleName(QStringLiteral("同步差异"));
    state->list->setMinimumWidth(200);
    row->addWidget(state->list, 1);

    auto* right = new QVBoxLayout;
    state->content = new ReadingText(&dialog);
    state->content->setObjectName(QStringLiteral("syncReviewContent"));
    state->content->setProperty("syqPlainReading", true);
    state->content->setProperty("syqSuppressReadingRole", true);
    state->content->setAccessibleName(QStringLiteral("差异内容"));
    // Tab moves on to the next control instead of being typed into the text, so the keyboard can
    // leave the reading field.
    state->content->setTabChangesFocus(true);
    setEditorText(state->content, QString());
    right->addWidget(state->content, 1);
    state->scope = new QLabel(&dialog);
    state->scope->setObjectName(QStringLiteral("syncReviewScope"));
    state->scope->setWordWrap(true);
    right->addWidget(state->scope);
    auto* choices = new QHBoxLayout;
    state->local = new SyncReviewButton(QStringLiteral("采用本机内容"), &dialog);
    state->local->setObjectName(QStringLiteral("syncReviewLocal"));
    state->local->setAutoDefault(false);
    state->remote = new SyncReviewButton(QStringLiteral("采用云端内容"), &dialog);
    state->remote->setObjectName(QStringLiteral("syncReviewRemote"));
    state->remote->setAutoDefault(false);
    // Linked once both buttons exist, so that each can pass the focus to the other.
    state->local->partner = state->remote;
    state->remote->partner = state->local;
    choices->addWidget(state->local);
    choices->addWidget(state->remote);
    choices->addStretch();
    right->addLayout(choices);
    row->addLayout(right, 2);
    outer->addLayout(row, 1);

    auto* buttons = new QDialogButtonBox(&dialog);
    // This label is a starting value: update changes it to a plain close label when no differences
    // are left.
    state->later = buttons->addButton(QStringLiteral("稍后处理"), QDialogButtonBox::RejectRole);
    outer->addWidget(buttons);

    // Moving the current row without selecting, as Ctrl+arrow does, changes no selection, so both
    // signals are needed to keep the content and the buttons right.
    QObject::connect(state->list, &QListWidget::currentRowChanged, &dialog, [state] { state->update(); });
    QObject::connect(state->list, &QListWidget::itemSelectionChanged, &dialog, [state] { state->announceSelection(); });
    QObject::connect(state->local, &QPushButton::clicked, &dialog, [state] { state->confirm(true); });
    QObject::connect(state->remote, &QPushButton::clicked, &dialog, [state] { state->confirm(false); });
    QObject::connect(state->later, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(&runtime, &synccontrol::SyncRuntime::changed, &dialog, [state] { state->reload(); });
    QObject::connect(&service, &session::SyncTransport::changed, &dialog, [state] {
        // Closes the dialog when the session differs from the one it was opened with; other
        // account changes leave it open.
        if (state->service.requestGeneration() != state->sessionCounter) {
            state->dialog->reject();
        }
    });

    // Fills the list for the first time. The widgets must all exist by now, as update writes to
    // them unchecked.
    state->reload();
    resizeWindowToScreen(&dialog, QSize(790, 480));
    state->list->setFocus(Qt::OtherFocusReason);
    dialog.exec();
}
