/*
 * Turns keys, clicks and drags on a list of rows into selection changes or signals for its owner,
 * and settles what a screen reader hears about them. Two flags link the handlers to the speech
 * functions lower down: speakPosition decides whether a selected row's report carries its place,
 * and quietSelection holds back selection notices where another report covers the change. A press
 * leaves state that the release or a double-click finishes: the id of a pressed mark, or a row to
 * deselect. Folder moves and group navigation are requested by signal, and the owner is left to
 * change the rows.
 */
#include "chartview/RecordBrowser.h"

#include "shell/ShellHelpers.h"
#include "chartview/BrowserAccessibility.h"
#include "chartview/BrowserDelegate.h"
#include "chartview/BrowserRole.h"
#include "chartview/BrowserRows.h"
#include "chartview/DesktopStyle.h"
#include "chartview/FocusEntryReport.h"
#include "platform/Announcement.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

bool isMoveKey(int key)
{
    return key == Qt::Key_Home || key == Qt::Key_End || key == Qt::Key_Up || key == Qt::Key_Down
           || key == Qt::Key_PageUp || key == Qt::Key_PageDown;
}

QString spokenText(const QListWidgetItem* item)
{
    const QString text = item->data(Qt::AccessibleTextRole).toString();
    return text.isEmpty() ? item->text() : text;
}

RecordBrowser* asBrowser(QListWidget* list)
{
    return qobject_cast<RecordBrowser*>(list);
}

} // namespace

