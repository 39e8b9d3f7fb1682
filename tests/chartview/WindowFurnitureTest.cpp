/*
 * Exercises the smaller parts of the main window: the unread badge on the help menu, the dialog
 * that creates a folder, the new-chart button and the column splitter. Badges are judged by
 * looking for their exact colour in a grabbed picture. The folder dialog blocks inside
 * createFolder, so handlers registered with whenShown beforehand play the user. The look is
 * process-wide, and a test that changes it returns it to light.
 */
#include "LookFixture.h"
#include "chartview/DesktopTheme.h"
#include "chartview/WindowFurniture.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QApplication>
#include <QImage>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

using shiyuan::test::whenShown;

QStringList folderNames(Store& store)
{
    QStringList names;
    for (const auto& folder : store.folders()) {
        names << folder.toObject().value(QStringLiteral("name")).toString();
    }
    return names;
}

// Asks for an exact match, so a single pixel of plain fill is enough, while smoothed edges in a
// mixed colour do not count.
bool showsColour(const QImage& image, const QColor& colour)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == colour) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

class WindowFurnitureTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Done once here, before the tests below open their stores.
        store::registerWorkspaceDrivers();
        looks::storeLook(QStringLiteral("light"));
        applyDesktopStyle(*qApp, false);
    }

    void badgeTexts()
    {
        QCOMPARE(unreadBadgeText(1), QStringLiteral("1"));
        // 99 is the last count shown in full; from 100 on the text stays "99+".
        QCOMPARE(unreadBadgeText(99), QStringLiteral("99"));
        QCOMPARE(unreadBadgeText(100), QStringLiteral("99+"));
        QCOMPARE(unreadBadgeText(2500), QStringLiteral("99+"));
    }

    void helpMenuShowsTheUnreadBadge()
    {
        QMainWindow window;
        AnnouncementMenuBar* bar = createAnnouncementMenuBar(&window);
        window.setMenuBar(bar);
        bar->addMenu(QStringLiteral("文件(&F)"));
        QMenu* help = bar->addMenu(QStringLiteral("帮助(&H)"));
        window.resize(500, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QColor badge(0xb4, 0x47, 0x40); // the light look's
        QVERIFY(!showsColour(bar->grab().toImage(), badge));

        // The menu bar reads the count from this property on the menu's action. Zero has to look
        // the same as no property at all.
        help->menuAction()->setProperty("announcementUnreadCount", 0);
        QVERIFY(!showsColour(bar->grab().toImage(), badge));
        help->setTitle(QStringLiteral("帮助(&H)，3条未读公告"));
        help->menuAction()->setProperty("announcementUnreadCount", 3);
        QVERIFY(showsColour(bar->grab().toImage(), badge));

        looks::storeLook(QStringLiteral("paper"));
        applyDesktopStyle(*qApp, false);
        // Grabbed again after the change of look, because the badge takes its colour from the
        // current theme.
        const QImage paper = bar->grab().toImage();
        QVERIFY(showsColour(paper, QColor(0xa8, 0x39, 0x31)));
        QVERIFY(!showsColour(paper, badge));
        looks::storeLook(QStringLiteral("light"));
        applyDesktopStyle(*qApp, false);
    }

    void folderDialogKeepsARefusedName()
    {
        QTemporaryDir dir;
        Store store(dir.path(), nullptr, QByteArray());
        const QStringList before = folderNames(store);
        // Results are kept in locals and compared after createFolder returns: a failing QCOMPARE
        // inside a lambda leaves only the lambda, not the test.
        QString warning;
        bool keptOpen = false;
        QString selected;
        // One character more than the 50 that are allowed.
        const QString tooLong(51, QChar(0x5366));

        whenShown<QInputDialog>([&](QInputDialog* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("新建分类"));
            QCOMPARE(dialog->labelText(), QStringLiteral("分类名称"));
            auto* field = dialog->findChild<QLineEdit*>();
            field->setText(tooLong);
            // Has to be registered before Return is pressed, since the refusal opens this box
            // during that key press.
            whenShown<QMessageBox>([&](QMessageBox* box) {
                warning = box->windowTitle() + QLatin1Char('|') + box->text();
                box->accept();
            });
            QTest::keyClick(field, Qt::Key_Return);
            keptOpen = dialog->isVisible();
            // The refused name stays in the field fully selected, so that typing replaces it.
            selected = field->selectedText();
            // The spaces on both sides are dropped: the store is expected to list the bare name.
            field->setText(QStringLiteral("  工作  "));
            QTest::keyClick(field, Qt::Key_Return);
        });
        const QString id = createFolder(store, nullptr);

        QCOMPARE(warning, QStringLiteral("无法新建分类|分类名称须为1至50个字符"));
        QVERIFY(keptOpen);
        QCOMPARE(selected, tooLong);
        QVERIFY(!id.isEmpty());
        QCOMPARE(folderNames(store).size(), before.size() + 1);
        QVERIFY(folderNames(store).contains(QStringLiteral("工作")));
    }

    void cancellingCreatesNothing()
    {
        QTemporaryDir dir;
        Store store(dir.path(), nullptr, QByteArray());
        const QStringList before = folderNames(store);
        whenShown<QInputDialog>([](QInputDialog* dialog) {
            dialog->findChild<QLineEdit*>()->setText(QStringLiteral("不要"));
            dialog->reject();
        });
        // An empty id tells the caller that nothing was created.
        QCOMPARE(createFolder(store, nullptr), QString());
        QCOMPARE(folderNames(store), before);
    }

    void newChartButtonRunsItsAction()
    {
        int runs = 0;
        // The button comes without a parent, so the caller owns it.
        std::unique_ptr<QPushButton> button(createNewChartButton([&runs] { ++runs; }));
        QCOMPARE(button->objectName(), QStringLiteral("folderHomeNewChart"));
        QCOMPARE(button->text(), QStringLiteral("＋ 开始排盘"));
        QCOMPARE(button->accessibleName(), QStringLiteral("开始排盘，Ctrl+N"));
        QCOMPARE(button->minimumHeight(), 36);
        button->click();
        QCOMPARE(runs, 1);
        // An empty action is refused when the button is made, not when it is clicked.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, createNewChartButton({}));
    }

    void columnSplitterAndPlateFonts()
    {
        std::unique_ptr<QSplitter> splitter(createColumnSplitter());
        QCOMPARE(splitter->orientation(), Qt::Horizontal);
        QCOMPARE(splitter->handleWidth(), 5);
        QVERIFY(splitter->styleSheet().contains(QStringLiteral("palette(alternate-base)")));
        QWidget window;
        // Only shows that both calls return; a null window is accepted.
        preparePlateFonts(&window);
        preparePlateFonts(nullptr);
    }
};

SHIYUAN_TEST(WindowFurnitureTest)
#include "WindowFurnitureTest.moc"
