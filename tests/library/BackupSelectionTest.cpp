#include "BackupFixture.h"

#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "library/BackupCommands.h"
#include "library/BackupOutline.h"
#include "library/BackupSelectionDialog.h"
#include "library/CheckTreeView.h"
#include "support/TestRegistry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace backupfix;

namespace {

QStringList rowTexts(const QAbstractItemModel* model)
{
    QStringList texts;
    for (int i = 0; i < model->rowCount(); ++i) {
        const QModelIndex top = model->index(i, 0);
        texts.append(top.data().toString());
        for (int j = 0; j < model->rowCount(top); ++j)
            texts.append("  " + model->index(j, 0, top).data().toString());
    }
    return texts;
}

void setChecked(QAbstractItemModel* model, const QModelIndex& row, bool checked)
{
    model->setData(row, checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

// Answers the modal windows of a command as they come: the chooser by the named button, every
// question with Yes and every message with OK; remembers each message box's title and text.
class ModalAnswers : public QObject {
public:
    // choose, when given, changes the chooser's rows before the button is pressed.
    explicit ModalAnswers(QString chooserButton, std::function<void(QAbstractItemModel*)> choose = {})
        : button(std::move(chooserButton)), choose(std::move(choose))
    {
        connect(&timer, &QTimer::timeout, this, [this] { answer(); });
        timer.start(20);
    }
    QStringList seen;
    // The titles of the choosers answered.
    QStringList choosers;

private:
    void answer()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (modal->objectName() == "backupSelection") {
            choosers.append(modal->windowTitle());
            if (choose)
                choose(modal->findChild<library::CheckTreeView*>("backupContents")->model());
            modal->findChild<QPushButton*>(button)->click();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen.append(box->windowTitle() + "|" + box->text());
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            (yes ? yes : box->button(QMessageBox::Ok))->click();
        }
    }
    QString button;
    std::function<void(QAbstractItemModel*)> choose;
    QTimer timer;
};

} // namespace

class BackupSelectionTest : public QObject {
    Q_OBJECT

private slots:
    // The outline the import command takes while the backup's read checks its records is the
    // outline read from the checked backup: folders in the settings' order with their names and
    // cases, the eight-characters records and their charts.
    void outlineTakenWhileReading()
    {
        Workspace ws;
        seedSample(ws.store());
        const QString first = ws.store().addFolder(QStringLiteral("甲"));
        QStringList order{first};
        for (const QJsonValue& folder : ws.store().folders()) {
            const QString id = folder.toObject().value("id").toString();
            if (id != first)
                order.prepend(id);
        }
        ws.store().setFolderOrder(order);
        QTemporaryDir dir;
        const QString path = dir.filePath("sample.syq");
        exportPortable(ws.store())->write(path);

        PortableBackup read;
        BackupOutlineBuilder builder;
        read.checkedRecords = [&builder](const QString& member, const QJsonObject& record) {
            builder.add(member, record);
        };
        read.read(path);
        read.checkedRecords = nullptr;
        const BackupOutline taken = builder.finish(read.settings);
        const BackupOutline again = readBackupOutline(read);
        QCOMPARE(taken.folderCount(), 3);
        QCOMPARE(again.folderCount(), taken.folderCount());
        QStringList rows;
        for (qsizetype place = 0; place < taken.folderCount(); ++place) {
            const qsizetype folder = taken.folderAt(place);
            QCOMPARE(again.folderAt(place), folder);
            QCOMPARE(again.folderId(folder), taken.folderId(folder));
            QCOMPARE(again.folderName(folder), taken.folderName(folder));
            QCOMPARE(again.folderCases(folder), taken.folderCases(folder));
            rows.append(QStringLiteral("%1 %2").arg(taken.folderName(folder)).arg(taken.folderCases(folder)));
        }
        QCOMPARE(rows, QStringList({"生活 2", "工作 2", "甲 0"}));
        QVERIFY(taken.bazi && again.bazi);
        QCOMPARE(taken.baziCharts, 1);
        QCOMPARE(again.baziCharts, 1);
        QCOMPARE(taken.tarot, again.tarot);
    }