RecordBrowser::RecordBrowser(QWidget* parent)
    : FocusRowList(parent)
{
    ensureBrowserAccessibility();
    QFont font = QApplication::font();
    font.setPointSize(12);
    setFont(font);
    setItemDelegate(new BrowserDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setResizeMode(QListView::Adjust);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void RecordBrowser::setRowNumbering(int rowOffset, int rowTotal)
{
    offset = rowOffset;
    total = rowTotal;
}

// Keys for ExtendedSelection mode, tried before the common handling. True means the key is used
// up; false lets keyPressEvent carry on with it, even when clearSelectionRequested has just been
// sent.
bool RecordBrowser::extendedKeys(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = shell::keyModifiers(event);
    const int key = event->key();
    if (event->matches(QKeySequence::SelectAll)) {
        emit selectAllRequested();
        return true;
    }
    if (key == Qt::Key_Escape) {
        emit clearSelectionRequested();
        announceRowSelection(this);
        return true;
    }
    if (key == Qt::Key_Space && modifiers == Qt::ControlModifier) {
        if (QListWidgetItem* row = item(focusRow(this))) {
            setCurrentItem(row, QItemSelectionModel::NoUpdate);
            const bool quiet = quietSelection;
            // With focus, announceRowSelection speaks the toggle, so the usual selection notices
            // are held back. Without focus it returns early, and the notices are left on. The
            // earlier value is put back afterwards, so a caller that was already quiet stays
            // quiet.
            quietSelection = hasFocus();
            row->setSelected(!row->isSelected());
            announceRowSelection(this);
            quietSelection = quiet;
        }
        return true;
    }
    if (modifiers == Qt::NoModifier) {
        QListWidgetItem* current = currentItem();
        // A key that cannot move past the edge is swallowed here, ahead of the clear request
        // below. With 5 rows and row 4 current and selected, Down does nothing; otherwise the
        // owner would be asked to drop the selection for a key that goes nowhere.
        if (current != nullptr && current->isSelected()) {
            const int r = row(current);
            const bool atTop = r == 0 && (key == Qt::Key_Home || key == Qt::Key_Up || key == Qt::Key_PageUp);
            const bool atBottom
                    = r == count() - 1 && (key == Qt::Key_End || key == Qt::Key_Down || key == Qt::Key_PageDown);
            if (atTop || atBottom) {
                return true;
            }
        }
        if (key == Qt::Key_Space || isMoveKey(key)) {
            emit clearSelectionRequested();
        }
    }
    return false;
}

void RecordBrowser::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    if (selectionMode() == QAbstractItemView::ExtendedSelection && extendedKeys(event)) {
        return;
    }
    // Off while the key is handled, so a selected row is reported without its place. The carried
    // case at the end turns it on again.
    speakPosition = false;
    const Qt::KeyboardModifiers modifiers = shell::keyModifiers(event);
    const int key = event->key();
    if (dragDropMode() == QAbstractItemView::InternalMove && modifiers == (Qt::ControlModifier | Qt::ShiftModifier)
            && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        const QList<QListWidgetItem*> selected = selectedItems();
        // The list does not move the row itself. A folder in row 3 asks for position 2 with Up and
        // 4 with Down. The key is used up even when the selection is not a folder, so it never
        // reaches the base class as a range selection.
        if (!selected.isEmpty() && selected.first()->data(BrowserRole::IsFolderRole).toBool()) {
            const int r = row(selected.first());
            emit folderMoveRequested(selected.first()->data(BrowserRole::IdRole).toString(),
                    key == Qt::Key_Up ? r - 1 : r + 1);
        }
        return;
    }
    if (!property("plainLibraryRows").toBool() && modifiers == Qt::NoModifier
            && (key == Qt::Key_Left || key == Qt::Key_Right)) {
        if (QListWidgetItem* row = item(focusRow(this))) {
            // A header sends 1 for Right and -1 for Left, the same values a click on its
            // disclosure area sends. A row inside a group sends its group's id with 0 on Left.
            // Right on such a row, or Left on a row without a group, falls through to the handling
            // below.
            if (row->data(BrowserRole::GroupHeaderRole).toBool()) {
                emit navigateGroup(row->data(BrowserRole::IdRole).toString(), key == Qt::Key_Right ? 1 : -1);
                return;
            }
            const QString group = row->data(BrowserRole::GroupIdRole).toString();
            if (key == Qt::Key_Left && !group.isEmpty()) {
                emit navigateGroup(group, 0);
                return;
            }
        }
    }
    if (key == Qt::Key_Escape) {
        if (!selectedItems().isEmpty()) {
            clearSelection();
            announceRowSelection(this);
        }
        return;
    }
    // Plain Space selects but does not deselect; Ctrl+Space toggles. With no current row, focusRow
    // answers 0, so Space takes the first row. The state is compared with the one before, so Space
    // on a row already selected is not announced.
    if (key == Qt::Key_Space && (modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier)) {
        QListWidgetItem* row = item(focusRow(this));
        if (row == nullptr) {
            return;
        }
        const bool was = row->isSelected();
        if (modifiers == Qt::ControlModifier && was) {
            clearSelection();
        } else if (!was) {
            setCurrentItem(row, QItemSelectionModel::ClearAndSelect);
        }
        scrollToItem(row);
        if (row->isSelected() != was) {
            announceRowSelection(this);
        }
        return;
    }
    if (modifiers == Qt::ControlModifier && isMoveKey(key)) {
        static const QHash<int, CursorAction> actions{{Qt::Key_Up, MoveUp}, {Qt::Key_Down, MoveDown},
                {Qt::Key_Home, MoveHome}, {Qt::Key_End, MoveEnd}, {Qt::Key_PageUp, MovePageUp},
                {Qt::Key_PageDown, MovePageDown}};
        // Ctrl with a move key carries the keyboard row along and leaves the selection alone,
        // hence NoUpdate. The base class is bypassed, so scrolling to the new row has to be done
        // here.
        const QModelIndex next = moveCursor(actions.value(key), event->modifiers());
        selectionModel()->setCurrentIndex(next, QItemSelectionModel::NoUpdate);
        scrollTo(next);
        return;
    }
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // Both counts must be empty: a nonzero selectedRecordCount set by the owner stops Enter from
    // selecting a row, even if no row in this list is selected.
    if (enter && modifiers == Qt::NoModifier && selectedItems().isEmpty()
            && property("selectedRecordCount").toInt() == 0) {
        // Nothing selected (Escape cleared it): Enter acts on the row with the keyboard.
        if (QListWidgetItem* row = item(focusRow(this))) {
            setCurrentItem(row, QItemSelectionModel::ClearAndSelect);
        }
    }
    // Taken before the base class acts, to tell afterwards what the key changed. The item pointers
    // are only compared later, not followed, so it does not matter if rows have been replaced
    // meanwhile.
    const int before = focusRow(this);
    const QList<QListWidgetItem*> selectedBefore = selectedItems();
    QListWidget::keyPressEvent(event);
    const bool headerLanding = modifiers == Qt::NoModifier && currentItem() != nullptr
                               && currentItem()->data(BrowserRole::GroupHeaderRole).toBool();
    // A plain move that took the one selected row along: the row's own focus
    // report says it all, with its position, and nothing more is announced.
    const bool carried = isMoveKey(key) && modifiers == Qt::NoModifier && focusRow(this) != before
            && selectedBefore.size() <= 1 && selectedItems() == QList<QListWidgetItem*>{currentItem()};
    // Down from selected row 2 to row 3, with row 3 now the whole selection, ends here. Had three
    // rows been selected before, the move would not count as carried and the change would be
    // announced below.
    if (carried) {
        speakPosition = true;
        return;
    }
    // In single selection a change is announced only if the focus row stayed the same, as when no
    // row was current, focusRow answered 0 and the key then selected row 0. Landing on a group
    // header with a plain key is not announced here.
    if (isMoveKey(key) && !headerLanding
            && (selectionMode() == QAbstractItemView::ExtendedSelection || focusRow(this) == before)
            && selectedItems() != selectedBefore) {
        announceRowSelection(this);
    }
}

void RecordBrowser::mousePressEvent(QMouseEvent* event)
{
    pressedMarkId.clear();
    pendingDeselect = QPersistentModelIndex();
    const QPoint point = event->position().toPoint();
    const bool left = event->button() == Qt::LeftButton;
    // A press on the mark is kept from the base class, so it does not alter the selection. The
    // row's id is remembered instead of its index, and the release must find the same id under the
    // mouse. With two or more records selected the press is treated as an ordinary one.
    if (left && event->modifiers() == Qt::NoModifier && property("selectedRecordCount").toInt() < 2
            && isOnVerificationMark(this, point)) {
        pressedMarkId = indexAt(point).data(BrowserRole::IdRole).toString();
        event->accept();
        return;
    }
    const QModelIndex index = indexAt(point);
    // The disclosure area is the first 42 pixels of a header row: with the row starting at 0, x
    // from 0 to 41 counts.
    const bool inDisclosure = index.isValid() && index.data(BrowserRole::GroupHeaderRole).toBool()
                              && point.x() < visualRect(index).left() + 42;
    if (selectionMode() == QAbstractItemView::ExtendedSelection) {
        const bool plainLeft = left && event->modifiers() == Qt::NoModifier && !inDisclosure;
        // A right press on a selected row keeps the selection, so a menu can act on all of it. A
        // right press on another row or on empty space asks for it to be cleared first.
        const bool rightOnOther = event->button() == Qt::RightButton
                                  && (!index.isValid() || !selectionModel()->isSelected(index));
        if (plainLeft || rightOnOther) {
            emit clearSelectionRequested();
        }
    }
    if (!property("plainLibraryRows").toBool() && left && inDisclosure) {
        emit navigateGroup(index.data(BrowserRole::IdRole).toString(),
                index.data(BrowserRole::ExpandedRole).toBool() ? -1 : 1);
        event->accept();
        return;
    }
    // A click on the selected row deselects it, but only on release, so that a press which turns
    // into something else can still be called off. Folders are left out and stay selected, which
    // startDrag depends on.
    if (selectionMode() == QAbstractItemView::SingleSelection && left && event->modifiers() == Qt::NoModifier
            && index.isValid() && !index.data(BrowserRole::IsFolderRole).toBool()
            && selectionModel()->isSelected(index)) {
        pendingDeselect = index;
    }
    speakPosition = false;
    const QList<QListWidgetItem*> before = selectedItems();
    QListWidget::mousePressEvent(event);
    if (!index.isValid()) {
        clearSelection();
    }
    if (selectedItems() != before) {
        announceRowSelection(this);
    }
}

void RecordBrowser::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (pressedMarkId.isEmpty()) {
        // Taken and cleared before the base class runs, since its click signals may lead to other
        // handlers. The persistent index turns invalid if its row is removed meanwhile, and the
        // deselection is then dropped. Deselect leaves the row current, so the keyboard keeps its
        // place.
        const QPersistentModelIndex taken = pendingDeselect;
        pendingDeselect = QPersistentModelIndex();
        QListWidget::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && taken.isValid() && taken == indexAt(point)
                && selectionModel()->isSelected(taken)) {
            selectionModel()->select(taken, QItemSelectionModel::Deselect);
            announceRowSelection(this);
        }
        return;
    }
    // Cleared before the signal goes out, so a slot that reacts to it finds no press still
    // pending.
    const QString id = std::exchange(pressedMarkId, QString());
    if (event->button() == Qt::LeftButton && isOnVerificationMark(this, point)
            && indexAt(point).data(BrowserRole::IdRole).toString() == id) {
        emit verificationClicked(id);
    }
    event->accept();
}

