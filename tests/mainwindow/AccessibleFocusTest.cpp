// What a screen reader following the focus is told while the user walks the
// case list: Qt's accessibility events themselves, caught before they reach
// the bridge. Offscreen Qt sends none, so this class runs on a virtual X
// server with the accessibility bus (with-accessibility-bus.sh) and is
// skipped elsewhere.
#include "MainWindowFixture.h"

#include "BackupFixture.h"

#include "app/ActivationFocusReport.h"
#include "app/MenuChoiceReport.h"
#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "engine/ChartEngine.h"
#include "chartview/AccessibleContainer.h"
#include "chartview/AccessibleMenu.h"
#include "chartview/AccessibleMenuBar.h"
#include "chartview/BrowserRole.h"
#include "chartview/Detail.h"
#include "chartview/FocusEntryReport.h"
#include "chartview/PickerCombos.h"
#include "chartview/Plate.h"
#include "chartview/RecordBrowser.h"
#include "chartview/WindowFurniture.h"
#include "library/BackupCommands.h"
#include "library/BackupSelectionDialog.h"
#include "library/CheckTreeView.h"
#include "platform/Announcement.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QAccessible>
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QDialog>
#include <QPointer>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using shiyuan::test::findNamed;

namespace {

// One focus change as the bridge would have sent it.
struct FocusReport {
    QPointer<QObject> object;
    int child = -1;
    QString name;
    // The object as it was reported (it may be gone since), and its window's title.
    const void* identity = nullptr;
    QString window;
};

std::vector<FocusReport>& reports()
{
    static std::vector<FocusReport> heard;
    return heard;
}

void keepFocusReports(QAccessibleEvent* event)
{
    if (event->type() != QAccessible::Focus) {
        return;
    }
    QAccessibleInterface* face = event->accessibleInterface();
    auto* widget = qobject_cast<QWidget*>(event->object());
    reports().push_back({event->object(), event->child(), face != nullptr ? face->text(QAccessible::Name) : QString(),
            event->object(), widget != nullptr ? widget->window()->windowTitle() : QString()});
}

// Takes the accessibility events for the test while it lives.
class FocusListener {
public:
    FocusListener() : previous(QAccessible::installUpdateHandler(keepFocusReports)) { reports().clear(); }
    ~FocusListener() { QAccessible::installUpdateHandler(previous); }
    FocusListener(const FocusListener&) = delete;
    FocusListener& operator=(const FocusListener&) = delete;

private:
    QAccessible::UpdateHandler previous;
};

QString described(const std::vector<FocusReport>& heard)
{
    QStringList lines;
    for (const FocusReport& report : heard) {
        lines << QStringLiteral("%1[%2] %3")
                         .arg(report.object != nullptr ? QString::fromLatin1(report.object->metaObject()->className())
                                                       : QStringLiteral("(gone)"))
                         .arg(report.child)
                         .arg(report.name);
    }
    return lines.join(QStringLiteral("; "));
}

// Every showing object of the window that says it is focused, as a reader
// that takes any focused object finds them.
QStringList focusedObjects(QWidget* window)
{
    QStringList found;
    std::function<void(QAccessibleInterface*)> visit = [&](QAccessibleInterface* face) {
        if (face == nullptr) {
            return;
        }
        const QAccessible::State state = face->state();
        if (state.focused && !state.invisible) {
            found << QStringLiteral("%1 '%2'").arg(face->role()).arg(face->text(QAccessible::Name));
        }
        for (int i = 0; i < face->childCount(); ++i) {
            visit(face->child(i));
        }
    };
    visit(QAccessible::queryAccessibleInterface(window));
    return found;
}

} // namespace

class AccessibleFocusTest : public QObject {
    Q_OBJECT

    QTemporaryDir settingsFolder;

private slots:
    void initTestCase()
    {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
        // As the program does before any window.
        AccessibleContainer::installFactory();
        AccessibleMenuBar::installFactory();
        AccessibleMenu::installFactory();
    }

