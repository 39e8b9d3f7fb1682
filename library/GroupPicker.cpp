/*
 * Lets the user choose where a case, or a selection of cases, is to be grouped, or which case to
 * add to a given group. The picker reads all candidates once when it is built, and each change of
 * search text, folder or filter rebuilds the result list from that copy. Rows carry the id, folder
 * and name of their choice as item data, which the calling function reads after the dialog is
 * accepted. It then asks for confirmation and shows the picker again if the user goes back; only a
 * confirmed choice is returned filled in.
 */
#include "library/GroupPicker.h"

#include "chartview/ActionGuard.h"
#include "chartview/FolderChoices.h"
#include "chartview/WorkWait.h"
#include "shell/ShellHelpers.h"
#include "chartview/PickerCombos.h"
#include "chartview/WindowSizing.h"
#include "charttext/CaseText.h"
#include "chartview/BrowserRole.h"
#include "library/CaseBlocks.h"
#include "library/ListPages.h"
#include "chartview/BrowserRows.h"
#include "chartview/RecordBrowser.h"
#include "store/Store.h"
#include "store/TextRules.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Stored on the same items as the BrowserRole values, so these numbers must not coincide with any
// role used there.
enum : int { ChoiceFolderRole = Qt::UserRole + 40, ChoiceNameRole = Qt::UserRole + 41 };

class Picker {
public:
    // A non-empty `group` means that cases are being sought for that group; an empty one means
    // that a target is sought, which may be a group or a single case.
    Picker(QWidget* parent, Store& store, const QString& recordId, const QString& folderId, const QJsonObject& group,
            const QSet<QString>& selection)
        : dialog(parent)
        , recordId(recordId)
        , groupMode(!group.isEmpty())
        , selection(selection)
    {
        dialog.setObjectName(QStringLiteral("groupPicker"));
        dialog.setWindowTitle(groupMode ? QStringLiteral("添加卦例") : QStringLiteral("添加到已有卦例或卦例组"));
        auto* layout = new QVBoxLayout(&dialog);
        search = new PickerSearchInput(&dialog);
        search->setObjectName(QStringLiteral("groupSearch"));
        search->setAccessibleName(QStringLiteral("搜索卦例"));
        search->setPlaceholderText(QStringLiteral("搜索名称、日期或卦名"));
        addClearSearchButton(search);
        layout->addWidget(search);
        auto* filters = new QHBoxLayout;
        folderBox = new QuietCombo(&dialog);
        folderBox->setAccessibleName(QStringLiteral("分类选择"));
        // The folders and the cases are read beside the window: a library may hold a million folders.
        folders = new FolderChoices(QStringLiteral("全部分类"), nullptr, folderBox);
        offerFolderChoices(folderBox, folders);
        {
            // The folders have to be read first, since collecting the blocks takes the folder list
            // they offer. The wait lives only in this scope and is finished before the rest of the
            // window is built.
            WorkWait wait(nullptr);
            folders->read(store, wait.callback());
            blocks = collectCaseBlocks(store, folders->offered(), wait.callback());
            wait.finish();
        }
        // A folder that is not found falls back to row 0. The change signal is connected further
        // down, so this does not start a fill.
        folderBox->setCurrentIndex(std::max(0, folders->rowOf(folderId)));
        groupsOnly = new QCheckBox(QStringLiteral("只看卦例组"), &dialog);
        // Hidden when cases are sought for a group. It then stays unticked, so its test in fill()
        // has no effect.
        groupsOnly->setVisible(!groupMode);
        filters->addWidget(folderBox, 1);
        filters->addWidget(groupsOnly);
        layout->addLayout(filters);
        // Plain rows: a group's member rows carry the group's id and header
        // flag (choosing one chooses the group) but are drawn as the cases they are.
        list = createPlainLibraryList(QStringLiteral("搜索结果"), &dialog);
        list->setObjectName(QStringLiteral("groupChoices"));
        layout->addWidget(list, 1);
        empty = new QLabel(QStringLiteral("没有可选择的卦例或卦例组"), &dialog);
        layout->addWidget(empty);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        ok = buttons->button(QDialogButtonBox::Ok);
        // Buttons in a dialog are auto-default, which lets Enter press one of them; in this window
        // Enter in the search field has to run the search.
        for (QAbstractButton* button : buttons->buttons()) {
            static_cast<QPushButton*>(button)->setAutoDefault(false);
        }
        layout->addWidget(buttons);
        timer.setSingleShot(true);
        timer.setInterval(350);

        // The old results go at once and OK is disabled, so a row that no longer fits the text
        // cannot be accepted during the delay. Each change restarts the timer: keys at 0, 100 and
        // 200 ms give one search at 550 ms.
        QObject::connect(search, &QLineEdit::textChanged, &dialog, [this] {
            list->clear();
            ok->setEnabled(false);
            timer.start();
        });
        QObject::connect(&timer, &QTimer::timeout, &dialog, [this] { fill(); });
        QObject::connect(groupsOnly, &QCheckBox::toggled, &dialog, [this] { fill(); });
        QObject::connect(folderBox, &QComboBox::currentIndexChanged, &dialog, [this] { fill(); });
        // Enter searches without the delay. The timer is stopped first, or it would fill the list
        // again and move the user back to the first row after the focus has gone there.
        QObject::connect(search, &QLineEdit::returnPressed, &dialog, [this] {
            timer.stop();
            fill();
            if (list->count() > 0) {
                list->setFocus(Qt::OtherFocusReason);
            }
        });
        QObject::connect(list, &QListWidget::itemSelectionChanged, &dialog,
                [this] { ok->setEnabled(!list->selectedItems().isEmpty()); });
        // Accepting needs a selected row, because the choice is read from the selection afterwards
        // and not from the activated item.
        QObject::connect(list, &QListWidget::itemActivated, &dialog, [this](QListWidgetItem* item) {
            if (item->isSelected()) {
                dialog.accept();
            }
        });
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        // The first fill is explicit, as nothing that happened before the connections could
        // trigger one.
        fill();
        search->setFocus(Qt::OtherFocusReason);
        resizeWindowToScreen(&dialog, QSize(480, 450));
    }

