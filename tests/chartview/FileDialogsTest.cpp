// The program's file dialogs as a user reads them: the dates Chinese whatever the system's
// language, and the columns wide enough for what they hold.
#include "chartview/FileDialogs.h"
#include "support/TestRegistry.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

class FileDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void datesAreChineseAndColumnsHoldTheirTexts()
    {
        // As the program sets it at its start; the system's own language stays what it is.
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        const auto language = qScopeGuard([] { QLocale::setDefault(QLocale::system()); });
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("蓍苑-20241217.syq"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("备份");
        file.flush();
        const QDateTime changed(QDate(2024, 12, 17), QTime(15, 4));
        QVERIFY(file.setFileTime(changed, QFileDevice::FileModificationTime));
        file.close();

        QFileDialog dialog(nullptr, QStringLiteral("导入备份"), folder.path(), QStringLiteral("蓍苑备份 (*.syq)"));
        prepareFileDialog(dialog);
        dialog.setViewMode(QFileDialog::Detail);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
        QVERIFY(details != nullptr);
        QModelIndex row;
        QTRY_VERIFY((row = details->model()->index(0, 0, details->rootIndex())).isValid());
        QCOMPARE(row.data().toString(), QFileInfo(path).fileName());
        const QString date = row.siblingAtColumn(3).data().toString();
        QCOMPARE(date, QStringLiteral("2024/12/17 15:04"));
        // Each column is as wide as its longest text, the name's taking the rest.
        QHeaderView* header = details->header();
        for (int column = 1; column < 4; ++column) {
            const QString text = row.siblingAtColumn(column).data().toString();
            const QString title = details->model()->headerData(column, Qt::Horizontal).toString();
            QVERIFY2(header->sectionSize(column) > details->fontMetrics().horizontalAdvance(text) + 8
                         && header->sectionSize(column) > details->fontMetrics().horizontalAdvance(title) + 8,
                     qPrintable(QStringLiteral("%1 '%2': %3").arg(title, text).arg(header->sectionSize(column))));
        }
    }
};

SHIYUAN_TEST(FileDialogsTest)
#include "FileDialogsTest.moc"
