#include "library/BackupSelectionDialog.h"

#include "backup/PortableBackup.h"
#include "chartview/ReadingLabel.h"
#include "library/BackupTree.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QTreeWidgetItem* checkableRow(const QString& text)
{
    auto* row = new QTreeWidgetItem(QStringList{text});
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(0, Qt::Checked);
    return row;
}

bool isChecked(const QTreeWidgetItem* row)
{
    return row && row->checkState(0) == Qt::Checked;
}

} // namespace

// The six-line row. A new check state of its own goes down to every folder row, each telling
// its change; while that lasts the summary follows the counts only, and is written once, at the
// row's own change that comes last.
class BackupSelectionDialog::LibraryRow : public QTreeWidgetItem {
public:
    LibraryRow() : QTreeWidgetItem(QStringList{QStringLiteral("六爻")})
    {
        setFlags(flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
        setCheckState(0, Qt::Checked);
    }

    void setData(int column, int role, const QVariant& value) override
    {
        if (role != Qt::CheckStateRole) {
            QTreeWidgetItem::setData(column, role, value);
            return;
        }
        handingDown = true;
        QTreeWidgetItem::setData(column, role, value);
        handingDown = false;
    }

    bool handingDown = false;
};

BackupSelectionDialog::BackupSelectionDialog(const PortableBackup& backup, bool importMode, QWidget* parent)
    : BackupSelectionDialog(backup, readBackupOutline(backup), importMode, parent)
{
}

BackupSelectionDialog::BackupSelectionDialog(const PortableBackup& backup, const BackupOutline& outline, bool importMode,
                                             QWidget* parent)
    : QDialog(parent), backup(backup), importMode(importMode)
{
    setObjectName("backupSelection");
    setWindowTitle(importMode ? "选择导入内容" : "选择备份内容");
    resize(500, 430);
    auto* layout = new QVBoxLayout(this);

    settingsBox = new QCheckBox("应用设置", this);
    settingsBox->setObjectName("backupSettings");
    const bool included = backup.settings.value("applicationSettingsIncluded") != QJsonValue(false);
    settingsBox->setChecked(included);
    settingsBox->setVisible(included);
    layout->addWidget(settingsBox);

    tree = new library::BackupTree(this);
    tree->setFont(QApplication::font());
    tree->setStyleSheet("QTreeView::item { min-height: 28px; padding: 2px 0; }");
    tree->setObjectName("backupContents");
    tree->setAccessibleName("备份内容");
    tree->setHeaderHidden(true);
    tree->setColumnCount(1);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    layout->addWidget(tree, 1);
    fillTree(outline);

    summary = new ReadingLabel(this);
    summary->setObjectName("backupSummary");
    summary->setWordWrap(true);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    summary->setFocusPolicy(Qt::TabFocus);
    layout->addWidget(summary);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText("取消");
    primary = buttons->addButton(importMode ? "合并导入" : "保存到文件", QDialogButtonBox::AcceptRole);
    primary->setObjectName("backupPrimary");
    primary->setDefault(true);
    if (importMode) {
        replaceButton = buttons->addButton("替换导入", QDialogButtonBox::ActionRole);
        replaceButton->setObjectName("backupReplace");
        connect(replaceButton, &QPushButton::clicked, this, [this] {
            replace = true;
            accept();
        });
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row) { rowChanged(row); });
    connect(settingsBox, &QCheckBox::toggled, this, [this] { updateSummary(); });
    updateSummary();
    if (tree->topLevelItemCount() > 0) {
        tree->setCurrentItem(tree->topLevelItem(0));
        tree->setFocus();
    }
}

void BackupSelectionDialog::fillTree(const BackupOutline& outline)
{
    if (!outline.folders.empty()) {
        libraryRow = new LibraryRow;
        tree->addTopLevelItem(libraryRow);
        QList<QTreeWidgetItem*> rows;
        rows.reserve(qsizetype(outline.folders.size()));
        checkedRows.reserve(qsizetype(outline.folders.size()));
        for (const BackupOutline::Folder& folder : outline.folders) {
            auto* row = checkableRow(QStringLiteral("%1 %2条卦例").arg(folder.name).arg(folder.cases));
            row->setData(0, Qt::UserRole, folder.id);
            row->setData(0, Qt::UserRole + 1, folder.cases);
            rows.append(row);
            checkedRows.insert(row);
            checkedCases += folder.cases;
        }
        tree->appendRows(libraryRow, rows);
        libraryRow->setExpanded(false);
    }
    baziCharts = outline.baziCharts;
    if (outline.bazi) {
        baziRow = checkableRow("八字命例");
        tree->addTopLevelItem(baziRow);
    }
    tarotCharts = outline.tarotCharts;
    if (outline.tarot) {
        tarotRow = checkableRow("塔罗记录");
        tree->addTopLevelItem(tarotRow);
    }
}

void BackupSelectionDialog::rowChanged(QTreeWidgetItem* row)
{
    const bool folderRow = libraryRow && row->parent() == libraryRow;
    if (folderRow) {
        const bool checked = isChecked(row);
        if (checked != checkedRows.contains(row)) {
            const int cases = row->data(0, Qt::UserRole + 1).toInt();
            if (checked) {
                checkedRows.insert(row);
                checkedCases += cases;
            } else {
                checkedRows.remove(row);
                checkedCases -= cases;
            }
        }
        if (libraryRow->handingDown)
            return;
    }
    updateSummary();
}

void BackupSelectionDialog::updateSummary()
{
    const qsizetype checkedFolders = checkedRows.size();
    const bool someContent = checkedFolders > 0 || isChecked(baziRow) || isChecked(tarotRow);
    QStringList lines{QStringLiteral("应用设置：%1").arg(settingsBox->isChecked() ? "已选" : "未选")};
    if (libraryRow)
        lines.append(QStringLiteral("六爻：%1 个分类，%2 条卦例").arg(checkedFolders).arg(checkedCases));
    if (baziRow)
        lines.append(QStringLiteral("八字：%1 条命例").arg(isChecked(baziRow) ? baziCharts : 0));
    if (tarotRow)
        lines.append(QStringLiteral("塔罗：%1 条记录").arg(isChecked(tarotRow) ? tarotCharts : 0));
    summary->setText(lines.join('\n'));
    summary->setAccessibleName(lines.join(QStringLiteral("，")));
    primary->setEnabled(someContent || settingsBox->isChecked());
    if (importMode) {
        primary->setText(someContent ? "合并导入" : "恢复设置");
        replaceButton->setVisible(someContent);
    }
}

std::unique_ptr<PortableBackup> BackupSelectionDialog::selection() const
{
    QSet<QString> folderIds;
    folderIds.reserve(checkedRows.size());
    for (const QTreeWidgetItem* row : checkedRows)
        folderIds.insert(row->data(0, Qt::UserRole).toString());
    return backup.selected(folderIds, isChecked(baziRow), settingsBox->isChecked(), isChecked(tarotRow));
}

bool BackupSelectionDialog::settingsIncluded() const
{
    return settingsBox->isChecked();
}
