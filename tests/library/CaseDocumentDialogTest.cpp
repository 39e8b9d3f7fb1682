/*
 * Drives the export dialog for case documents as a user would: it finds widgets by object name,
 * ticks folders, picks formats, clicks the export button and checks the proposed path, the warning
 * or the written file. Most tests replace the path chooser with a function that records the
 * request and returns a fixed path. Documents are built on a worker, so a test that expects a file
 * waits until the dialog closes itself. Home folder and settings are redirected for the whole
 * class, because the proposed folder depends on both, and the settings are emptied before each
 * test.
 */
#include "LibraryFixtures.h"
#include "library/CheckTreeView.h"
#include "library/CaseDocumentDialog.h"
#include "library/DocumentPackage.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QAbstractItemView>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace libraryfixtures;
using library::CaseDocumentDialog;

namespace {

// What the dialog asked the path chooser, and the path it answers.
struct PathRequest {
    QString proposed;
    QString filter;
    QString suffix;
    // Counts the calls over the life of the request, while the fields above describe the latest
    // call only.
    int asked = 0;
};

// The request is captured by reference and must outlive the dialog's use of it; the answer is
// copied. An empty answer stands for a cancelled save dialog.
void answerWith(CaseDocumentDialog& dialog, PathRequest& request, const QString& answer)
{
    dialog.setPathChooser([&request, answer](QWidget*, const QString& proposed, const QString& filter, const QString& suffix) {
        // The list is built before the assignment, so request.asked + 1 still reads the old count.
        request = {proposed, filter, suffix, request.asked + 1};
        return answer;
    });
}

// findChild searches the whole widget tree and gives null when no widget has both this type and
// this object name, so renaming a widget in the dialog breaks the look-ups here.
template <typename T>
T* child(QWidget& dialog, const char* name)
{
    return dialog.findChild<T*>(QString::fromLatin1(name));
}

// The texts of a row's children, as the tree shows them.
QStringList rowTexts(const QAbstractItemView* tree, const QModelIndex& parent)
{
    QStringList texts;
    for (int row = 0; row < tree->model()->rowCount(parent); ++row) {
        texts << tree->model()->index(row, 0, parent).data().toString();
    }
    return texts;
}

QString summaryOf(CaseDocumentDialog& dialog)
{
    return child<QLabel>(dialog, "documentSummary")->text();
}

// Clicks "导出" and returns the text of the warning box it leads to ("" when none shows within
// the worker's time).
QString exportWarning(CaseDocumentDialog& dialog)
{
    QString warning;
    // The handler has to be in place before the click, since a modal box runs its own event loop
    // and may hold up the click until it is closed. Title and text are joined by a bar so that one
    // comparison covers both.
    whenShown<QMessageBox>([&](QMessageBox* box) {
        warning = box->windowTitle() + QLatin1Char('|') + box->text();
        box->accept();
    });
    // The wait after the click ends early in two cases: the box has been seen, or the dialog has
    // closed because the export succeeded.
    child<QPushButton>(dialog, "documentExport")->click();
    (void)QTest::qWaitFor([&] { return !warning.isEmpty() || !dialog.isVisible(); }, 20000);
    return warning;
}

// Three folders: 甲 with two cases, 乙 with one, 丙 empty.
struct Library {
    Library()
    {
        Store& s = workspace.store();
        folders = {s.addFolder(QStringLiteral("甲")), s.addFolder(QStringLiteral("乙")), s.addFolder(QStringLiteral("丙"))};
        cases = {addCase(s, folders.at(0), QStringLiteral("问一"), 0), addCase(s, folders.at(0), QStringLiteral("上/下"), 1),
                addCase(s, folders.at(1), QStringLiteral("问三"), 2)};
    }
    Workspace workspace;
    QStringList folders;
    QStringList cases;
};

// With SHIYUAN_SHOT_DIR set (a run under a real display), keeps a picture of the dialog.
void keepShot(QWidget& dialog, const QString& name, bool settle = true)
{
    if (const QString dir = qEnvironmentVariable("SHIYUAN_SHOT_DIR"); !dir.isEmpty()) {
        // The busy picture is taken without settling, because 200 ms of event processing could let
        // the export finish and the dialog close first.
        if (settle) {
            QTest::qWait(200);
        }
        dialog.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
}

// The plate table of a Word document body: the free room on each cell's right, the column
// widths and, for each column, the most characters any of its cells holds.
struct PlateTable {
    int gap = 0;
    QList<int> widths;
    QList<int> longest;
};

PlateTable plateTableOf(const QString& body)
{
    PlateTable table;
    const qsizetype start = body.indexOf(QStringLiteral("<w:tbl>"));
    const QString xml = body.mid(start, body.indexOf(QStringLiteral("</w:tbl>"), start) - start);
    // The table borders have a w:right element as well, but theirs carries w:val and comes
    // earlier; inside the cell margins it carries w:w, and that number is the gap.
    static const QRegularExpression gap(QStringLiteral("<w:tblCellMar>.*<w:right w:w=\"(\\d+)\""));
    table.gap = gap.match(xml).captured(1).toInt();
    static const QRegularExpression column(QStringLiteral("<w:gridCol w:w=\"(\\d+)\"/>"));
    for (const QRegularExpressionMatch& match : column.globalMatch(xml)) {
        table.widths << match.captured(1).toInt();
        table.longest << 0;
    }
    // Matches a text element with or without attributes but not w:tbl, w:tc or w:tab, as a blank
    // or the closing bracket must follow the t.
    static const QRegularExpression text(QStringLiteral("<w:t(?: [^>]*)?>([^<]*)</w:t>"));
    // mid(1) drops the piece before the first row, and below it the piece before the first cell,
    // which hold properties and no text. The runs of a cell are added up, so 父母巳火 counts as 4 even
    // if split into several runs.
    for (const QString& row : xml.split(QStringLiteral("<w:tr>")).mid(1)) {
        const QStringList cells = row.split(QStringLiteral("<w:tc>")).mid(1);
        for (qsizetype c = 0; c < cells.size() && c < table.longest.size(); ++c) {
            qsizetype characters = 0;
            for (const QRegularExpressionMatch& match : text.globalMatch(cells.at(c))) {
                characters += match.captured(1).size();
            }
            table.longest[c] = std::max(table.longest.at(c), int(characters));
        }
    }
    return table;
}

} // namespace

class CaseDocumentDialogTest : public QObject {
    Q_OBJECT

private slots:
    // A home of our own without a documents folder (as on a fresh account), and our own settings.
    void initTestCase()
    {
        QVERIFY(home.isValid() && settings.isValid());
        savedHome = qgetenv("HOME");
        savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        // On Linux, Qt reads the names of the user's folders from the configuration folder, so
        // redirecting HOME alone could still lead to the documents folder of the real account.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(".config")));
        // Settings opened without a format now go to INI files in the temporary folder, so the
        // export folder remembered for a real user is neither read nor changed.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    }

    void cleanupTestCase()
    {
        qputenv("HOME", savedHome);
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // nothing; writing back an empty value would leave a variable set that was not there
        // before.
        if (savedConfig.isNull()) {
            qunsetenv("XDG_CONFIG_HOME");
        } else {
            qputenv("XDG_CONFIG_HOME", savedConfig);
        }
    }

    // The dialog remembers the folder of the last saved document; without this, a file saved in
    // one test would change the path proposed in another.
    void init() { QSettings().clear(); }

    void treeAndSummary()
    {
        Library lib;
        lib.workspace.store().setFolderOrder({lib.folders.at(2), lib.folders.at(0), lib.folders.at(1)});
        // The empty folder id leaves the choice to the tree, which starts with all folders ticked.
        CaseDocumentDialog dialog(lib.workspace.store(), nullptr, QString(), {});
        dialog.show();
        QCOMPARE(dialog.objectName(), QStringLiteral("caseDocumentDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("导出卦例文档"));
        auto* tree = child<library::CheckTreeView>(dialog, "documentCategories");
        QVERIFY(tree != nullptr);
        QCOMPARE(tree->accessibleName(), QStringLiteral("导出分类"));
        const QAbstractItemModel* model = tree->model();
        const QModelIndex all = model->index(0, 0);
        QCOMPARE(all.data().toString(), QStringLiteral("全部分类"));
        // The folders in the library's order, each with its cases.
        QCOMPARE(rowTexts(tree, all), (QStringList{"丙，0 条卦例", "甲，2 条卦例", "乙，1 条卦例"}));
        QCOMPARE(tree->currentIndex(), all);
        QVERIFY(tree->isExpanded(all));
        QCOMPARE(summaryOf(dialog), QStringLiteral("已选择 3 个分类，3 条卦例。每个分类生成一份文档，统一打包为 ZIP 文件。"));
        keepShot(dialog, "dialog-tree");

        tree->toggleRow(all);
        QCOMPARE(all.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QCOMPARE(summaryOf(dialog), QStringLiteral("已选择 0 个分类，0 条卦例。"));
        QVERIFY(!child<QPushButton>(dialog, "documentExport")->isEnabled());
        // Row 2 is 乙 in the order set above. One category gives a single document, so the sentence
        // about the ZIP disappears from the summary, and the root shows a partial tick.
        tree->toggleRow(model->index(2, 0, all));
        QCOMPARE(all.data(Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
        QCOMPARE(summaryOf(dialog), QStringLiteral("已选择 1 个分类，1 条卦例。"));
        QVERIFY(child<QPushButton>(dialog, "documentExport")->isEnabled());
        // Toggling a partly ticked root ticks everything. Taking off 甲 afterwards removes its two
        // cases and leaves 丙 and 乙: two categories but one case, as an empty folder still counts
        // as a category.
        tree->toggleRow(all);
        QCOMPARE(summaryOf(dialog), QStringLiteral("已选择 3 个分类，3 条卦例。每个分类生成一份文档，统一打包为 ZIP 文件。"));
        tree->toggleRow(model->index(1, 0, all));
        QCOMPARE(summaryOf(dialog), QStringLiteral("已选择 2 个分类，1 条卦例。每个分类生成一份文档，统一打包为 ZIP 文件。"));

        // The reading format greys the options out and keeps their states.
        auto* naJia = child<QCheckBox>(dialog, "documentNaJia");
        naJia->setChecked(true);
        child<QComboBox>(dialog, "documentContentFormat")->setCurrentIndex(1);
        QVERIFY(!naJia->isEnabled());
        child<QComboBox>(dialog, "documentContentFormat")->setCurrentIndex(0);
        QVERIFY(naJia->isEnabled() && naJia->isChecked());
        QVERIFY(child<QCheckBox>(dialog, "documentDateTime")->isChecked());
    }

    void proposedTargets_data()
    {
        QTest::addColumn<int>("folder");   // -1: pick in the tree
        QTest::addColumn<QList<int>>("cases");
        QTest::addColumn<int>("fileFormat");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("filter");
        // The first chosen case's chart no longer carries its form: the case cannot be read.
        QTest::addColumn<bool>("damaged");
        // The name follows what is chosen: a general one for several folders, the folder's name
        // for one, the title for a single case, and the folder's name with 所选卦例 for several cases.
        // A folder of -1 leaves the tree as it opens, with all three folders ticked. File format 0
        // is Word and 1 is text.
        QTest::newRow("two folders") << -1 << QList<int>{} << 0 << "卦例文档.zip" << "ZIP 文件 (*.zip)" << false;
        QTest::newRow("one folder") << 0 << QList<int>{} << 0 << "甲.docx" << "Word 文档 (*.docx)" << false;
        // A slash would split the path, so it becomes an underscore in the proposed name.
        QTest::newRow("one case, slash in its title") << 0 << QList<int>{1} << 0 << "上_下.docx" << "Word 文档 (*.docx)"
                                                      << false;
        QTest::newRow("several cases") << 0 << QList<int>{0, 1} << 1 << "甲－所选卦例.txt" << "文本文件 (*.txt)" << false;
        // A case that cannot be read gives no title, so the name falls back to the form used for
        // several cases although one is chosen.
        QTest::newRow("one case that cannot be read") << 0 << QList<int>{1} << 0 << "甲－所选卦例.docx"
                                                      << "Word 文档 (*.docx)" << true;
    }

    void proposedTargets()
    {
        QFETCH(int, folder);
        QFETCH(QList<int>, cases);
        QFETCH(int, fileFormat);
        QFETCH(QString, name);
        QFETCH(QString, filter);
        QFETCH(bool, damaged);
        Library lib;
        QStringList ids;
        for (int i : cases) {
            ids.append(lib.cases.at(i));
        }
        if (damaged) {
            lib.workspace.store().execute(
                    QStringLiteral("UPDATE records SET payload=json_remove(payload,'$.snapshot._snapshotFormat') WHERE id=?"),
                    {ids.first()});
        }
        // No box on the way to the file's name: a case that cannot be read is left out later, and said so.
        const shiyuan::test::MessageBoxCatcher boxes;
        CaseDocumentDialog dialog(lib.workspace.store(), nullptr, folder < 0 ? QString() : lib.folders.at(folder), ids);
        dialog.show();
        if (!ids.isEmpty()) {
            QCOMPARE(dialog.windowTitle(), QStringLiteral("导出所选卦例文档"));
            QCOMPARE(summaryOf(dialog), QStringLiteral("导出所选 %1 条卦例。").arg(ids.size()));
        }
        child<QComboBox>(dialog, "documentFileFormat")->setCurrentIndex(fileFormat);
        PathRequest request;
        answerWith(dialog, request, QString()); // cancelled: nothing happens
        child<QPushButton>(dialog, "documentExport")->click();
        QVERIFY2(boxes.seen().empty(), qPrintable(boxes.seen().empty() ? QString() : boxes.seen().front().text));
        QCOMPARE(request.asked, 1);
        // Home itself is proposed because nothing has been saved since init() and the temporary
        // home has no Documents folder; proposedFolderExists has to remove the one it makes, or
        // this check would depend on the order of the tests.
        QCOMPARE(request.proposed, QDir(home.path()).filePath(name));
        QCOMPARE(request.filter, filter);
        QVERIFY(dialog.isVisible() && !dialog.isBusy());
    }

    // The save dialog proposes a path in a folder that exists: the folder of the last saved
    // document, else the documents folder, else home; it opens in that same folder.
    void proposedFolderExists()
    {
        Library lib;
        const auto proposal = [&lib] {
            // Each call opens a new dialog, so the remembered folder and the documents folder are
            // looked up afresh.
            CaseDocumentDialog dialog(lib.workspace.store(), nullptr, lib.folders.at(1), {});
            dialog.show();
            QString directory;
            QString selected;
            // No path chooser is set, so the export button opens a real file dialog and the click
            // does not return until that closes; the handler must be registered first. Rejecting
            // it saves nothing, so the probe does not change the next proposal.
            shiyuan::test::whenModal([&](QWidget* modal) {
                auto* files = qobject_cast<QFileDialog*>(modal);
                QVERIFY(files != nullptr);
                directory = files->directory().absolutePath();
                selected = files->selectedFiles().value(0);
                files->reject();
            });
            child<QPushButton>(dialog, "documentExport")->click();
            return QStringList{directory, selected};
        };
        const QString documents = QDir(home.path()).filePath("Documents");
        QCOMPARE(proposal(), (QStringList{home.path(), QDir(home.path()).filePath("乙.docx")}));
        QVERIFY(QDir().mkpath(documents));
        QCOMPARE(proposal(), (QStringList{documents, QDir(documents).filePath("乙.docx")}));

        // A saved document makes its folder the next proposal, until that folder is gone.
        QTemporaryDir elsewhere;
        {
            CaseDocumentDialog dialog(lib.workspace.store(), nullptr, lib.folders.at(1), {});
            dialog.show();
            PathRequest request;
            answerWith(dialog, request, QDir(elsewhere.path()).filePath("乙.docx"));
            child<QPushButton>(dialog, "documentExport")->click();
            // The click returns while the worker is still building. Leaving the block without this
            // wait would destroy the dialog in the middle of the export, before the folder is
            // remembered.
            QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 20000);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        QCOMPARE(proposal(), (QStringList{elsewhere.path(), QDir(elsewhere.path()).filePath("乙.docx")}));
        QVERIFY(elsewhere.remove());
        QCOMPARE(proposal(), (QStringList{documents, QDir(documents).filePath("乙.docx")}));
        QVERIFY(QDir(documents).removeRecursively());
    }

    void groupNameIsProposed()
    {
        Library lib;
        Store& store = lib.workspace.store();
        // The chosen cases are the two members of one group, so the group's name is proposed in
        // place of 甲－所选卦例, which the same two cases give in proposedTargets when they are not
        // grouped.
        store.joinGroup(lib.cases.at(1), lib.cases.at(0), false, QStringLiteral("一组"));
        CaseDocumentDialog dialog(store, nullptr, lib.folders.at(0), {lib.cases.at(1), lib.cases.at(0)});
        dialog.show();
        PathRequest request;
        answerWith(dialog, request, QString());
        // By keyboard: focus starts on the file format, Return presses the default "导出".
        QCOMPARE(dialog.focusWidget(), child<QComboBox>(dialog, "documentFileFormat"));
        QTest::keyClick(&dialog, Qt::Key_Return);
        QCOMPARE(request.asked, 1);
        QVERIFY(request.proposed.endsWith(QStringLiteral("/一组.docx")));
    }

    // The worker builds while the dialog refuses to close; success writes the file and accepts.
    void exportRunsOnTheWorker()
    {
        Library lib;
        CaseDocumentDialog dialog(lib.workspace.store(), nullptr, QString(), {});
        dialog.show();
        PathRequest request;
        // The upper-case extension has to pass as a match for the ZIP format.
        const QString target = lib.workspace.path("out.ZIP");
        answerWith(dialog, request, target);
        child<QPushButton>(dialog, "documentExport")->click();
        QVERIFY(dialog.isBusy());
        QCOMPARE(summaryOf(dialog), QStringLiteral("正在生成卦例文档……"));
        QVERIFY(!child<QPushButton>(dialog, "documentExport")->isEnabled());
        QVERIFY(!child<QComboBox>(dialog, "documentFileFormat")->isEnabled());
        keepShot(dialog, "dialog-busy", false);
        // Escape and a direct call of reject() are separate ways to close the dialog, and both
        // must be refused while the export runs.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        dialog.reject();
        QVERIFY(dialog.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 20000);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QStringList names;
        // The members come in the library's folder order, and the empty 丙 gets a document too.
        // docxFault gives an empty string when it finds nothing wrong with the package.
        for (const ReadMember& member : readZip(fileBytes(target))) {
            names.append(member.name);
            QCOMPARE(docxFault(member.data), QString());
        }
        QCOMPARE(names, (QStringList{"甲.docx", "乙.docx", "丙.docx"}));
    }

    // Enter on a format picker exports, as on the dialog's other fields: on the closed picker
    // and on a format picked in its open list.
    void enterOnAFormatPickerExports()
    {
        Library lib;
        CaseDocumentDialog dialog(lib.workspace.store(), nullptr, lib.folders.at(0), {});
        dialog.show();
        dialog.activateWindow();
        // A widget becomes the application's focus widget only in an active window, so the focus
        // check and the keys below depend on this wait.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        PathRequest request;
        answerWith(dialog, request, QString()); // cancelled: the dialog stays
        auto* format = child<QComboBox>(dialog, "documentFileFormat");
        QTRY_COMPARE(QApplication::focusWidget(), format);
        QTest::keyClick(format, Qt::Key_Return);
        QCOMPARE(request.asked, 1);
        QCOMPARE(request.suffix, QStringLiteral("docx"));
        // Space opens the picker's list and Down moves on to the text format; a single Return then
        // both takes that entry and exports, hence the second request with the suffix txt.
        QTest::keyClick(format, Qt::Key_Space);
        QTRY_VERIFY(format->view()->isVisible());
        QTest::keyClick(format->view(), Qt::Key_Down);
        QTest::keyClick(format->view(), Qt::Key_Return);
        QTRY_COMPARE(request.asked, 2);
        QCOMPARE(request.suffix, QStringLiteral("txt"));
        QVERIFY(dialog.isVisible());
    }

    // In the Word document of a case whose plate has hidden spirits but no changed lines
    // (地天泰), every plate column leaves room beside its longest text at the body's 15-point
    // type (300 twips a character), so that no word such as 父母巳火 breaks; with na jia too.
    void plateColumnsHoldTheirWords()
    {
        for (const bool naJia : {false, true}) {
            Workspace workspace;
            Store& store = workspace.store();
            const QString folder = store.addFolder(QStringLiteral("泰"));
            // The lines are listed from the bottom up: three 7s for heaven below and three 8s for
            // earth above, none of them changing, so the plate has no changed-line column.
            const QJsonObject tai = engine::computeChart(
                    QJsonObject{{"time", "2024-03-15T10:20:00"}, {"lines", QJsonArray{7, 7, 7, 8, 8, 8}}});
            store.addRecord(QJsonObject{{"folder", folder}, {"question", QStringLiteral("问泰")}, {"snapshot", tai}},
                    QString(), QString(), false, QString());
            CaseDocumentDialog dialog(store, nullptr, folder, {});
            dialog.show();
            child<QCheckBox>(dialog, "documentNaJia")->setChecked(naJia);
            PathRequest request;
            const QString target = workspace.path("泰.docx");
            answerWith(dialog, request, target);
            child<QPushButton>(dialog, "documentExport")->click();
            QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 20000);
            if (const QString keep = qEnvironmentVariable("SHIYUAN_KEEP_DOCUMENTS"); !keep.isEmpty()) {
                QDir().mkpath(keep);
                const QString kept = keep + (naJia ? QStringLiteral("/tai-najia.docx") : QStringLiteral("/tai.docx"));
                // QFile::copy does not overwrite, so a copy kept from an earlier run has to go
                // first.
                QFile::remove(kept);
                QFile::copy(target, kept);
            }
            QString body;
            for (const ReadMember& member : readZip(fileBytes(target))) {
                if (member.name == QLatin1String("word/document.xml")) {
                    body = QString::fromUtf8(member.data);
                }
            }
            // Without a hidden spirit in the body, the width checks below would prove nothing
            // about that column.
            QVERIFY(body.contains(QStringLiteral("父母巳火")));
            const PlateTable table = plateTableOf(body);
            QCOMPARE(table.widths.size(), 3); // six spirit, hidden spirit, line
            QCOMPARE(table.longest.at(1), 4);
            for (qsizetype c = 0; c < table.widths.size(); ++c) {
                // For a hidden-spirit column of 1650 twips and a gap of 300, four characters need
                // 300 + 4 × 300 = 1500, which leaves 150 to spare. The comparison is strict, so a
                // column that fits exactly still fails.
                QVERIFY2(table.widths.at(c) > table.gap + 300 * table.longest.at(c),
                        qPrintable(QStringLiteral("column %1 (na jia %2): %3 twips for %4 characters")
                                           .arg(c)
                                           .arg(naJia)
                                           .arg(table.widths.at(c))
                                           .arg(table.longest.at(c))));
            }
        }
    }

    void failuresKeepTheDialogOpen()
    {
        Library lib;
        CaseDocumentDialog dialog(lib.workspace.store(), nullptr, lib.folders.at(0), {});
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        keepShot(dialog, "dialog-one-folder");
        PathRequest request;
        // The dialog starts on the Word format, so a path ending in .txt does not match it.
        answerWith(dialog, request, lib.workspace.path("out.txt"));
        QCOMPARE(exportWarning(dialog), QStringLiteral("导出失败|文件扩展名与所选格式不一致，请重新选择保存位置。"));
        QVERIFY(!dialog.isBusy());

        // A write that fails after the worker: the dialog is usable again, focus on "导出".
        answerWith(dialog, request, lib.workspace.path("missing/out.docx"));
        QCOMPARE(exportWarning(dialog), QStringLiteral("导出失败|无法保存卦例文档：文件夹“%1”不存在，请重新选择保存位置。")
                                                .arg(lib.workspace.path("missing")));
        QVERIFY(dialog.isVisible() && !dialog.isBusy());
        // The counts replace the busy text again, which shows that the summary is restored after a
        // failure along with the buttons.
        QCOMPARE(summaryOf(dialog), QStringLiteral("已选择 1 个分类，2 条卦例。"));
        QVERIFY(child<QPushButton>(dialog, "documentExport")->isEnabled());
        QTRY_COMPARE(dialog.focusWidget(), child<QPushButton>(dialog, "documentExport"));
    }

    // A selected case deleted before "导出": refused before any thread, the old file untouched.
    void changedSelectionKeepsTheTarget()
    {
        Library lib;
        Store& store = lib.workspace.store();
        CaseDocumentDialog dialog(store, nullptr, lib.folders.at(0), {lib.cases.at(0), lib.cases.at(1)});
        dialog.show();
        const QString target = lib.workspace.path("old.docx");
        const QByteArray old = library::buildDocxPackage(QStringLiteral("<w:p/>"));
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
        file.close();
        // The removal comes after the dialog has taken its selection, so the ids it holds no
        // longer match the store when the button is clicked.
        store.removeRecord(lib.cases.at(1));
        PathRequest request;
        answerWith(dialog, request, target);
        QCOMPARE(exportWarning(dialog), QStringLiteral("导出失败|分类或卦例已发生变化，请重新选择。"));
        QVERIFY(!dialog.isBusy());
        QCOMPARE(fileBytes(target), old);
        // Hidden files are listed as well, so a temporary file left next to the target under a
        // name beginning with old would be found.
        QCOMPARE(QDir(lib.workspace.path(".")).entryList({"old*"}, QDir::Files | QDir::Hidden), QStringList{"old.docx"});
    }

    void helperReportsAcceptance()
    {
        Library lib;
        // Starts as true so that the last check passes only if the helper really returns false.
        // The handler is registered before the call because the helper does not return until its
        // dialog is closed.
        bool accepted = true;
        whenShown<QDialog>([](QDialog* dialog) {
            QCOMPARE(dialog->objectName(), QStringLiteral("caseDocumentDialog"));
            dialog->reject();
        });
        accepted = library::exportCaseDocuments(lib.workspace.store(), nullptr, lib.folders.at(1), {});
        QVERIFY(!accepted);
    }

private:
    // Both folders must last as long as the test object, since HOME and the settings path point
    // into them from initTestCase on.
    QTemporaryDir home;
    QTemporaryDir settings;
    QByteArray savedHome;
    QByteArray savedConfig;
};

SHIYUAN_TEST(CaseDocumentDialogTest)
#include "CaseDocumentDialogTest.moc"