    // Rebuilds the list from `blocks` without touching the store. It ends with the first row
    // current and OK matching the selection, whichever control caused it.
    void fill()
    {
        list->clear();
        // Compatibility normalisation turns full-width input into its plain form, so "２０２４" is
        // searched as "2024".
        const QString query = trimmedText(search->text().normalized(QString::NormalizationForm_KC));
        const QString folder = folderBox->currentData().toString();
        const QList<CaseBlock> found = searchCaseBlocks(blocks, query,
                groupMode ? CaseBlockSearchMode::PickerCasesOnly : CaseBlockSearchMode::Picker, recordId);
        for (const CaseBlock& block : found) {
            // Skips blocks outside the chosen folder (an empty folder id means no restriction),
            // blocks whose id is already in the selection, and single cases while only groups are
            // wanted.
            if ((!folder.isEmpty() && block.folderId != folder) || selection.contains(block.id)
                    || (groupsOnly->isChecked() && !block.isGroup())) {
                continue;
            }
            if (block.isGroup()) {
                const QString name = block.header.value(QStringLiteral("name")).toString();
                auto* header = row(block, name);
                header->setText(QStringLiteral("卦例组，%1，共%2条卦例，%3")
                                        .arg(name)
                                        .arg(block.members.size())
                                        .arg(block.folderName));
                header->setData(Qt::AccessibleTextRole, QStringLiteral("卦例组 %1 %2条卦例 %3")
                                                                .arg(name)
                                                                .arg(block.members.size())
                                                                .arg(block.folderName));
                // Without a search a group is just its header row. With one, its members follow: a
                // group of three takes one row in the first case and four in the second.
                if (query.isEmpty()) {
                    continue;
                }
            }
            // Member rows get the group's name, so choosing any of them gives the same result as
            // choosing the header.
            const QString singleName = block.isGroup() ? block.header.value(QStringLiteral("name")).toString()
                                                       : charttext::caseTitle(block.members.value(0));
            for (const QJsonObject& member : block.members) {
                const QString title = charttext::caseTitle(member);
                const bool hit = block.isGroup() && member.value(QStringLiteral("searchMatch")).toBool();
                // In a group the text starts with the member's ordinal, after "匹配 " if the member
                // itself was found, as in "匹配 2，" and the title. A single case shows its title
                // followed by its folder.
                const QString first = block.isGroup()
                                              ? (hit ? QStringLiteral("匹配 ") : QString())
                                                        + QString::number(member.value(QStringLiteral("ordinal")).toInt())
                                                        + QStringLiteral("，") + title
                                              : title + QStringLiteral("，") + block.folderName;
                auto* item = row(block, singleName);
                // Has to come before the text and the spoken form are set: both are derived from
                // what the item holds by then, and row() stores neither.
                fillRecordItem(item, member, title);
                item->setText(plainRowText(item, first));
                const QString spoken = item->data(Qt::AccessibleTextRole).toString();
                item->setData(Qt::AccessibleTextRole,
                        block.isGroup() ? (hit ? QStringLiteral("匹配 ") : QString()) + spoken
                                        : spoken + QStringLiteral("，") + block.folderName);
            }
        }
        // Numbering waits until all rows are in, because it needs their final count.
        list->setRowNumbering(0, list->count());
        if (list->count() > 0) {
            list->setCurrentRow(0);
        }
        empty->setVisible(list->count() == 0);
        // Set directly as well as by the selection signal, since clearing a list resets its
        // selection without emitting one.
        ok->setEnabled(!list->selectedItems().isEmpty());
    }