    void exportChooser()
    {
        Workspace ws;
        const QStringList folders = seedSample(ws.store());
        const auto backup = exportPortable(ws.store());
        BackupSelectionDialog dialog(*backup, false, nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("选择备份内容"));
        auto* tree = dialog.findChild<library::CheckTreeView*>("backupContents");
        QAbstractItemModel* model = tree->model();
        auto* summary = dialog.findChild<QLabel*>("backupSummary");
        auto* primary = dialog.findChild<QPushButton*>("backupPrimary");
        auto* settings = dialog.findChild<QCheckBox*>("backupSettings");
        QCOMPARE(rowTexts(model), QStringList({"六爻", "  工作 2条卦例", "  生活 2条卦例", "八字命例"}));
        QCOMPARE(summary->text(), QStringLiteral("应用设置：已选\n六爻：2 个分类，4 条卦例\n八字：1 条命例"));
        QCOMPARE(summary->accessibleName(), QStringLiteral("应用设置：已选，六爻：2 个分类，4 条卦例，八字：1 条命例"));
        QCOMPARE(primary->text(), QStringLiteral("保存到文件"));
        QVERIFY(!dialog.findChild<QPushButton*>("backupReplace"));

        const QModelIndex library = model->index(0, 0);
        setChecked(model, model->index(0, 0, library), false);
        QCOMPARE(library.data(Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
        QCOMPARE(summary->text().split('\n').at(1), QStringLiteral("六爻：1 个分类，2 条卦例"));
        setChecked(model, model->index(1, 0, library), false);
        setChecked(model, model->index(1, 0), false);
        settings->setChecked(false);
        QVERIFY(!primary->isEnabled());
        settings->setChecked(true);
        QVERIFY(primary->isEnabled());

        setChecked(model, model->index(1, 0, library), true);
        // Pictures for a look by eye when SHIYUAN_SHOT_DIR names a folder.
        const QString shots = qEnvironmentVariable("SHIYUAN_SHOT_DIR");
        if (!shots.isEmpty()) {
            dialog.show();
            tree->expand(library);
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            dialog.grab().save(shots + "/backup-selection.png");
        }
        const auto part = dialog.selection();
        QCOMPARE(part->recordCounts.value("folders.ndjson"), 1);
        QCOMPARE(part->recordCounts.value("cases.ndjson"), 2);
        QVERIFY(!part->includesBazi);
        QVERIFY(!dialog.replaceRequested());
        Q_UNUSED(folders);
    }

    // One toggle of "六爻" changes every folder row with one notice; the summary, written from
    // counts kept row by row, follows it exactly, as it follows single rows, and the choice
    // follows the rows. A notice and a summary per folder row froze the window over many folders.
    void manyFoldersSummary()
    {
        Workspace ws;
        for (int i = 0; i < 60; ++i)
            ws.store().addFolder(QStringLiteral("分类%1").arg(i));
        const auto backup = exportPortable(ws.store());
        BackupSelectionDialog dialog(*backup, false, nullptr);
        auto* tree = dialog.findChild<library::CheckTreeView*>("backupContents");
        QAbstractItemModel* model = tree->model();
        auto* summary = dialog.findChild<QLabel*>("backupSummary");
        const QModelIndex library = model->index(0, 0);
        QCOMPARE(model->rowCount(library), 60);

        int notices = 0;
        connect(model, &QAbstractItemModel::dataChanged, &dialog, [&] { ++notices; });
        tree->toggleRow(library);
        QCOMPARE(summary->text(), QStringLiteral("应用设置：已选\n六爻：0 个分类，0 条卦例"));
        // The folder rows together, then the six-line row.
        QCOMPARE(notices, 2);

        setChecked(model, model->index(59, 0, library), true);
        setChecked(model, model->index(3, 0, library), true);
        QCOMPARE(summary->text().split('\n').at(1), QStringLiteral("六爻：2 个分类，0 条卦例"));
        QCOMPARE(dialog.selection()->recordCounts.value("folders.ndjson"), 2);
        tree->toggleRow(tree->model()->index(0, 0));
        QCOMPARE(summary->text().split('\n').at(1), QStringLiteral("六爻：60 个分类，0 条卦例"));
    }

    // A backup of settings only: nothing to list, "恢复设置" and no replace button; a backup
    // without application settings shows no settings box.
    void settingsOnlyImport()
    {
        Workspace ws;
        seedSample(ws.store());
        const QString path = ws.path("settings.syq");
        exportPortable(ws.store())->selected({}, false, true, false)->write(path);
        PortableBackup read;
        read.read(path);
        BackupSelectionDialog dialog(read, true, nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("选择导入内容"));
        QCOMPARE(dialog.findChild<library::CheckTreeView*>("backupContents")->model()->rowCount(), 0);
        QCOMPARE(dialog.findChild<QPushButton*>("backupPrimary")->text(), QStringLiteral("恢复设置"));
        QVERIFY(dialog.findChild<QPushButton*>("backupReplace")->isHidden());
        QCOMPARE(dialog.findChild<QLabel*>("backupSummary")->text(), QStringLiteral("应用设置：已选"));

        const QString bare = ws.path("bare.syq");
        exportPortable(ws.store())->selected({}, false, false, false)->write(bare);
        PortableBackup withoutSettings;
        withoutSettings.read(bare);
        BackupSelectionDialog second(withoutSettings, true, nullptr);
        QVERIFY(second.findChild<QCheckBox*>("backupSettings")->isHidden());
        QCOMPARE(second.findChild<QLabel*>("backupSummary")->text(), QStringLiteral("应用设置：未选"));
        QVERIFY(!second.findChild<QPushButton*>("backupPrimary")->isEnabled());
    }

    // Tab walks every control of the import chooser in the order they stand, round to the first
    // and back with Shift+Tab: the buttons, 取消 included, and the tree again.
    void keyboardWalk()
    {
        Workspace ws;
        seedSample(ws.store());
        const QString path = ws.path("walk.syq");
        exportPortable(ws.store())->write(path);
        PortableBackup read;
        read.read(path);
        BackupSelectionDialog dialog(read, true, nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        auto* tree = dialog.findChild<library::CheckTreeView*>("backupContents");
        tree->setFocus();
        auto focused = [&] {
            QWidget* widget = QApplication::focusWidget();
            auto* button = qobject_cast<QPushButton*>(widget);
            return button ? button->text() : widget ? widget->objectName() : QString();
        };
        const QStringList forward{"backupSummary", "合并导入", "替换导入", "取消", "backupSettings", "backupContents"};
        QStringList walked;
        for (qsizetype i = 0; i < forward.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked.append(focused());
        }
        QCOMPARE(walked, forward);
        walked.clear();
        for (qsizetype i = 0; i < forward.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            walked.append(focused());
        }
        QCOMPARE(walked, QStringList({"backupSettings", "取消", "替换导入", "合并导入", "backupSummary", "backupContents"}));
    }

    // The File menu commands end to end: an export with a wrong extension is refused, a real
    // export and a merge into an empty workspace report what was added.
    void menuCommands()
    {
        Workspace source;
        seedSample(source.store());
        QWidget window;
        QString chosen;
        BackupCommands::Hooks hooks;
        hooks.chooseFile = [&](bool) { return chosen; };
        BackupCommands commands([&]() -> Store& { return source.store(); }, &window, hooks);
        QCOMPARE(commands.exportAction()->text(), QStringLiteral("导出备份"));
        {
            ModalAnswers answers("backupPrimary");
            chosen = source.path("wrong.zip");
            commands.exportBackup();
            QCOMPARE(answers.seen, QStringList{"备份失败|请使用 .syq 文件格式。"});
        }
        {
            ModalAnswers answers("backupPrimary");
            chosen = source.path("whole.SYQ");
            commands.exportBackup();
            QCOMPARE(answers.seen, QStringList{"备份完成|资料已备份。"});
        }
        Workspace target;
        bool refreshed = false;
        BackupCommands::Hooks targetHooks = hooks;
        targetHooks.showImportedLibrary = [&] { return refreshed = true; };
        BackupCommands importing([&]() -> Store& { return target.store(); }, &window, targetHooks);
        ModalAnswers answers("backupPrimary");
        importing.importBackup();
        QCOMPARE(answers.seen, QStringList({"合并导入？|将导入所选内容。\n重复的记录保留电脑上的。\n同时恢复备份中的设置。",
                                            "导入完成|导入完成，新增3个分类、5条记录、4条批注。\n设置已恢复。"}));
        QVERIFY(refreshed);
        QCOMPARE(target.store().folders().size(), 2);
    }

    // The export asks for the folders first, whatever the workspace holds: a case it cannot write
    // never refuses a choice; it is left out of what is written and named, with what the user can
    // do, and every chosen folder is written.
    void exportAroundACaseItCannotWrite()
    {
        Workspace source;
        seedSample(source.store());
        source.store().execute("UPDATE records SET payload=json_set(payload,'$.judgment',char(7)) "
                               "WHERE json_extract(payload,'$.question')='问出行'");
        QWidget window;
        const QString path = source.path("part.syq");
        BackupCommands::Hooks hooks;
        hooks.chooseFile = [&](bool) { return path; };
        BackupCommands commands([&]() -> Store& { return source.store(); }, &window, hooks);
        {
            ModalAnswers answers("backupPrimary");
            commands.exportBackup();
            QCOMPARE(answers.choosers, QStringList{"选择备份内容"});
            QCOMPARE(answers.seen.size(), 1);
            QVERIFY2(answers.seen.first().startsWith(QStringLiteral("备份完成|备份已写出。"))
                             && answers.seen.first().contains(
                                     QStringLiteral("卦例「问出行」无法备份：断语包含不支持的控制字符，它的批注也没有备份；"
                                                    "可在程序中修改这条卦例的文字后再备份。")),
                     qPrintable(answers.seen.first()));
        }
        PortableBackup written;
        written.read(path);
        QCOMPARE(written.recordCounts.value("cases.ndjson"), 3);
    }
};

SHIYUAN_TEST(BackupSelectionTest)
#include "BackupSelectionTest.moc"