void RecordBrowser::mouseDoubleClickEvent(QMouseEvent* event)
{
    pendingDeselect = QPersistentModelIndex();
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        if (isOnVerificationMark(this, point)) {
            // The second of two quick clicks arrives as a double-click instead of a press.
            // Remembering the id here lets the release that follows count as another click on the
            // mark.
            pressedMarkId = indexAt(point).data(BrowserRole::IdRole).toString();
            event->accept();
            return;
        }
        const QModelIndex index = indexAt(point);
        if (index.isValid() && !index.data(BrowserRole::IsFolderRole).toBool()) {
            // On a row that was already selected, the release of the first click has just
            // deselected it. Selecting it again lets the double-click act on a selected row.
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        }
    }
    QListWidget::mouseDoubleClickEvent(event);
}

bool RecordBrowser::event(QEvent* event)
{
    // A keyboard menu reaches the list itself, not its viewport.
    if (event->type() == QEvent::ContextMenu) {
        auto* menu = static_cast<QContextMenuEvent*>(event);
        if (menu->reason() == QContextMenuEvent::Keyboard) {
            contextMenuEvent(menu);
            return true;
        }
    }
    return QListWidget::event(event);
}

bool RecordBrowser::viewportEvent(QEvent* event)
{
    // Row heights depend on the text width: when the scroll bar comes or
    // goes, the rows are measured again so that no line is cut off.
    if (event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        if (resize->size().width() != resize->oldSize().width()) {
            scheduleDelayedItemsLayout();
        }
    }
    const bool handled = QListWidget::viewportEvent(event);
    // The focus mark sits on the current row; a list without one (empty)
    // carries it round its edge instead.
    if (event->type() == QEvent::Paint && hasFocus() && currentItem() == nullptr) {
        QPainter painter(viewport());
        drawFocusMark(&painter, viewport()->rect(), palette());
    }
    return handled;
}

