#include "library/BackupSelectionDialog.h"

#include "backup/PortableBackup.h"
#include "chartview/ReadingLabel.h"
#include "library/BackupTree.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QMap>
#include <QPushButton>
#include <QSet>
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

BackupSelectionDialog::BackupSelectionDialog(const PortableBackup& backup, bool importMode, QWidget* parent)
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
    fillTree();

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

    connect(tree, &QTreeWidget::itemChanged, this, [this] { updateSummary(); });
    connect(settingsBox, &QCheckBox::toggled, this, [this] { updateSummary(); });
    updateSummary();
    if (tree->topLevelItemCount() > 0) {
        tree->setCurrentItem(tree->topLevelItem(0));
        tree->setFocus();
    }
}

void BackupSelectionDialog::fillTree()
{
    QMap<QString, QJsonObject> folders;
    QMap<QString, int> caseCounts;
    backup.forEach("folders.ndjson", [&](const QJsonObject& folder) { folders.insert(folder.value("id").toString(), folder); });
    backup.forEach("cases.ndjson", [&](const QJsonObject& record) { caseCounts[record.value("folderId").toString()] += 1; });
    if (!folders.isEmpty()) {
        libraryRow = checkableRow("六爻");
        libraryRow->setFlags(libraryRow->flags() | Qt::ItemIsAutoTristate);
        tree->addTopLevelItem(libraryRow);
        QStringList order;
        for (const QJsonValue& id : backup.settings.value("folderOrder").toArray()) {
            if (folders.contains(id.toString()) && !order.contains(id.toString()))
                order.append(id.toString());
        }
        for (const QString& id : folders.keys()) {
            if (!order.contains(id))
                order.append(id);
        }
        for (const QString& id : order) {
            const int count = caseCounts.value(id);
            auto* row = checkableRow(QStringLiteral("%1 %2条卦例").arg(folders.value(id).value("name").toString()).arg(count));
            row->setData(0, Qt::UserRole, id);
            row->setData(0, Qt::UserRole + 1, count);
            libraryRow->addChild(row);
        }
        libraryRow->setExpanded(false);
    }
    bool bazi = false;
    backup.forEach("bazi.ndjson", [&](const QJsonObject& item) {
        bazi = true;
        baziCharts += item.value("kind") == QJsonValue("chart") ? 1 : 0;
    });
    if (bazi) {
        baziRow = checkableRow("八字命例");
        tree->addTopLevelItem(baziRow);
    }
    bool tarot = false;
    backup.forEach("tarot.ndjson", [&](const QJsonObject& item) {
        tarot = true;
        tarotCharts += item.value("kind") == QJsonValue("chart") ? 1 : 0;
    });
    if (tarot) {
        tarotRow = checkableRow("塔罗记录");
        tree->addTopLevelItem(tarotRow);
    }
}

void BackupSelectionDialog::updateSummary()
{
    int checkedFolders = 0;
    int checkedCases = 0;
    for (int i = 0; libraryRow && i < libraryRow->childCount(); ++i) {
        const QTreeWidgetItem* row = libraryRow->child(i);
        if (isChecked(row)) {
            ++checkedFolders;
            checkedCases += row->data(0, Qt::UserRole + 1).toInt();
        }
    }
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
    for (int i = 0; libraryRow && i < libraryRow->childCount(); ++i) {
        if (isChecked(libraryRow->child(i)))
            folderIds.insert(libraryRow->child(i)->data(0, Qt::UserRole).toString());
    }
    return backup.selected(folderIds, isChecked(baziRow), settingsBox->isChecked(), isChecked(tarotRow));
}

bool BackupSelectionDialog::settingsIncluded() const
{
    return settingsBox->isChecked();
}
