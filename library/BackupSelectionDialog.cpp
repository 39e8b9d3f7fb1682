/*
 * Shows a backup's outline as a checkable tree, keeps the summary and buttons in step with the
 * ticks, and turns the result into a BackupChoice. The contents model holds the ticks of the tree
 * and settingsBox holds its own; a change in either runs updateSummary, which works out all texts
 * and button states afresh. choice() takes the ticks out as a value, and cutFrom applies that
 * value to a backup.
 */
#include "library/BackupSelectionDialog.h"

#include "backup/PortableBackup.h"
#include "chartview/ReadingLabel.h"
#include "library/BackupContentsModel.h"
#include "library/CheckTreeView.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

std::unique_ptr<PortableBackup> BackupChoice::cutFrom(const PortableBackup& backup) const
{
    // The predicate owns this copy and does not capture the BackupChoice, so it stays valid on its
    // own.
    const BackupFolderChoice chosen = folders;
    return backup.selected([chosen](QStringView id) { return chosen.contains(id); }, !chosen.isEmpty(), bazi,
                           settings, tarot);
}

bool BackupChoice::brings(const QString& key) const
{
    if (key.isEmpty())
        return true;
    if (key == QLatin1String("settings.json"))
        return settings;
    if (key == QLatin1String("bazi.ndjson"))
        return bazi;
    if (key == QLatin1String("tarot.ndjson"))
        return tarot;
    // Any other key is taken for a folder id; one the outline does not know gives false.
    return folders.contains(key);
}

// Reads all four record members before the dialog can appear, on the calling thread. A caller that
// already has the outline uses the other constructor.
BackupSelectionDialog::BackupSelectionDialog(const PortableBackup& backup, bool importMode, QWidget* parent)
    : BackupSelectionDialog(backup, readBackupOutline(backup), importMode, parent)
{
}