void RecordBrowser::contextMenuEvent(QContextMenuEvent* event)
{
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // The point (-1, -1) lies outside the viewport and tells slots that the menu came from the
        // keyboard, so there is no mouse position to look up a row by.
        emit customContextMenuRequested(QPoint(-1, -1));
        event->accept();
        return;
    }
    QListWidget::contextMenuEvent(event);
}

void RecordBrowser::takeFocusRow()
{
    // The focus frame stands on a row only where Enter opens and the menus
    // act: a focused list without a current row makes its first selected
    // row, or else its first row, current and selected.
    if (!focusSelectsRow || !hasFocus() || currentItem() != nullptr || count() == 0) {
        return;
    }
    const QList<QListWidgetItem*> selected = selectedItems();
    const bool quiet = std::exchange(quietSelection, true);
    // An existing selection is kept and its first row only made current; with none, row 0 is made
    // current and selected. quietSelection is on because the focus report speaks this row.
    setCurrentItem(selected.isEmpty() ? item(0) : selected.first(),
            selected.isEmpty() ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::NoUpdate);
    quietSelection = quiet;
}

void RecordBrowser::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QListWidget::rowsInserted(parent, start, end);
    scheduleFocusRow();
}

void RecordBrowser::reset()
{
    QListWidget::reset();
    scheduleFocusRow();
}

void RecordBrowser::scheduleFocusRow()
{
    // Rows listed anew while the list keeps the focus (a folder opened by
    // Enter): once the owner has placed its current row, if it places none.
    if (focusSelectsRow && hasFocus() && !focusRowPending) {
        // Many insertions in a row queue a single call: 200 rows added one by one schedule it
        // once. The zero timer fires after control returns to the event loop, and takeFocusRow
        // then checks focus and current row again. The flag is dropped first, so rows inserted
        // during the call can schedule another.
        focusRowPending = true;
        QTimer::singleShot(0, this, [this] {
            focusRowPending = false;
            // A reader was told of the row it takes already (the list tells its first row while it
            // has none current): Qt's report of the new current row would be heard twice.
            reportFocusAfter([this] { takeFocusRow(); });
        });
    }
}

