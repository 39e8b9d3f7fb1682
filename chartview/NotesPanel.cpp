/*
 * Shows the notes of one record in a list and lets the user add, edit, delete and reorder them.
 * Each row carries its whole note as JSON, and editing and deleting act on the selected row's
 * copy. The rows are never patched in place: reload() rebuilds them from the store after a saved
 * edit, a change of order or record, or a Store::changed signal, carrying selection and keyboard
 * position over by note id. The store is held by reference and must outlive the panel.
 */
#include "chartview/NotesPanel.h"

#include "chartview/ActionGuard.h"
#include "chartview/NoteDelegate.h"
#include "chartview/PickerCombos.h"
#include "chartview/TextEditDialog.h"
#include "chartview/RecordBrowser.h"
#include "store/Store.h"
#include "store/TextRules.h"

#include <QAction>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTextEdit>
#include <QVBoxLayout>

#include <exception>

namespace {

// The note list: a record browser (its keys, spoken selection and row
// positions, single selection) with a little letter spacing.
RecordBrowser* createNoteList()
{
    auto* list = new RecordBrowser;
    QFont font = list->font();
    font.setPointSize(12);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    list->setFont(font);
    return list;
}

QString noteId(const QListWidgetItem* item)
{
    return item == nullptr ? QString() : item->data(Qt::UserRole).toJsonObject().value(QLatin1String("id")).toString();
}

} // namespace

NotesPanel::NotesPanel(Store& store, const QString& recordId, QWidget* parent)
    : QWidget(parent)
    , store(store)
    , recordId(recordId)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // The list is made first: its place in the focus chain comes from the
    // order the panel gets its children, as a panel made without a parent
    // cannot reorder its own chain (Qt 6.4 leaves setTabOrder without effect
    // where the chain wraps round).
    list = createNoteList();
    list->setParent(this);
    list->setObjectName(QStringLiteral("recordNotes"));
    list->setFrameShape(QFrame::NoFrame);
    list->setAccessibleName(QStringLiteral("批注"));
    list->setWordWrap(true);
    list->setItemDelegate(new NoteDelegate(list));
    list->setSpacing(3);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    // A note is edited or deleted only once the user has chosen it.
    list->setFocusSelectsRow(false);

    auto* top = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("＋ 添加批注"));
    add->setObjectName(QStringLiteral("addNote"));
    add->setAccessibleName(QStringLiteral("添加批注"));
    sortOrder = new QuietCombo;
    sortOrder->setAccessibleName(QStringLiteral("批注排序"));
    sortOrder->addItems({QStringLiteral("最早在前"), QStringLiteral("最新在前")});
    sortOrder->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    top->addWidget(add);
    top->addStretch();
    top->addWidget(sortOrder);
    layout->addLayout(top);
    layout->addWidget(list, 1);
    // Tab starts at the list and then goes to the row of controls, although that row stands above
    // it.
    QWidget::setTabOrder(list, add);
    QWidget::setTabOrder(add, sortOrder);
    setFocusProxy(list);

    connect(add, &QPushButton::clicked, this, [this] { editNote(true); });
    // Connected after the entries were added, so filling the box does not trigger a reload; the
    // first one is the call at the end.
    connect(sortOrder, &QComboBox::currentIndexChanged, this, [this] { reload(); });
    connect(list, &QListWidget::itemActivated, this, [this] { editNote(false); });
    auto* remove = new QShortcut(QKeySequence::Delete, list);
    // Delete works only while the list itself has the keyboard.
    remove->setContext(Qt::WidgetShortcut);
    connect(remove, &QShortcut::activated, this, &NotesPanel::deleteNote);
    connect(list, &QWidget::customContextMenuRequested, this, &NotesPanel::showContextMenu);
    connect(&store, &Store::changed, this, [this](const QString& id) {
        // An empty id counts as a change to any record. The member is named through this-> because
        // the constructor's parameter hides it, and only the member follows setRecord().
        if (id.isEmpty() || id == this->recordId) {
            reload();
        }
    });
    reload();
}

void NotesPanel::setRecord(const QString& id)
{
    if (id == recordId) {
        return;
    }
    recordId = id;
    {
        // Without the blocker, resetting the order would reload once here and again below.
        const QSignalBlocker blocker(sortOrder);
        sortOrder->setCurrentIndex(0);
    }
    // Emptied before reload(), which would otherwise pick up the old record's selected and current
    // rows as those to restore.
    list->clear();
    reload();
}

QJsonObject NotesPanel::selectedNote() const
{
    const QList<QListWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? QJsonObject() : selected.first()->data(Qt::UserRole).toJsonObject();
}