BackupSelectionDialog::BackupSelectionDialog(const PortableBackup& backup, BackupOutline outline, bool importMode,
                                             QWidget* parent)
    : QDialog(parent), backup(backup), importMode(importMode)
{
    setObjectName("backupSelection");
    setWindowTitle(importMode ? "选择导入内容" : "选择备份内容");
    resize(500, 430);
    auto* layout = new QVBoxLayout(this);

    settingsBox = new QCheckBox("应用设置", this);
    settingsBox->setObjectName("backupSettings");
    // Only an explicit false counts as not included: a missing key reads as undefined, which
    // differs from false. In the false case the box is both cleared and hidden, so the settings
    // stay out of the choice.
    const bool included = backup.settings.value("applicationSettingsIncluded") != QJsonValue(false);
    settingsBox->setChecked(included);
    settingsBox->setVisible(included);
    layout->addWidget(settingsBox);

    // The rows are made as the tree shows them: a backup may hold millions of folders.
    contents = new library::BackupContentsModel(std::make_shared<const BackupOutline>(std::move(outline)), this);
    tree = new library::CheckTreeView(this);
    tree->setFont(QApplication::font());
    tree->setStyleSheet("QTreeView::item { min-height: 28px; padding: 2px 0; }");
    tree->setObjectName("backupContents");
    tree->setAccessibleName("备份内容");
    tree->setHeaderHidden(true);
    tree->setModel(contents);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    layout->addWidget(tree, 1);

    summary = new ReadingLabel(this);
    summary->setObjectName("backupSummary");
    summary->setWordWrap(true);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    summary->setFocusPolicy(Qt::TabFocus);
    layout->addWidget(summary);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    cancelButton = buttons->button(QDialogButtonBox::Cancel);
    cancelButton->setText("取消");
    primary = buttons->addButton(importMode ? "合并导入" : "保存到文件", QDialogButtonBox::AcceptRole);
    primary->setObjectName("backupPrimary");
    primary->setDefault(true);
    if (importMode) {
        replaceButton = buttons->addButton("替换导入", QDialogButtonBox::ActionRole);
        replaceButton->setObjectName("backupReplace");
        // A button with the action role does not make the button box emit accepted, so it closes
        // the dialog itself. replace is set first, so whoever handles the acceptance already sees
        // it.
        connect(replaceButton, &QPushButton::clicked, this, [this] {
            replace = true;
            accept();
        });
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // The model keeps its counts row by row: the summary costs the same however many folders
    // there are, and a toggle of all of them is one change.
    connect(contents, &QAbstractItemModel::dataChanged, this, [this] { updateSummary(); });
    connect(settingsBox, &QCheckBox::toggled, this, [this] { updateSummary(); });
    // The signals report only later changes, so the first texts and button states are set here.
    // The summary and the buttons must exist by now.
    updateSummary();
    if (contents->rowCount() > 0) {
        tree->setCurrentIndex(contents->index(0, 0));
        tree->setFocus();
    }
}

// Tab walks the controls in the order they stand. The button box orders its part of the focus
// chain anew whenever the replace button is shown or hidden, and on this Qt that left 取消 and the
// way back to the tree out of the chain.
bool BackupSelectionDialog::focusNextPrevChild(bool next)
{
    QList<QWidget*> order{settingsBox, tree, summary, primary, replaceButton, cancelButton};
    // replaceButton is null outside import mode, so the null test has to come first. Hidden and
    // disabled controls drop out too, which makes the order follow the current state at each key
    // press.
    order.removeIf([](const QWidget* widget) {
        return widget == nullptr || !widget->isVisible() || !widget->isEnabled()
               || (widget->focusPolicy() & Qt::TabFocus) == 0;
    });
    // When the focus is on a widget outside this list, Qt's own order decides.
    const qsizetype at = order.indexOf(focusWidget());
    if (at < 0) {
        return QDialog::focusNextPrevChild(next);
    }
    const qsizetype count = order.size();
    // Going back adds count - 1 instead of subtracting 1, which keeps the remainder from turning
    // negative: with 5 controls, back from 0 gives (0 + 4) % 5 = 4, the last one.
    order.at((at + (next ? 1 : count - 1)) % count)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void BackupSelectionDialog::updateSummary()
{
    const qsizetype checkedFolders = contents->checkedFolders();
    const bool bazi = contents->isChecked(contents->baziRow());
    const bool tarot = contents->isChecked(contents->tarotRow());
    // Folders are counted here, not cases, so a checked folder without cases is content too.
    const bool someContent = checkedFolders > 0 || bazi || tarot;
    QStringList lines{QStringLiteral("应用设置：%1").arg(settingsBox->isChecked() ? "已选" : "未选")};
    // A line appears when the backup has such content, ticked or not; an unticked kind stays
    // listed with 0.
    if (contents->libraryRow().isValid())
        lines.append(QStringLiteral("六爻：%1 个分类，%2 条卦例").arg(checkedFolders).arg(contents->checkedCases()));
    if (contents->baziRow().isValid())
        lines.append(QStringLiteral("八字：%1 条命例").arg(bazi ? contents->baziCharts() : 0));
    if (contents->tarotRow().isValid())
        lines.append(QStringLiteral("塔罗：%1 条记录").arg(tarot ? contents->tarotCharts() : 0));
    summary->setText(lines.join('\n'));
    summary->setAccessibleName(lines.join(QStringLiteral("，")));
    // The settings alone are enough to go on. In import mode the button then reads 恢复设置 and the
    // replace button is hidden; with nothing ticked, the primary button is disabled as well.
    primary->setEnabled(someContent || settingsBox->isChecked());
    if (importMode) {
        primary->setText(someContent ? "合并导入" : "恢复设置");
        replaceButton->setVisible(someContent);
    }
}

BackupChoice BackupSelectionDialog::choice() const
{
    // The values are matched by position with the fields folders, bazi, settings and tarot. The
    // last three are all bool, so a swap would still compile.
    return BackupChoice{contents->folderChoice(), contents->isChecked(contents->baziRow()), settingsBox->isChecked(),
                        contents->isChecked(contents->tarotRow())};
}

std::unique_ptr<PortableBackup> BackupSelectionDialog::selection() const
{
    // Each call cuts a new part from the current ticks, and the caller owns it.
    return choice().cutFrom(backup);
}

bool BackupSelectionDialog::settingsIncluded() const
{
    // Tells whether the box is ticked now, not whether the backup holds settings.
    return settingsBox->isChecked();
}