void RecordBrowser::focusInEvent(QFocusEvent* event)
{
    // A reader hears the row with the keyboard once, when this focus change is over.
    reportFocusChildOnEntry(this);
    // A click makes the row under the mouse current itself.
    if (event->reason() != Qt::MouseFocusReason) {
        // Has to come before the base class, which on keyboard focus makes a first row current
        // without selecting it. After that takeFocusRow would find a current row and do nothing.
        takeFocusRow();
    }
    QListWidget::focusInEvent(event);
    viewport()->update();
    // The row's own focus report says all of it (its text, whether it is selected, its place):
    // nothing more is spoken as the list takes the keyboard.
    speakPosition = true;
}

void RecordBrowser::focusOutEvent(QFocusEvent* event)
{
    QListWidget::focusOutEvent(event);
    viewport()->update();
}

void RecordBrowser::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    if (quietSelection) {
        // The QAbstractItemView version still repaints the changed rows but skips QListView's own,
        // which sends accessibility events for the selection.
        QAbstractItemView::selectionChanged(selected, deselected);
        return;
    }
    QListWidget::selectionChanged(selected, deselected);
    notifyBrowserSelection(this, selected, deselected);
}

QListWidgetItem* RecordBrowser::selectedFolder() const
{
    const QList<QListWidgetItem*> selected = selectedItems();
    if (selected.size() != 1 || !selected.first()->data(BrowserRole::IsFolderRole).toBool()) {
        return nullptr;
    }
    return selected.first();
}

