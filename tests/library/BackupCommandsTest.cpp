// The File menu's backup commands as the user reads them: what the export says it carried
// otherwise than stored, and the import's messages that must not send the user the wrong way (a
// file that cannot be read, a damaged local row, a failure after the import committed).
#include "BackupFixture.h"

#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "chartview/LateBox.h"
#include "chartview/WindowHold.h"
#include "library/BackupCommands.h"
#include "support/ModalAnswers.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <stdexcept>

using namespace backupfix;
using shiyuan::test::ModalAnswers;

namespace {

// The commands over one workspace, the file chosen being path.
struct Commands {
    explicit Commands(Workspace& workspace, const QString& path = QString())
    {
        hooks.chooseFile = [this](bool) { return this->path; };
        this->path = path;
        commands = std::make_unique<BackupCommands>([&workspace]() -> Store& { return workspace.store(); }, &window,
                                                    hooks);
    }
    void rebuild(Workspace& workspace)
    {
        commands = std::make_unique<BackupCommands>([&workspace]() -> Store& { return workspace.store(); }, &window,
                                                    hooks);
    }
    QWidget window;
    QString path;
    BackupCommands::Hooks hooks;
    std::unique_ptr<BackupCommands> commands;
};

} // namespace

class BackupCommandsTest : public QObject {
    Q_OBJECT

private slots:
    // Rows the backup carries otherwise than stored, or leaves out, never stop it, and the
    // completion names each of them instead of "资料已备份".
    void exportSaysWhatItCarriedOtherwise()
    {
        Workspace source;
        seedSample(source.store());
        leaveGroupOfOne(source.store());
        source.store().execute("INSERT OR REPLACE INTO metadata VALUES('portable.settings','{\"showNaJia\":tru')");
        const QString chart = QStringLiteral("2b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed");
        source.store().execute("UPDATE metadata SET value=json_set(value,'$.createdAt',json('1e999')) WHERE key=?",
                               {"portable.bazi.ndjson." + chart});
        Commands commands(source, source.path("out.syq"));
        ModalAnswers answers{QString()};
        commands.commands->exportBackup();
        QCOMPARE(answers.boxes,
                 QStringList{QStringLiteral("备份完成|备份已写出。\n"
                                            "本机的设置记录有无法读取的内容，备份中写入的是程序正在使用的设置（无法读取的项按默认值）。\n"
                                            "卦例组「独组」只有一条卦例「问出行」，已作为单独的卦例备份（不含卦例组）。\n"
                                            "八字记录（%1）无法备份：资料已损坏，无法读取\n"
                                            "其下另有1条八字记录因此也没有备份。")
                                 .arg(chart)});
        PortableBackup written;
        written.read(commands.path);
        QCOMPARE(written.recordCounts.value("cases.ndjson"), 4);
        QCOMPARE(written.recordCounts.value("bazi.ndjson"), 1);
    }

    // However many records the export leaves out, its completion names the first few and counts
    // the others, so that the box fits the screen; the whole list is its detail text.
    void exportNamesTheFirstFewOfMany()
    {
        Workspace source;
        seedSample(source.store());
        QStringList named;
        source.store().transact(
                [&] {
                    for (int i = 0; i < 3000; ++i) {
                        const QString id = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
                        source.store().execute(
                                "INSERT INTO metadata VALUES(?,?)",
                                {"portable.tarot.ndjson." + id,
                                 QStringLiteral(R"({"id":"%1","kind":"chart","parentId":"6b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed",)"
                                                R"("data":{},"schemaVersion":1,"createdAt":1,"updatedAt":2})")
                                         .arg(id)});
                        named.append(QStringLiteral("塔罗记录（%1）无法备份：所属的上级记录已不存在").arg(id));
                    }
                },
                false);
        Commands commands(source, source.path("out.syq"));
        ModalAnswers answers{QString()};
        commands.commands->exportBackup();
        QCOMPARE(answers.boxes, QStringList{QStringLiteral("备份完成|备份已写出。\n") + named.mid(0, 5).join(u'\n')
                                            + QStringLiteral("\n另有2995条未在此列出，点“显示详情”可查看全部。")});
        QCOMPARE(answers.details, QStringList{named.join(u'\n')});
    }