    // Creating the item with the list as parent appends it and gives the list ownership, so
    // list->clear() deletes it. The four values stored here are everything chooseCaseGroupTarget
    // learns about a choice.
    QListWidgetItem* row(const CaseBlock& block, const QString& name)
    {
        auto* item = new QListWidgetItem(list);
        item->setData(BrowserRole::IdRole, block.id);
        item->setData(BrowserRole::GroupHeaderRole, block.isGroup());
        item->setData(ChoiceFolderRole, block.folderId);
        item->setData(ChoiceNameRole, name);
        return item;
    }

    // Declared first and so destroyed last. The widgets behind the plain pointers below belong to
    // it, directly or through a child, and must not be deleted separately.
    QDialog dialog;
    QString recordId;
    bool groupMode;
    QSet<QString> selection;
    PickerSearchInput* search = nullptr;
    QuietCombo* folderBox = nullptr;
    QCheckBox* groupsOnly = nullptr;
    RecordBrowser* list = nullptr;
    QLabel* empty = nullptr;
    QPushButton* ok = nullptr;
    FolderChoices* folders = nullptr;
    // Filled once in the constructor; changes made in the store while the picker is open do not
    // show.
    QList<CaseBlock> blocks;
    QTimer timer;
};

// True only when the join button was clicked. Cancel is the default button, so Enter alone or
// closing the box does not join anything.
bool askJoin(QWidget* parent, const QString& subject, const QString& group, const QString& folder)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("加入卦例组"),
            QStringLiteral("将%1添加到“%2”，保存在“%3”分类。").arg(subject, group, folder), QMessageBox::Cancel,
            parent);
    QPushButton* join = box.addButton(QStringLiteral("加入卦例组"), QMessageBox::AcceptRole);
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    return box.clickedButton() == join;
}

