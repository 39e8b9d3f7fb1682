#pragma once

#include <QJsonObject>
#include <QString>
#include <QWidget>

class QuietCombo;
class RecordBrowser;
class Store;

// The notes (批注) of one case: a list, oldest or newest first, with add, edit
// and delete through the store; edits happen in a modal editor.
class NotesPanel : public QWidget {
    Q_OBJECT

public:
    NotesPanel(Store& store, const QString& recordId, QWidget* parent = nullptr);

    void setRecord(const QString& id);
    // "添加批注", "编辑批注", "删除批注" (the last two enabled only with a selected note).
    void addNoteActions(QWidget* target);

    void reload(const QString& selectId = QString());
    void editNote(bool isNew);
    void deleteNote();

private:
    void showContextMenu(QPoint position);
    QJsonObject selectedNote() const;

    Store& store;
    QString recordId;
    RecordBrowser* list = nullptr;
    QuietCombo* sortOrder = nullptr;
};