    // A file the program may not open is said to be unreadable, not damaged.
    void unreadableFile()
    {
        Workspace target;
        const QString folder = target.path("folder.syq");
        QVERIFY(QDir().mkpath(folder));
        QStringList paths{folder};
        const QString closed = target.path("closed.syq");
        Workspace source;
        seedSample(source.store());
        exportPortable(source.store())->write(closed);
        QFile::setPermissions(closed, QFileDevice::WriteOwner);
        // Permissions hold nothing back from the superuser.
        if (!QFile(closed).open(QIODevice::ReadOnly))
            paths.append(closed);
        for (const QString& path : paths) {
            Commands commands(target, path);
            ModalAnswers answers{QString()};
            commands.commands->importBackup();
            QCOMPARE(answers.boxes, QStringList{QStringLiteral("导入失败|备份文件无法读取（%1），请检查文件是否存在和读取权限，"
                                                               "原资料未改动")
                                                        .arg(QDir::toNativeSeparators(path))});
        }
        QVERIFY(target.store().folders().isEmpty());
    }

    // Once the import committed, a failure while the library is shown again leaves it reported as
    // done, with what the user can do to see it.
    void committedImportIsDone()
    {
        Workspace source;
        seedSample(source.store());
        Workspace target;
        Commands commands(target, source.path("whole.syq"));
        exportPortable(source.store())->write(commands.path);
        commands.hooks.showImportedLibrary = []() -> bool { throw std::runtime_error("列表无法读取"); };
        commands.rebuild(target);
        ModalAnswers answers{QString()};
        commands.commands->importBackup();
        QCOMPARE(answers.boxes, QStringList({"合并导入？|将导入所选内容。\n重复的记录保留电脑上的。\n同时恢复备份中的设置。",
                                             "导入完成|导入完成，新增3个分类、5条记录、4条批注。\n设置已恢复。\n"
                                             "资料库未能重新显示（列表无法读取），重新启动程序后即可看到导入的资料。"}));
        QCOMPARE(target.store().folders().size(), 2);
    }