// The name of a new group, or empty when the user went back.
QString askNewGroup(QWidget* parent, const QString& subject, const QString& caseName, const QString& folder)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("新建卦例组"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QLabel(QStringLiteral("将%1与“%2”组成新卦例组，保存在“%3”分类。").arg(subject, caseName, folder),
            &dialog);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* name = new QLineEdit(&dialog);
    name->setAccessibleName(QStringLiteral("卦例组名称（选填）"));
    name->setPlaceholderText(QStringLiteral("卦例组名称（选填）"));
    layout->addWidget(name);
    layout->addWidget(new QLabel(QStringLiteral("未填写时将使用目标卦例名称。"), &dialog));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &dialog);
    QPushButton* create = buttons->addButton(QStringLiteral("创建并加入"), QDialogButtonBox::AcceptRole);
    layout->addWidget(buttons);
    QString chosen;
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The button's click is handled here and not through the box's accepted signal, so a name that
    // fails validation can keep the dialog open.
    QObject::connect(create, &QPushButton::clicked, &dialog, [&] {
        // A blank field stands for the target case's name, which passes through the same
        // validation. If validateGroupName throws, the warning appears and the text stays for
        // correction.
        const QString candidate = trimmedText(name->text()).isEmpty() ? caseName : name->text();
        try {
            chosen = validateGroupName(candidate);
            dialog.accept();
        } catch (const std::exception& error) {
            QMessageBox::warning(&dialog, QStringLiteral("卦例组名称"), userMessageOf(error, QStringLiteral("卦例组名称无效")));
        }
    });
    // `chosen` is set only just before accept(), so leaving by any other way returns an empty
    // name.
    return dialog.exec() == QDialog::Accepted ? chosen : QString();
}

} // namespace

// Returns an empty GroupChoice when the picker is cancelled. Otherwise the choice holds the id of
// the chosen row, the folder and name of the resulting group, and a flag that is true only when
// the row is an existing group.
GroupChoice chooseCaseGroupTarget(QWidget* parent, Store& store, const QString& recordId, const QString& folderId,
        const QJsonObject& group, const QSet<QString>& selection)
{
    // Built once outside the loop, so going back from a confirmation finds the search text, folder
    // and list as they were left, without another read of the store.
    Picker picker(parent, store, recordId, folderId, group, selection);
    const QString subject = selection.isEmpty() ? QStringLiteral("此卦例")
                                                : QStringLiteral("所选 %1 条卦例").arg(selection.size());
    while (picker.dialog.exec() == QDialog::Accepted) {
        const QList<QListWidgetItem*> selected = picker.list->selectedItems();
        if (selected.isEmpty()) {
            return {};
        }
        const QListWidgetItem* row = selected.first();
        const QString target = row->data(BrowserRole::IdRole).toString();
        const QString folder = row->data(ChoiceFolderRole).toString();
        const QString name = row->data(ChoiceNameRole).toString();
        const bool isGroup = row->data(BrowserRole::GroupHeaderRole).toBool();
        // The group is already known here, so its folder and name come from `group` and the row
        // supplies only the case to add. The question therefore names the chosen case instead of
        // `subject`.
        if (!group.isEmpty()) {
            const QString groupName = group[QStringLiteral("name")].toString();
            const QString groupFolder = group[QStringLiteral("folder")].toString();
            if (askJoin(parent, QStringLiteral("“%1”").arg(name), groupName, picker.folders->nameOf(groupFolder))) {
                return {target, groupFolder, groupName, false};
            }
        } else if (isGroup) {
            if (askJoin(parent, subject, name, picker.folders->nameOf(folder))) {
                return {target, folder, name, true};
            }
        } else {
            // Two single cases make a new group in the folder of the chosen case. An empty name
            // means the user went back, and the loop shows the picker again.
            const QString groupName = askNewGroup(parent, subject, name, picker.folders->nameOf(folder));
            if (!groupName.isEmpty()) {
                return {target, folder, groupName, false};
            }
        }
    }
    return {};
}

void PickerSearchInput::keyPressEvent(QKeyEvent* event)
{
    // Accepting the event keeps Enter from travelling on to the dialog, where it would press the
    // default button. The signal is emitted by hand because the base class is bypassed; Enter with
    // a modifier still goes to QLineEdit.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            && shell::keyModifiers(event) == Qt::NoModifier) {
        emit returnPressed();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