    // Skipped test by test: a skip of the whole class would end the run of
    // the classes after it in the same program.
    void init()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")
                || !QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000)) {
            QSKIP("Qt sends accessibility events only with a bridge: run with with-accessibility-bus.sh");
        }
    }

    void cleanup() { shiyuan::test::closeAllWindows(); }

    // Opening a folder with Enter and walking its cases with the arrows shows
    // each case beside the list; the row with the keyboard stays the only
    // one reported focused, never a line of the plate shown beside it.
    void onlyTheRowWithTheKeyboardIsReportedFocused()
    {
        MainWindowFixture f;
        const QString folder = f.store->addFolder(QStringLiteral("求财"));
        const QJsonObject chart = engine::computeChart(QJsonObject{
                {QStringLiteral("time"), QStringLiteral("2024-01-01T12:00:00")},
                {QStringLiteral("lines"), QJsonArray{7, 8, 9, 7, 6, 7}}});
        for (const QString& question : {QStringLiteral("问一"), QStringLiteral("问二"), QStringLiteral("问三")}) {
            const QString id = f.store->addRecord(QJsonObject{{QStringLiteral("folder"), folder},
                                                          {QStringLiteral("question"), question},
                                                          {QStringLiteral("snapshot"), chart}},
                    QString(), QString(), false, QString());
            f.store->saveNote(id, QStringLiteral("应期在秋。"), QJsonObject());
        }
        auto* list = findNamed<RecordBrowser>(f.window.get(), QStringLiteral("browser"));
        f.window->refreshBrowser(QString(), false);
        f.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        list->setFocus(Qt::OtherFocusReason);
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row)->data(BrowserRole::IdRole).toString() == folder) {
                list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
            }
        }

        const struct {
            const char* step;
            Qt::Key key;
            int row;
        } steps[] = {
            {"Enter opens the folder", Qt::Key_Return, 0},
            {"Down", Qt::Key_Down, 1},
            {"Down again", Qt::Key_Down, 2},
            {"Up", Qt::Key_Up, 1},
        };
        for (const auto& step : steps) {
            FocusListener listener;
            QTest::keyClick(list, step.key);
            QTRY_COMPARE(list->currentRow(), step.row);
            // The case of the row is shown beside the list, its plate refilled.
            const QString shown = list->item(step.row)->data(BrowserRole::IdRole).toString();
            QTRY_VERIFY(f.window->findChild<Detail*>() != nullptr);
            QTRY_COMPARE(f.window->findChild<Detail*>()->chartPlate()->caseId(), shown);
            QApplication::processEvents();
            const std::vector<FocusReport> heard = reports();
            const QString what = QString::fromLatin1(step.step) + QStringLiteral(": ") + described(heard);
            QVERIFY2(list->hasFocus(), qPrintable(what));
            QVERIFY2(!heard.empty(), qPrintable(what));
            for (const FocusReport& report : heard) {
                QVERIFY2(report.object == list, qPrintable(what));
            }
            QVERIFY2(heard.back().child == step.row, qPrintable(what));
            QVERIFY2(heard.back().name == list->item(step.row)->data(Qt::AccessibleTextRole).toString(),
                    qPrintable(what));
        }
    }

    // The backup dialog opens heard as the current row of its tree alone, and
    // Tab walks its controls each heard once; at each step only the object
    // with the keyboard says it is focused (not the tree beside its row, not
    // the row of buttons beside its button).
    void theBackupDialogIsHeardOnceAtEachStep()
    {
        MainWindowFixture f;
        f.store->addFolder(QStringLiteral("求财"));
        const auto backup = exportPortable(*f.store);
        f.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));

        BackupSelectionDialog dialog(*backup, false, f.window.get());
        auto* tree = dialog.findChild<library::CheckTreeView*>(QStringLiteral("backupContents"));
        std::unique_ptr<FocusListener> listener = std::make_unique<FocusListener>();
        dialog.open();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTRY_COMPARE(QApplication::focusWidget(), tree);
        QTest::qWait(0);
        QApplication::processEvents();
        const auto heardOnce = [&dialog](const QString& step, const QString& name) {
            const std::vector<FocusReport> heard = reports();
            const QStringList focused = focusedObjects(&dialog);
            const QString what = step + QStringLiteral(": heard ") + described(heard) + QStringLiteral("; focused ")
                    + focused.join(QStringLiteral(", "));
            QVERIFY2(heard.size() == 1 && heard.front().name == name, qPrintable(what));
            QVERIFY2(focused.size() == 1 && focused.front().endsWith(QLatin1Char('\'') + name + QLatin1Char('\'')),
                    qPrintable(what));
        };
        heardOnce(QStringLiteral("opening"), QStringLiteral("六爻"));
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto* summary = dialog.findChild<QLabel*>(QStringLiteral("backupSummary"));
        const struct {
            const char* step;
            QString name;
        } steps[] = {
            {"Tab to the summary", summary->accessibleName()},
            {"Tab to 保存到文件", QStringLiteral("保存到文件")},
            {"Tab to 取消", QStringLiteral("取消")},
            {"Tab to 应用设置", QStringLiteral("应用设置")},
            {"Tab back to the tree", QStringLiteral("六爻")},
        };
        for (const auto& step : steps) {
            listener.reset();
            listener = std::make_unique<FocusListener>();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTest::qWait(0);
            QApplication::processEvents();
            heardOnce(QString::fromUtf8(step.step), step.name);
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        dialog.reject();
    }

    // Walking an open menu by keyboard, the entry with the keyboard alone
    // says it is focused (never the menu beside it), and is heard with its
    // name, key, checked and disabled states and its submenu.
    void anOpenMenuIsHeardAsItsEntryAlone()
    {
        QMainWindow window;
        window.setMenuBar(createAnnouncementMenuBar(&window));
        QMenu* file = window.menuBar()->addMenu(QStringLiteral("文件(&F)"));
        file->addAction(QStringLiteral("开始排盘(&N)"));
        QAction* exportBackup = file->addAction(QStringLiteral("导出备份"));
        exportBackup->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
        file->addSeparator();
        QAction* hidden = file->addAction(QStringLiteral("隐藏"));
        hidden->setVisible(false);
        QAction* locked = file->addAction(QStringLiteral("不可用"));
        locked->setEnabled(false);
        QAction* wrap = file->addAction(QStringLiteral("自动换行"));
        wrap->setCheckable(true);
        wrap->setChecked(true);
        QMenu* recent = file->addMenu(QStringLiteral("最近(&R)"));
        recent->addAction(QStringLiteral("求财"));
        window.menuBar()->addMenu(QStringLiteral("编辑(&E)"))->addAction(QStringLiteral("撤销"));
        auto* start = new QLineEdit(&window);
        start->setAccessibleName(QStringLiteral("起点"));
        window.setCentralWidget(start);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        start->setFocus(Qt::OtherFocusReason);

        const auto entry = [](const QString& name) {
            return QStringLiteral("%1 '%2'").arg(QAccessible::MenuItem).arg(name);
        };
        const struct {
            const char* step;
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            QString heard;
        } steps[] = {
            {"Alt+F opens the menu on its first entry", Qt::Key_F, Qt::AltModifier, QStringLiteral("开始排盘(N)")},
            {"Down to the next entry", Qt::Key_Down, Qt::NoModifier, QStringLiteral("导出备份")},
            {"Down past the separator and the hidden and disabled entries", Qt::Key_Down, Qt::NoModifier,
                    QStringLiteral("自动换行")},
            {"Down to the submenu's entry", Qt::Key_Down, Qt::NoModifier, QStringLiteral("最近(R)")},
            {"Right into the submenu", Qt::Key_Right, Qt::NoModifier, QStringLiteral("求财")},
            // Qt tells no focus change here (the entry stayed active); the
            // menu tells it.
            {"Left back to its entry", Qt::Key_Left, Qt::NoModifier, QStringLiteral("最近(R)")},
            {"Right into the submenu again", Qt::Key_Right, Qt::NoModifier, QStringLiteral("求财")},
            {"Escape back to its entry", Qt::Key_Escape, Qt::NoModifier, QStringLiteral("最近(R)")},
            {"Up to the entry above", Qt::Key_Up, Qt::NoModifier, QStringLiteral("自动换行")},
            // The next menu opens on its first entry: its title is not heard before it.
            {"Right to the next menu", Qt::Key_Right, Qt::NoModifier, QStringLiteral("撤销")},
            {"Escape closes the menu to its title", Qt::Key_Escape, Qt::NoModifier, QStringLiteral("编辑(E)")},
            {"Left to the title before it", Qt::Key_Left, Qt::NoModifier, QStringLiteral("文件(F)")},
            {"Down opens the title's menu", Qt::Key_Down, Qt::NoModifier, QStringLiteral("开始排盘(N)")},
        };
        for (const auto& step : steps) {
            FocusListener listener;
            QWidget* target = QApplication::activePopupWidget() != nullptr ? QApplication::activePopupWidget()
                    : QApplication::focusWidget() != nullptr             ? QApplication::focusWidget()
                                                                         : static_cast<QWidget*>(&window);
            QTest::keyClick(target, step.key, step.modifiers);
            QTRY_VERIFY2(!reports().empty() && reports().back().name == step.heard,
                    qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(step.step), described(reports()))));
            QTest::qWait(50);
            // One report per key: the entry, never its menu's title before it.
            QVERIFY2(reports().size() == 1,
                    qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(step.step), described(reports()))));
            const QStringList focused = focusedObjects(&window);
            QVERIFY2(focused == QStringList{entry(step.heard)},
                    qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(step.step), focused.join(QStringLiteral(", ")))));
        }

        QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(file);
        QCOMPARE(menu->role(), QAccessible::PopupMenu);
        QCOMPARE(menu->text(QAccessible::Name), QStringLiteral("文件(F)"));
        const auto childFor = [menu, file](QAction* action) {
            return menu->child(static_cast<int>(file->actions().indexOf(action)));
        };
        QCOMPARE(childFor(exportBackup)->text(QAccessible::Accelerator),
                QKeySequence(Qt::CTRL | Qt::Key_E).toString(QKeySequence::NativeText));
        QCOMPARE(childFor(exportBackup)->actionInterface()->actionNames(),
                QStringList{QAccessibleActionInterface::pressAction()});
        QVERIFY(childFor(locked)->state().disabled);
        QVERIFY(childFor(wrap)->state().checkable && childFor(wrap)->state().checked);
        QVERIFY(childFor(hidden)->state().invisible);
        QCOMPARE(childFor(file->actions().at(2))->role(), QAccessible::Separator);
        QAccessibleInterface* submenuEntry = childFor(recent->menuAction());
        QVERIFY(submenuEntry->state().hasPopup);
        QCOMPARE(submenuEntry->actionInterface()->actionNames(),
                QStringList{QAccessibleActionInterface::showMenuAction()});
        QCOMPARE(submenuEntry->child(0), QAccessible::queryAccessibleInterface(recent));
        QCOMPARE(submenuEntry->child(0)->parent(), submenuEntry);
        while (QApplication::activePopupWidget() != nullptr) {
            QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        }
    }

    // A picker's list opened by Enter is heard as its current row, once (not the row and then
    // the bare list).
    void aPickersListOpensHeardAsItsRow()
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* picker = new QuietCombo(&window);
        picker->setAccessibleName(QStringLiteral("分类"));
        picker->addItems({QStringLiteral("未选择"), QStringLiteral("求财"), QStringLiteral("问事")});
        layout->addWidget(picker);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        picker->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), picker);
        QApplication::processEvents();
        FocusListener listener;
        QTest::keyClick(picker, Qt::Key_Return);
        QTRY_VERIFY(picker->view()->isVisible());
        QTest::qWait(50);
        const std::vector<FocusReport> heard = reports();
        QVERIFY2(heard.size() == 1 && heard.front().object == picker->view() && heard.front().child >= 0
                         && heard.front().name == QStringLiteral("未选择"),
                 qPrintable(described(heard)));
        picker->hidePopup();
    }

    // An announcement ("正在检查更新…") reaches a reader once: its notification object comes to
    // show named by the text, with no change of name told before (heard as a second time).
    void anAnnouncementIsToldOnce()
    {
        QWidget window;
        auto* field = new QLineEdit(&window);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        platform::announce(field, QStringLiteral("预热"));
        static QStringList told;
        told.clear();
        const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
            QAccessibleInterface* face = event->accessibleInterface();
            if (face != nullptr && face->role() == QAccessible::Notification) {
                told << QStringLiteral("%1 %2").arg(event->type()).arg(face->text(QAccessible::Name));
            }
        });
        for (const QString& text : {QStringLiteral("正在检查更新…"), QStringLiteral("已复制卦例图片")}) {
            platform::announce(field, text);
        }
        QApplication::processEvents();
        QAccessible::installUpdateHandler(previous);
        QCOMPARE(told, (QStringList{QStringLiteral("%1 预热").arg(QAccessible::ObjectHide),
                                    QStringLiteral("%1 正在检查更新…").arg(QAccessible::ObjectShow),
                                    QStringLiteral("%1 正在检查更新…").arg(QAccessible::ObjectHide),
                                    QStringLiteral("%1 已复制卦例图片").arg(QAccessible::ObjectShow)}));
    }

    // An import is heard by each progress window's 取消 once: its commit, which cannot be
    // cancelled and says so by the button, does not report the button again.
    void anImportsCancelIsHeardOncePerStep()
    {
        MainWindowFixture f;
        f.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("charts.syq"));
        backupfix::writeChartBackup(path, 20000);
        BackupCommands::Hooks hooks;
        hooks.chooseFile = [&path](bool) { return path; };
        BackupCommands commands([&f]() -> Store& { return *f.store; }, f.window.get(), hooks);
        QTimer answers;
        connect(&answers, &QTimer::timeout, f.window.get(), [] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && modal->objectName() == QLatin1String("backupSelection")) {
                modal->findChild<QPushButton*>(QStringLiteral("backupPrimary"))->click();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                QAbstractButton* yes = box->button(QMessageBox::Yes);
                (yes != nullptr ? yes : box->button(QMessageBox::Ok))->click();
            }
        });
        answers.start(20);
        FocusListener listener;
        commands.importBackup();
        answers.stop();
        const std::vector<FocusReport> heard = reports();
        QVERIFY2(!heard.empty(), "nothing heard");
        for (std::size_t i = 1; i < heard.size(); ++i) {
            const bool again = heard[i].identity == heard[i - 1].identity && heard[i].window == heard[i - 1].window
                    && heard[i].child == heard[i - 1].child && heard[i].name == heard[i - 1].name;
            QVERIFY2(!again, qPrintable(described(heard)));
        }
    }

    // A menu entry chosen by Enter that opens a dialog is heard as the
    // dialog's control: the control the menu bar hands the keyboard back to
    // before the action runs is not heard before it, and is heard once when
    // the dialog has closed and the keyboard is back.
    void aMenuEntryIsHeardAsTheDialogItOpens()
    {
        app::installMenuChoiceReport(qApp);
        QMainWindow window;
        QMenu* file = window.menuBar()->addMenu(QStringLiteral("文件(&F)"));
        QAction* open = file->addAction(QStringLiteral("打开"));
        auto* start = new QLineEdit(&window);
        start->setAccessibleName(QStringLiteral("起点"));
        window.setCentralWidget(start);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        start->setFocus(Qt::OtherFocusReason);

        QDialog dialog(&window);
        auto* field = new QLineEdit(&dialog);
        field->setAccessibleName(QStringLiteral("对话框字段"));
        std::vector<FocusReport> whileOpen;
        connect(open, &QAction::triggered, &window, [&] {
            QTimer closer;
            connect(&closer, &QTimer::timeout, &dialog, [&] {
                if (QApplication::focusWidget() == field) {
                    QApplication::processEvents();
                    whileOpen = reports();
                    dialog.reject();
                }
            });
            closer.start(20);
            dialog.exec();
        });
        QTest::keyClick(window.windowHandle(), Qt::Key_F, Qt::AltModifier);
        QTRY_COMPARE(QApplication::activePopupWidget(), file);
        file->setActiveAction(open);
        FocusListener listener;
        QTest::keyClick(file, Qt::Key_Return);
        // Without a window manager the window takes the keyboard back only
        // when asked: the reports until then are what is checked.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QApplication::processEvents();
        const QString what = QStringLiteral("while open: ") + described(whileOpen) + QStringLiteral("; in all: ")
                + described(reports());
        QVERIFY2(!whileOpen.empty() && whileOpen.front().object == field, qPrintable(what));
        for (const FocusReport& report : whileOpen) {
            QVERIFY2(report.object != start, qPrintable(what));
        }
        int back = 0;
        for (const FocusReport& report : reports()) {
            back += report.object == start ? 1 : 0;
        }
        QVERIFY2(back <= 1, qPrintable(what));
    }

    // A warning box shown while a grouped focus change runs (opening a folder
    // that fails) is heard as it opens; the moves inside the window stay
    // held, and where the keyboard is when the change ends is heard again.
    void aBoxShownDuringAGroupedFocusChangeIsHeard()
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* first = new QPushButton(QStringLiteral("第一"), &window);
        auto* second = new QPushButton(QStringLiteral("第二"), &window);
        layout->addWidget(first);
        layout->addWidget(second);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        first->setFocus(Qt::OtherFocusReason);

        FocusListener listener;
        bool boxHeard = false;
        QTimer closer;
        QElapsedTimer waited;
        waited.start();
        connect(&closer, &QTimer::timeout, &window, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            const bool focused = box->isActiveWindow() && QApplication::focusWidget() != nullptr
                    && QApplication::focusWidget()->window() == box;
            // Never left open: a box that got no keyboard fails the test below.
            if (!focused && waited.elapsed() < 20000) {
                return;
            }
            QApplication::processEvents();
            for (const FocusReport& report : reports()) {
                auto* widget = qobject_cast<QWidget*>(report.object.data());
                boxHeard = boxHeard || (widget != nullptr && widget->window() == box);
            }
            box->done(QMessageBox::Ok);
        });
        closer.start(20);
        reportFocusAfter([&] {
            second->setFocus(Qt::OtherFocusReason);
            first->setFocus(Qt::OtherFocusReason);
            QMessageBox::warning(&window, QStringLiteral("打开失败"), QStringLiteral("无法读取分类。"));
        });
        closer.stop();
        QApplication::processEvents();
        const std::vector<FocusReport> heard = reports();
        QVERIFY2(boxHeard, qPrintable(described(heard)));
        for (const FocusReport& report : heard) {
            QVERIFY2(report.object != second, qPrintable(described(heard)));
        }
        // Without a window manager the window is given the keyboard back only
        // when the program's own focus keeper runs: then the reader hears it.
        if (QApplication::focusWidget() == first) {
            QVERIFY2(!heard.empty() && heard.back().object == first, qPrintable(described(heard)));
        }
    }

    // A window given the keyboard back as the work its dialog did is announced in it (a document
    // export written as the dialog closes) is heard by the announcement alone: the keyboard is on
    // the control the user left for the dialog. Back after a key and no word, it is heard.
    void aWindowBackWithAWordIsHeardByTheWordAlone()
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* statistics = new QPushButton(QStringLiteral("统计"), &window);
        layout->addWidget(statistics);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        statistics->setFocus(Qt::OtherFocusReason);
        QDialog dialog(&window);
        auto* field = new QLineEdit(&dialog);
        field->setAccessibleName(QStringLiteral("文件名称"));

        FocusListener listener;
        app::installActivationFocusReport(qApp);
        const auto uninstall = qScopeGuard([] {
            delete qApp->findChild<app::ActivationFocusReport*>(QStringLiteral("activationFocusReport"));
            QAccessible::installUpdateHandler(keepFocusReports);
        });
        auto statisticsHeard = [statistics] {
            return std::count_if(reports().cbegin(), reports().cend(),
                    [statistics](const FocusReport& report) { return report.object == statistics; });
        };
        for (const bool announced : {true, false}) {
            dialog.show();
            dialog.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            QTRY_VERIFY(!reports().empty() && reports().back().object == field);
            QTest::keyClick(field, Qt::Key_A);
            reports().clear();
            dialog.accept();
            if (announced) {
                platform::announce(statistics, QStringLiteral("卦例文档已导出"));
            }
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            (void)QTest::qWaitFor([&] { return statisticsHeard() > 0; }, 1500);
            QVERIFY2(statisticsHeard() == (announced ? 0 : 1), qPrintable(described(reports())));
        }
    }
};

SHIYUAN_TEST(AccessibleFocusTest)
#include "AccessibleFocusTest.moc"
