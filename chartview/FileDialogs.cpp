#include "chartview/FileDialogs.h"

#include "chartview/WindowSizing.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QSplitter>
#include <QTreeView>

#include <algorithm>

namespace {

// The columns of the file system model.
constexpr int sizeColumn = 1;
constexpr int kindColumn = 2;
constexpr int dateColumn = 3;

const QString dateFormat = QStringLiteral("yyyy/MM/dd HH:mm");

} // namespace

QVariant ChineseFileDates::data(const QModelIndex& index, int role) const
{
    if (index.column() == dateColumn && role == Qt::DisplayRole) {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (files != nullptr) {
            const QDateTime changed = files->lastModified(mapToSource(index));
            return changed.isValid() ? QLocale(QLocale::Chinese, QLocale::China).toString(changed, dateFormat) : QString();
        }
    }
    return QIdentityProxyModel::data(index, role);
}

void prepareFileDialog(QFileDialog& dialog)
{
    // Qt's own dialog, whose model and views this can reach.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setProxyModel(new ChineseFileDates(&dialog));
    resizeWindowToScreen(&dialog, QSize(820, 540));
    const QFontMetrics metrics = dialog.fontMetrics();
    const int padding = 3 * metrics.averageCharWidth() + 16;
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = details->header();
        const auto fit = [&](int column, const QStringList& samples) {
            int widest = metrics.horizontalAdvance(header->model()->headerData(column, Qt::Horizontal).toString());
            for (const QString& sample : samples) {
                widest = std::max(widest, metrics.horizontalAdvance(sample));
            }
            header->resizeSection(column, widest + padding);
        };
        fit(sizeColumn, {QStringLiteral("1023.99 KiB")});
        fit(kindColumn, {QStringLiteral("syq 文件"), QStringLiteral("文件夹")});
        fit(dateColumn, {QStringLiteral("2024/12/17 15:04")});
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    // The dialog opens on its name field, heard once: shown as it is, it gave the keyboard to the
    // list of places first and to the name field at once after.
    if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        name->setFocus(Qt::OtherFocusReason);
    }
    // The places beside the files: wide enough for a folder's name of some length.
    if (auto* places = dialog.findChild<QListView*>(QStringLiteral("sidebar"))) {
        if (auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"))) {
            const int side = metrics.horizontalAdvance(QStringLiteral("一二三四五六七八九十")) + padding;
            splitter->setSizes({side, std::max(splitter->width() - side, side)});
        }
        places->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("一二三四五六")));
    }
}
