#pragma once

#include <QIdentityProxyModel>

class QFileDialog;

// Qt's own file dialog as this program shows it: its texts Chinese (Qt's translation), its
// modification dates written the Chinese way whatever the system's language (the model writes
// them in the system's, "17 Dec 2024" where the environment sets none), its columns and places
// wide enough for their texts, sized to the screen.
void prepareFileDialog(QFileDialog& dialog);

// The dates of a file dialog's model in the Chinese way ("2024/12/17 15:04").
class ChineseFileDates : public QIdentityProxyModel {
    Q_OBJECT

public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override;
};