void RecordBrowser::startDrag(Qt::DropActions)
{
    if (dragDropMode() != QAbstractItemView::InternalMove || selectedFolder() == nullptr) {
        return;
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(mimeData(selectedItems()));
    // exec returns once the drag is over. Its result is not used, and no row is removed here as
    // the base class would do after a move; dropEvent requests the new order instead. The view's
    // dragging state is then reset by hand.
    drag->exec(Qt::MoveAction);
    setState(QAbstractItemView::NoState);
    viewport()->update();
}

bool RecordBrowser::draggingOwnFolder(const QDropEvent* event) const
{
    return dragDropMode() == QAbstractItemView::InternalMove && event->source() == this;
}

void RecordBrowser::dragEnterEvent(QDragEnterEvent* event)
{
    if (draggingOwnFolder(event)) {
        QListWidget::dragEnterEvent(event);
    } else {
        event->ignore();
    }
}

void RecordBrowser::dragMoveEvent(QDragMoveEvent* event)
{
    if (draggingOwnFolder(event)) {
        QListWidget::dragMoveEvent(event);
    } else {
        event->ignore();
    }
}

void RecordBrowser::dropEvent(QDropEvent* event)
{
    QListWidgetItem* dragged = selectedFolder();
    if (!draggingOwnFolder(event) || dragged == nullptr) {
        event->ignore();
        return;
    }
    const QPoint point = event->position().toPoint();
    const QModelIndex under = indexAt(point);
    int target = count();
    if (under.isValid()) {
        const QRect rect = visualRect(under);
        // The lower half of a row means the gap after it: on row 3 the target is 4, on its upper
        // half 3. A drop below the rows keeps count() as the target.
        target = under.row() + (point.y() > rect.center().y() ? 1 : 0);
    }
    const int source = row(dragged);
    // The position is counted with the dragged row taken out. From row 1 to gap 4 it is 3; from
    // row 3 to gap 1 it stays 1.
    const int position = source < target ? target - 1 : target;
    event->setDropAction(Qt::MoveAction);
    event->accept();
    const QString id = dragged->data(BrowserRole::IdRole).toString();
    // Sent after the drop has been handled, because the owner may list the rows anew in answer.
    // The id and position are copied into the call, so it does not need the dragged item to exist
    // by then.
    QTimer::singleShot(0, this, [this, id, position] { emit folderMoveRequested(id, position); });
}

int focusRow(const QListWidget* list)
{
    const int current = list->currentRow();
    if (current >= 0) {
        return current;
    }
    return list->count() > 0 ? 0 : -1;
}

QString rowPositionText(const QListWidget* list, int row)
{
    const auto* browser = qobject_cast<const RecordBrowser*>(list);
    if (list->property("syqFolderMove").toBool() || !list->hasFocus() || row < 0 || row != focusRow(list)
            || row >= list->count()) {
        return {};
    }
    // A selected row leaves its place out when speakPosition is off; an unselected one gives it
    // either way. Lists of another class speak it in both cases.
    const bool speak = browser == nullptr || browser->speaksPosition();
    if (!speak && list->item(row)->isSelected()) {
        return {};
    }
    const int offset = browser != nullptr ? browser->rowOffset() : 0;
    // With offset 20 and total 57, row 4 is spoken as item 25 of 57. A negative total falls back
    // to the number of rows in the list.
    const int total = browser != nullptr && browser->rowTotal() >= 0 ? browser->rowTotal() : list->count();
    return QStringLiteral("第%1项共%2项").arg(offset + row + 1).arg(total);
}

void postSelectionAnnouncement(QObject* object, const QString& text)
{
    // The property is true just for the length of the announce call, marking that announcement as
    // a selection one for code that runs within it.
    object->setProperty("syqLatestSelectionAnnouncement", true);
    platform::announce(object, text, true);
    object->setProperty("syqLatestSelectionAnnouncement", false);
}

void announceSelectionChange(QObject* object, const QString& text)
{
    postSelectionAnnouncement(object, text);
}

void announceBrowserSelection(QListWidget* list)
{
    if (RecordBrowser* browser = asBrowser(list)) {
        // Set ahead of the focus check, so a list without the keyboard will still give its place
        // in a later report.
        browser->setSpeakPosition(true);
    }
    if (!list->hasFocus() || list->property("syqFolderMove").toBool()) {
        return;
    }
    // Listed anew under the keyboard: the row with the keyboard is heard by its focus report
    // alone, once; an announcement of the same row beside it was heard as a second report.
    reportFocusChild(list);
}

void announceRowSelection(QListWidget* list)
{
    const int r = focusRow(list);
    QListWidgetItem* row = list->item(r);
    if (!list->hasFocus() || row == nullptr) {
        return;
    }
    const bool extended = list->selectionMode() == QAbstractItemView::ExtendedSelection;
    if (extended && list->property("selectionSummary").isValid()) {
        postSelectionAnnouncement(list, list->property("selectionSummary").toString());
        return;
    }
    if (RecordBrowser* browser = asBrowser(list)) {
        // This makes rowPositionText return nothing for a selected row below. An unselected row 2
        // of 5 is spoken with its text, its state and item 3 of 5; once selected, with text and
        // state alone.
        browser->setSpeakPosition(!row->isSelected());
    }
    QStringList parts{spokenText(row), row->isSelected() ? QStringLiteral("已选择") : QStringLiteral("未选择")};
    if (extended) {
        parts << QStringLiteral("共选择%1条卦例").arg(list->property("selectedRecordCount").toInt());
    }
    const QString position = rowPositionText(list, r);
    if (!position.isEmpty()) {
        parts << position;
    }
    postSelectionAnnouncement(list, parts.join(QLatin1Char(' ')));
}

void announceFolderMoved(QListWidget* list, const QString& name, int position)
{
    if (RecordBrowser* browser = asBrowser(list)) {
        // The message already names the new place, so the selected row's own report leaves it out.
        // The position counts from 0 and is spoken from 1.
        browser->setSpeakPosition(false);
    }
    postSelectionAnnouncement(list, QStringLiteral("%1 已移到第%2项").arg(name).arg(position + 1));
}

QLabel* addEmptyHint(QAbstractScrollArea* area, const QString& text)
{
    QWidget* viewport = area->viewport();
    auto* label = new QLabel(text, viewport);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // Lets clicks pass through the hint to the viewport, so presses and menus on the empty list
    // still work. The layout is installed on the viewport, which must not have one already, so
    // call this once per area. The viewport owns the label.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(viewport);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addStretch();
    layout->addWidget(label);
    layout->addStretch();
    return label;
}

NavigationHeading::NavigationHeading(QWidget* parent)
    : QToolButton(parent)
{
    setFixedHeight(28);
    // Clicking the arrow leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("返回上一级"));
    setToolTip(QStringLiteral("返回上一级"));
    setAutoRaise(true);
    connect(this, &QToolButton::clicked, this, &NavigationHeading::backRequested);
}

void NavigationHeading::setBackAvailable(bool available)
{
    backAvailable = available;
    setVisible(available);
    update();
}

void NavigationHeading::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(backAvailable ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    // At the fixed height of 28, h is 14 and the triangle runs through (18, 7), (10, 14) and (18,
    // 21), pointing left. The base class is not called, so no button frame is drawn.
    const int h = height() / 2;
    const QPointF arrow[] = {{18.0, h - 7.0}, {10.0, double(h)}, {18.0, h + 7.0}};
    painter.drawPolygon(arrow, 3);
}
