#pragma once

#include "store/FolderHeads.h"

#include <QAbstractListModel>
#include <QIcon>

#include <functional>

class QComboBox;
class Store;

// The folders a picker offers, for a library of any size: read as the library's root lists them
// (light, beside the window: see folderHeads) and shown by a model that keeps that one list, not
// an item of its own for each folder. With a text for it, row 0 offers no folder (its id is empty).
class FolderChoices : public QAbstractListModel {
    Q_OBJECT

public:
    // `noneText` names row 0 (empty: every row is a folder); `shown` makes the text shown of a folder's name (its whole name is
    // what the screen reader reads).
    FolderChoices(const QString& noneText, std::function<QString(const QString&)> shown, QObject* parent);

    // Reads the folders again, with `waiting` called meanwhile (see folderHeads); the texts of
    // the folders read before are shared.
    void read(Store& store, const std::function<void()>& waiting);
    void setIcon(const QIcon& folderIcon) { icon = folderIcon; }

    // The row of a folder, -1 when it is not offered (the empty id: the row of no folder).
    int rowOf(const QString& id) const;
    // The whole name of an offered folder, empty for one not offered.
    QString nameOf(const QString& id) const;
    // The folders offered, in the order offered.
    const QList<FolderHead>& offered() const { return heads; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // An exact match of one id (a combo's findData) is found without asking every row for it.
    QModelIndexList match(const QModelIndex& start, int role, const QVariant& value, int hits,
                          Qt::MatchFlags flags) const override;

private:
    int firstFolderRow() const { return none.isEmpty() ? 0 : 1; }

    QString none;
    std::function<QString(const QString&)> shown;
    QIcon icon;
    QList<FolderHead> heads;
};

// Makes a combo offer `choices` without measuring each of its rows (a million folders measured
// held the window for seconds): it takes its width from a few characters, and its list lays its
// rows out as one height.
void offerFolderChoices(QComboBox* combo, FolderChoices* choices);
