#pragma once

#include <QJsonObject>
#include <QLineEdit>
#include <QSet>
#include <QString>

class Store;
class QWidget;

// The other side of a join: an existing group, or a single case to make a
// new group with (or, in group mode, the case to add to the given group).
// All empty when the user cancelled.
struct GroupChoice {
    QString target;
    QString folder;
    QString groupName;
    bool targetIsGroup = false;
};

// Lets the user pick a case group or a single case of the workspace and
// confirm what will happen; writes nothing. group non-empty: group mode.
GroupChoice chooseCaseGroupTarget(QWidget* parent, Store& store, const QString& recordId, const QString& folderId,
        const QJsonObject& group, const QSet<QString>& selection);

// Return in the search field searches at once instead of accepting the dialog.
class PickerSearchInput : public QLineEdit {
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
