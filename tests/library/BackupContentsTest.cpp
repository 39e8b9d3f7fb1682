#include "BackupFixture.h"

#include "backup/PortableBackup.h"
#include "library/BackupContentsModel.h"
#include "library/BackupSelectionDialog.h"
#include "library/CheckTreeAccessible.h"
#include "library/CheckTreeView.h"
#include "platform/Announcement.h"
#include "support/CheckNotices.h"
#include "support/LookRows.h"
#include "support/TestRegistry.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <vector>

namespace {

// A read backup of empty folders "分类0" to "分类<n-1>", the first `ordered` of them in the
// settings' order from the last to the first.
class FolderBackup {
public:
    FolderBackup(qint64 folders, qint64 ordered)
    {
        const QString path = dir.filePath("folders.syq");
        backupfix::writeFolderBackup(path, folders, ordered);
        backup.read(path);
    }
    QTemporaryDir dir;
    PortableBackup backup;
};

} // namespace

// The choice dialog's tree over its own model: rows made as they are shown, heard and seen by
// screen readers as the tree of items is.
class BackupContentsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { platform::clearAccessibleNotices(); }

private:
    shiyuan::test::OwnLookSettings looks;

private slots:
    // Folders named in the settings' order come first in that order, the others follow by id;
    // each row carries its folder's id and number of cases. A choice taken from the dialog cuts
    // out the chosen folders after the dialog is gone.
    void rowsAndChoice()
    {
        FolderBackup folders(5, 2);
        BackupChoice choice;
        {
            BackupSelectionDialog dialog(folders.backup, true, nullptr);
            auto* tree = dialog.findChild<library::CheckTreeView*>("backupContents");
            QAbstractItemModel* model = tree->model();
            const QModelIndex six = model->index(0, 0);
            QCOMPARE(model->rowCount(), 1);
            QCOMPARE(six.data().toString(), QStringLiteral("六爻"));
            QStringList texts;
            for (int row = 0; row < model->rowCount(six); ++row)
                texts.append(model->index(row, 0, six).data().toString());
            QCOMPARE(texts, QStringList({"分类1 0条卦例", "分类0 0条卦例", "分类2 0条卦例", "分类3 0条卦例", "分类4 0条卦例"}));
            const QModelIndex second = model->index(1, 0, six);
            QCOMPARE(second.data(Qt::UserRole).toString(), QStringLiteral("00000000-0000-4000-8000-000000000000"));
            QCOMPARE(second.data(Qt::UserRole + 1).toInt(), 0);
            QVERIFY(!tree->isExpanded(six));

            model->setData(second, Qt::Unchecked, Qt::CheckStateRole);
            QCOMPARE(six.data(Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
            tree->toggleRow(six);
            QCOMPARE(second.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
            tree->toggleRow(six);
            QCOMPARE(six.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
            QCOMPARE(dialog.findChild<QLabel*>("backupSummary")->text(), QStringLiteral("应用设置：未选\n六爻：0 个分类，0 条卦例"));
            model->setData(model->index(4, 0, six), Qt::Checked, Qt::CheckStateRole);
            model->setData(second, Qt::Checked, Qt::CheckStateRole);
            choice = dialog.choice();
        }
        const auto part = choice.cutFrom(folders.backup);
        QVERIFY(part->includesLibrary);
        QStringList names;
        part->forEach("folders.ndjson", [&](const QJsonObject& folder) { names.append(folder.value("name").toString()); });
        QCOMPARE(names, QStringList({"分类0", "分类4"}));
        QCOMPARE(part->settings.value("folderOrder").toArray().size(), 1);
    }

    // With focus, one toggle of the six-line row is one spoken state however many folders it
    // changes; without focus, the state changes of the rows on screen and of the six-line row
    // are reported, not those of every folder.
    void togglesHeardOnce()
    {
        FolderBackup folders(300, 0);
        BackupSelectionDialog dialog(folders.backup, true, nullptr);
        auto* tree = dialog.findChild<library::CheckTreeView*>("backupContents");
        auto* other = new QLineEdit(&dialog);
        dialog.layout()->addWidget(other);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        tree->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(tree->hasFocus());
        const QModelIndex six = tree->model()->index(0, 0);
        tree->expand(six);

        platform::clearAccessibleNotices();
        QTest::keyClick(tree, Qt::Key_Space);
        QTest::qWait(30);
        QCOMPARE(platform::announcedTexts(), std::vector<QString>{"未选中"});
        QVERIFY(shiyuan::test::checkStateChanges().isEmpty());

        other->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(other->hasFocus());
        platform::clearAccessibleNotices();
        tree->toggleRow(six);
        QTest::qWait(30);
        QVERIFY(platform::announcedTexts().empty());
        const QStringList changed = shiyuan::test::checkStateChanges();
        QVERIFY2(changed.size() > 2 && changed.size() < 50, qPrintable(QString::number(changed.size())));
        QCOMPARE(changed.first(), QStringLiteral("分类0 0条卦例"));
        QCOMPARE(changed.last(), QStringLiteral("六爻"));

        platform::clearAccessibleNotices();
        tree->toggleRow(tree->model()->index(299, 0, six));
        QCOMPARE(shiyuan::test::checkStateChanges(), (QStringList{QStringLiteral("分类299 0条卦例"), QStringLiteral("六爻")}));
    }

    // The lazy tree is a CheckTree to screen readers: its visible rows, names and actions. Its
    // rows are all of one height, the one the style sheet asks for in the program's look.
    void accessibleRows()
    {
        shiyuan::test::useLook("light", false);
        FolderBackup folders(3, 0);
        BackupSelectionDialog dialog(folders.backup, true, nullptr);
        auto* tree = dialog.findChild<library::CheckTreeView*>("backupContents");
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY2(tree->visualRect(tree->model()->index(0, 0)).height() >= 28,
                 qPrintable(QString::number(tree->visualRect(tree->model()->index(0, 0)).height())));
        auto* accessible = dynamic_cast<library::CheckTree*>(QAccessible::queryAccessibleInterface(tree));
        QVERIFY(accessible);
        QCOMPARE(accessible->childCount(), 2);
        accessible->child(1)->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        QVERIFY(tree->isExpanded(tree->model()->index(0, 0)));
        QCOMPARE(accessible->childCount(), 5);
        QAccessibleInterface* last = accessible->child(4);
        QCOMPARE(last->text(QAccessible::Name), QStringLiteral("分类2 0条卦例"));
        QCOMPARE(accessible->indexOfChild(last), 4);
        QVERIFY(last->state().checked && !last->state().expandable);
        last->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(!last->state().checked);
        QVERIFY(accessible->child(1)->state().checkStateMixed);
        QCOMPARE(dialog.findChild<QLabel*>("backupSummary")->text().split('\n').at(1),
                 QStringLiteral("六爻：2 个分类，0 条卦例"));
    }
};

SHIYUAN_TEST(BackupContentsTest)
#include "BackupContentsTest.moc"