    // From the user's choice on, each long step of an export and an import shows the busy pointer
    // for as long as it runs, and its progress window while it runs.
    void longStepsShowTheBusyPointer()
    {
        // Large enough that each step takes a few turns of the event loop.
        Workspace library;
        Commands commands(library, library.path("charts.syq"));
        writeChartBackup(commands.path, 20000);
        QStringList steps;
        QStringList withoutPointer;
        QTimer watch;
        connect(&watch, &QTimer::timeout, &commands.window, [&] {
            if (auto* progress = qobject_cast<QProgressDialog*>(WindowHold::workDialog())) {
                const QString step = progress->windowTitle();
                if (!steps.contains(step))
                    steps << step;
                const QCursor* pointer = QGuiApplication::overrideCursor();
                if ((pointer == nullptr || pointer->shape() != Qt::BusyCursor) && !withoutPointer.contains(step))
                    withoutPointer << step;
                return;
            }
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && modal->objectName() == "backupSelection") {
                modal->findChild<QPushButton*>("backupPrimary")->click();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                (box->button(QMessageBox::Yes) != nullptr ? box->button(QMessageBox::Yes) : box->button(QMessageBox::Ok))
                    ->click();
            }
        });
        watch.start(0);
        commands.commands->importBackup();
        commands.path = library.path("out.syq");
        commands.commands->exportBackup();
        watch.stop();
        QCOMPARE(steps, (QStringList{"正在读取备份", "正在整理所选内容", "正在导入备份", "正在整理备份", "正在写入备份"}));
        QCOMPARE(withoutPointer, QStringList());
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        QVERIFY(QFile::exists(commands.path));
    }

    // A box that comes while an import writes (an update check that failed, say) opens beside the
    // import's progress, not over it, and the import goes on while the box is up.
    void aBoxDuringAnImportLetsItGoOn()
    {
        Workspace target;
        Commands commands(target, target.path("charts.syq"));
        writeChartBackup(commands.path, 20000);
        QPointer<QMessageBox> late;
        QProgressDialog* work = nullptr;
        QString labelAtBox;
        bool wentOn = false;
        bool besideWork = false;
        QStringList boxes;
        QTimer answers;
        connect(&answers, &QTimer::timeout, &commands.window, [&] {
            if (late != nullptr) {
                // While the box is up the import's count goes on; then the user closes it.
                wentOn = wentOn || (work != nullptr && work->labelText() != labelAtBox);
                besideWork = !late->frameGeometry().intersects(work->frameGeometry());
                if (wentOn || !WindowHold::held()) {
                    late->accept();
                }
                return;
            }
            auto* progress = qobject_cast<QProgressDialog*>(WindowHold::workDialog());
            if (work == nullptr && progress != nullptr && progress->labelText().startsWith("正在导入备份")
                && progress->labelText().contains("已处理")) {
                work = progress;
                showLateMessage(&commands.window, QMessageBox::Warning, "检查更新", "暂时无法检查更新，请稍后重试。");
                late = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                QVERIFY(late != nullptr);
                boxes << late->windowTitle();
                labelAtBox = work->labelText();
                return;
            }
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && modal->objectName() == "backupSelection") {
                modal->findChild<QPushButton*>("backupPrimary")->click();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes << box->windowTitle();
                (box->button(QMessageBox::Yes) != nullptr ? box->button(QMessageBox::Yes) : box->button(QMessageBox::Ok))
                    ->click();
            }
        });
        answers.start(5);
        commands.commands->importBackup();
        answers.stop();
        QCOMPARE(boxes, (QStringList{"合并导入？", "检查更新", "导入完成"}));
        QVERIFY(wentOn);
        QVERIFY(besideWork);
    }

    // One's own earlier backup merged into a library with one damaged row: a damaged folder is
    // kept as it is and the merge goes through, damaged settings give way to the backup's, an
    // eight-characters row that does not read to the backup's copy, said so; a damaged case is
    // named, with the way out.
    void mergeOverADamagedLocalRow_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("said");
        QTest::newRow("folder") << "UPDATE folders SET payload=json_set(payload,'$.note',json('1e999')) WHERE name='工作'"
                                << "导入完成|导入完成，没有新内容。\n设置已恢复。\n有内容与本机不同，已保留本机内容。";
        QTest::newRow("settings")
                << R"(INSERT OR REPLACE INTO metadata VALUES('portable.settings','{"showNaJia":tru'))"
                << "导入完成|导入完成，没有新内容。\n设置已恢复。";
        const QString mended = QStringLiteral("导入完成|导入完成，没有新内容。\n设置已恢复。\n本机有1条八字或塔罗记录已损坏、"
                                              "无法读取，已换成备份中的内容（导入前已自动备份当前资料）。");
        QTest::newRow("eight-characters chart")
                << R"(UPDATE metadata SET value='{"id":' WHERE key='portable.bazi.ndjson.2b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed')"
                << mended;
        QTest::newRow("eight-characters folder")
                << R"(UPDATE metadata SET value='[]' WHERE key='portable.bazi.ndjson.1b9d6bcd-bbfd-1b2d-9b5d-ab8dfbbd4bed')"
                << mended;
        QTest::newRow("case")
                << "UPDATE records SET payload=json_set(payload,'$.title',json('1e999')) "
                   "WHERE json_extract(payload,'$.question')='问财运'"
                << "导入失败|本机的卦例「问财运」资料已损坏，无法与备份中的同一卦例比较，导入没有进行，原资料未改动。"
                   "可在分类“工作”中删除“无法读取的卦例”后再导入，备份中的这条卦例会一并导入。";
    }

    void mergeOverADamagedLocalRow()
    {
        QFETCH(QString, damage);
        QFETCH(QString, said);
        Workspace local;
        seedSample(local.store());
        Commands commands(local, local.path("earlier.syq"));
        exportPortable(local.store())->write(commands.path);
        local.store().execute(damage);
        const QStringList before = local.dump();
        ModalAnswers answers{QString()};
        commands.commands->importBackup();
        QCOMPARE(answers.boxes.size(), 2);
        QCOMPARE(answers.boxes.last(), said);
        if (said.startsWith("导入失败"))
            QCOMPARE(local.dump(), before);
    }
};

SHIYUAN_TEST(BackupCommandsTest)
#include "BackupCommandsTest.moc"
