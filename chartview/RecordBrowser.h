#pragma once

#include "chartview/FocusRowList.h"

#include <QListWidget>
#include <QPersistentModelIndex>
#include <QString>
#include <QToolButton>

class QLabel;
class QAbstractScrollArea;

// The list of folders, cases, case groups, history entries and notes. It
// holds no store data: owners fill its rows (BrowserRole) and answer its
// signals; it turns keys, clicks and drags into those signals and speaks
// its selection and row positions.
class RecordBrowser : public FocusRowList {
    Q_OBJECT

public:
    explicit RecordBrowser(QWidget* parent = nullptr);

    // Spoken row numbers count from offset; a negative total speaks the
    // list's own row count.
    void setRowNumbering(int offset, int total);

    int rowOffset() const { return offset; }
    int rowTotal() const { return total; }
    bool speaksPosition() const { return speakPosition; }
    void setSpeakPosition(bool speak) { speakPosition = speak; }

    // Whether a focused list without a current row (the keyboard just
    // arrived, or the rows were listed anew) makes its first row current and
    // selected, so that Enter and the menus act where the focus frame
    // stands; on by default.
    void setFocusSelectsRow(bool selects) { focusSelectsRow = selects; }

    // Rows listed anew as a whole (a model reset, or rows an owner put in quietly) count as
    // inserted rows for the focus row.
    void reset() override;

signals:
    void clearSelectionRequested();
    void selectAllRequested();
    void folderMoveRequested(const QString& id, int position);
    void navigateGroup(const QString& id, int direction);
    void verificationClicked(const QString& id);

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    bool extendedKeys(QKeyEvent* event);
    void takeFocusRow();
    void scheduleFocusRow();
    bool draggingOwnFolder(const QDropEvent* event) const;
    // The single selected folder row, or null.
    QListWidgetItem* selectedFolder() const;

    QString pressedMarkId;
    QPersistentModelIndex pendingDeselect;
    bool speakPosition = true;
    bool focusSelectsRow = true;
    bool focusRowPending = false;
    bool quietSelection = false;
    int offset = 0;
    int total = -1;
};

// The current row; with none, 0 when the list has rows, else -1.
int focusRow(const QListWidget* list);
// "第%1项共%2项" for the focused row, or empty (see the browser's rules).
QString rowPositionText(const QListWidget* list, int row);
void postSelectionAnnouncement(QObject* object, const QString& text);
void announceSelectionChange(QObject* object, const QString& text);
void announceBrowserSelection(QListWidget* list);
void announceRowSelection(QListWidget* list);
void announceFolderMoved(QListWidget* list, const QString& name, int position);
// A centred hint inside the viewport, shown by the caller when the list is empty.
QLabel* addEmptyHint(QAbstractScrollArea* area, const QString& text);

// The back arrow above the library list while a folder is open.
class NavigationHeading : public QToolButton {
    Q_OBJECT

public:
    explicit NavigationHeading(QWidget* parent = nullptr);
    void setBackAvailable(bool available);

signals:
    void backRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool backAvailable = false;
};