void NotesPanel::reload(const QString& selectId)
{
    const QList<QListWidgetItem*> selected = list->selectedItems();
    // The ids are read before clear() destroys the items. Selection and current row are kept
    // apart, as focus alone selects nothing here: with b selected and c current, reload() restores
    // both, while reload("a") makes a selected and current. An id that is no longer among the
    // notes restores nothing.
    const QString keep = !selectId.isEmpty() ? selectId : selected.isEmpty() ? QString() : noteId(selected.first());
    const QString focus = noteId(list->currentItem());
    list->clear();
    QJsonArray notes = store.shownNotes(recordId);
    QList<QJsonObject> ordered;
    for (const QJsonValue& note : notes) {
        ordered.append(note.toObject());
    }
    if (sortOrder->currentIndex() == 1) {
        std::reverse(ordered.begin(), ordered.end());
    }
    const QString current = selectId.isEmpty() ? focus : selectId;
    for (const QJsonObject& note : ordered) {
        // A row shows a bounded part of a note stored beyond the rules; its editor offers the rest.
        const QString content = shownText(note.value(QLatin1String("content")).toString());
        const QString time = noteTimeText(note.value(QLatin1String("createdAt")).toString());
        // The break is added even when the time is empty, so the last one in the text is always
        // the separator and never part of the content.
        auto* item = new QListWidgetItem(content + QLatin1Char('\n') + time);
        item->setData(Qt::AccessibleTextRole, content + QLatin1Char(' ') + time);
        item->setData(Qt::UserRole, note);
        list->addItem(item);
        const QString id = note.value(QLatin1String("id")).toString();
        if (id == keep) {
            item->setSelected(true);
        }
        if (!current.isEmpty() && id == current) {
            // NoUpdate moves the keyboard's row without selecting it; a plain change of current
            // item would select it and make it the target of edit and delete.
            list->selectionModel()->setCurrentIndex(list->indexFromItem(item), QItemSelectionModel::NoUpdate);
        }
    }
}

void NotesPanel::editNote(bool isNew)
{
    QJsonObject note;
    if (!isNew) {
        note = selectedNote();
        if (note.isEmpty()) {
            return;
        }
    }
    QString savedId;
    // The record id and the note are copied because the panel may change record or reload while
    // the dialog runs. The text is then saved to the record the dialog was opened for. A new note
    // is passed to the store as an empty object.
    const QString id = recordId;
    TextEditDialog dialog(this, isNew ? QStringLiteral("添加批注") : QStringLiteral("编辑批注"),
            note.value(QLatin1String("content")).toString(), QStringLiteral("放弃尚未保存的批注？"),
            QStringLiteral("noteContent"), QStringLiteral("批注内容"),
            [this, id, note, &savedId](const QString& text) { savedId = store.saveNote(id, text, note); });
    if (dialog.runModal() == QDialog::Accepted) {
        // Selects the saved note by the id the store returned, which is how a newly added one gets
        // chosen.
        reload(savedId);
        list->setFocus(Qt::OtherFocusReason);
    }
}

void NotesPanel::deleteNote()
{
    const QJsonObject note = selectedNote();
    if (note.isEmpty()) {
        return;
    }
    // The note was read before the question, so the answer applies to the one that was selected
    // then. No is the default button, so a stray Enter deletes nothing.
    const auto answer = QMessageBox::question(this, QStringLiteral("删除批注"),
            QStringLiteral("删除这条批注？删除后无法恢复。"), QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return;
    }
    try {
        store.removeNote(recordId, note);
    } catch (const std::exception& error) {
        QMessageBox::warning(this, QStringLiteral("删除失败"), userMessageOf(error, QStringLiteral("删除失败")));
    }
}

void NotesPanel::addNoteActions(QWidget* target)
{
    // Read once, when the actions are made: they do not follow later changes of selection, so a
    // menu has to be built anew each time. The actions belong to target and go with it.
    const bool hasSelection = !list->selectedItems().isEmpty();
    auto* add = new QAction(QStringLiteral("添加批注"), target);
    connect(add, &QAction::triggered, this, [this] { editNote(true); });
    auto* edit = new QAction(QStringLiteral("编辑批注"), target);
    edit->setEnabled(hasSelection);
    connect(edit, &QAction::triggered, this, [this] { editNote(false); });
    auto* remove = new QAction(QStringLiteral("删除批注"), target);
    remove->setEnabled(hasSelection);
    connect(remove, &QAction::triggered, this, &NotesPanel::deleteNote);
    target->addActions({add, edit, remove});
}

void NotesPanel::showContextMenu(QPoint position)
{
    QPoint at(10, 10);
    QWidget* origin = list;
    // With a negative x no row is looked up: the selection stays as it is and the menu opens 10
    // pixels inside the list's corner.
    if (position.x() >= 0) {
        if (QListWidgetItem* item = list->itemAt(position)) {
            // Must come before the actions are made, since choosing the row under the pointer is
            // what enables edit and delete for it. A click on empty space leaves the selection
            // alone.
            list->setCurrentItem(item);
        }
        at = position;
        // A scroll area gives the position relative to its viewport, so it is mapped to the screen
        // from there.
        origin = list->viewport();
    }
    QMenu menu(this);
    addNoteActions(&menu);
    menu.exec(origin->mapToGlobal(at));
}
