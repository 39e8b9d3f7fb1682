#include "account/AccountApi.h"

#include "account/AccountControl.h"
#include "account/AccountService.h"
#include "accountview/AccountPanels.h"
#include "accountview/StatusButtons.h"
#include "platform/Announcement.h"
#include "support/FocusMark.h"
#include "support/LookRows.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QUrl>

#include <algorithm>

using namespace accounttest;
using shiyuan::test::findNamed;

namespace {

// The first width, between the widest link's and the whole text's, at which the label's text
// laid out in its font starts a line inside a link (as "width: link"); empty when none does.
QString widthSplittingALink(const QLabel& label)
{
    QTextDocument document;
    document.setDefaultFont(label.font());
    document.setDocumentMargin(0);
    document.setHtml(label.text());
    struct Span {
        int start;
        int end;
        QString text;
    };
    QList<Span> links;
    qreal widest = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextFragment part = fragment.fragment();
            if (part.charFormat().isAnchor()) {
                links.append({part.position(), part.position() + part.length(), part.text()});
                widest = std::max<qreal>(widest, QFontMetricsF(label.font()).horizontalAdvance(part.text()));
            }
        }
    }
    const int whole = static_cast<int>(document.idealWidth());
    for (int width = static_cast<int>(widest) + 1; width < whole; ++width) {
        document.setTextWidth(width);
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const QTextLayout* layout = block.layout();
            for (int line = 1; line < layout->lineCount(); ++line) {
                const int start = block.position() + layout->lineAt(line).textStart();
                for (const Span& link : links) {
                    if (start > link.start && start < link.end) {
                        return QStringLiteral("%1: %2").arg(width).arg(link.text);
                    }
                }
            }
        }
    }
    return {};
}

// A window without a navigation rail: the corner brings its own account
// button beside the menu bar.
struct Corner {
    QTemporaryDir dir;
    AccountControl control{QDir(dir.path()).canonicalPath()};
    Loopback loopback;
    AccountService service{control, nullptr, loopback.manager.get()};
    QMainWindow window;
    QMenu* file = nullptr;
    QMenu* help = nullptr;
    QLineEdit* field = nullptr;
    AccountPanels* panels = nullptr;
    std::vector<std::pair<QString, bool>> spoken;

    Corner()
    {
        file = window.menuBar()->addMenu("文件(&F)");
        file->addAction("关闭");
        help = window.menuBar()->addMenu("帮助(&H)");
        help->addAction("关于");
        field = new QLineEdit(&window);
        window.setCentralWidget(field);
        panels = new AccountPanels(&window, &control, &service, nullptr, &window,
                                   [this](const QString& text, bool assertive) {
                                       spoken.emplace_back(text, assertive);
                                       return false;
                                   });
        window.resize(900, 500);
        window.show();
        QApplication::setActiveWindow(&window);
        (void)QTest::qWaitForWindowActive(&window);
        QTest::qWait(20);
    }
    QPushButton* accountButton() { return findNamed<QPushButton>(&window, "accountStatus"); }
    SyncStatusButton* syncButton() { return findNamed<SyncStatusButton>(&window, "cloudSyncStatus"); }
};

// Takes the pages the program would open in the browser, for the length of its life.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    explicit UrlCatcher(QStringList& opened) : opened(opened)
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

public slots:
    void open(const QUrl& url) { opened << url.toString(); }

private:
    QStringList& opened;
};

} // namespace

// The account corner of a window without a navigation rail, signed out.
class AccountCornerTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir settings;

private slots:
    void initTestCase()
    {
        QVERIFY(settings.isValid());
        useTestHost(settings.path());
    }
    void cleanup() { shiyuan::test::closeAllWindows(); }

    // The sync button, a stop of every Tab round, shows the look's focus
    // ring in every look: 3:1 against the status bar and its own face.
    void syncButtonShowsItsFocus_data() { shiyuan::test::addLookRows(); }

    void syncButtonShowsItsFocus()
    {
        QFETCH(QString, look);
        QFETCH(bool, darkDesktop);
        shiyuan::test::useLook(look, darkDesktop);
        const auto defaultLook = qScopeGuard([] { shiyuan::test::useLook(QString(), false); });
        Corner corner;
        const shiyuan::test::FocusMark mark = shiyuan::test::measureFocusMark(corner.syncButton());
        QVERIFY2(mark.standsOut(), qPrintable(mark.describe()));
    }

    void cornerSitsBesideTheMenuBar()
    {
        Corner corner;
        QPushButton* button = corner.accountButton();
        QVERIFY(button != nullptr);
        QCOMPARE(button->parentWidget(), &corner.window);
        QCOMPARE(button->text(), QString("未登录"));
        QCOMPARE(button->accessibleName(), QString("未登录"));
        auto* placeholder = findNamed<QWidget>(&corner.window, "accountCorner");
        QCOMPARE(corner.window.menuBar()->cornerWidget(Qt::TopRightCorner), placeholder);
        QCOMPARE(placeholder->width(), button->sizeHint().width() + 120);
        auto* header = findNamed<QWidget>(&corner.window, "accountHeader");
        QTRY_COMPARE(header->width(), corner.window.width());
        QCOMPARE(header->geometry().bottom(), corner.window.menuBar()->geometry().bottom());
        QCOMPARE(button->geometry().right(), corner.window.width() - 120 - 1);
        corner.window.resize(1000, 500);
        QTRY_COMPARE(button->geometry().right(), corner.window.width() - 120 - 1);

        // Signed out: the sync button reads two lines and opens the sign-in, as F12 does.
        SyncStatusButton* sync = corner.syncButton();
        QCOMPARE(sync->primaryText(), QString("云同步已关闭"));
        QCOMPARE(sync->secondaryText(), QString("未登录"));
        QCOMPARE(sync->accessibleName(), QString("云同步已关闭\n未登录"));
        QVERIFY(sync->isEnabled());
        // Built signed out: nothing is said about it.
        QVERIFY(corner.spoken.empty());
        // Each way opens the sign-in (a way that opened nothing left its answer waiting for the
        // next test's dialog).
        int opened = 0;
        for (int way = 0; way < 3; ++way) {
            shiyuan::test::whenModal([&opened](QWidget* dialog) {
                QCOMPARE(dialog->objectName(), QString("accountLoginDialog"));
                ++opened;
                static_cast<QDialog*>(dialog)->reject();
            });
            // Without the program's focus keeper the window gets the keyboard back from the
            // closed dialog only when asked.
            QApplication::setActiveWindow(&corner.window);
            if (way == 0)
                sync->click();
            else if (way == 1)
                QTest::keyClick(&corner.window, Qt::Key_F12);
            else
                button->click();
            QCOMPARE(opened, way + 1);
        }
    }

    // The sign-in's text says signing in agrees to the terms and the privacy policy: Tab reaches
    // each page's link after the fields (Shift+Tab the last one first), a reader hears it as a
    // link by its text, and Return opens it.
    void theSignInTermsAreReachedByKeyboard()
    {
        Corner corner;
        QStringList opened;
        UrlCatcher catcher(opened);
        QStringList walked;
        QStringList heard;
        shiyuan::test::whenModal([&](QWidget* dialog) {
            const auto close = qScopeGuard([dialog] { static_cast<QDialog*>(dialog)->reject(); });
            const auto place = [&] {
                QWidget* focus = QApplication::focusWidget();
                QAccessibleInterface* face = QAccessible::queryAccessibleInterface(focus);
                QAccessibleInterface* child = face != nullptr ? face->focusChild() : nullptr;
                if (child != nullptr && child != face) {
                    return QStringLiteral("%1 %2").arg(child->role() == QAccessible::Link ? "link" : "part",
                                                       child->text(QAccessible::Name));
                }
                return focus->objectName();
            };
            // Not resizable: a window manager draws no resize handle along its bottom edge.
            QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
            // Whatever width the sentence gets (font sizes differ), a line never breaks inside a link.
            QCOMPARE(widthSplittingALink(*findNamed<QLabel>(dialog, "loginTerms")), QString());
            // Filled is the button Return presses alone: 获取验证码 looked like the default too.
            for (const QPushButton* button : dialog->findChildren<QPushButton*>()) {
                QVERIFY2(!button->property("primaryAction").toBool() || button->isDefault(), qPrintable(button->text()));
            }
            // The keys go to the dialog, which has the keyboard, never to the window behind it.
            QApplication::setActiveWindow(dialog);
            findNamed<QWidget>(dialog, "accountPhone")->setFocus();
            QCOMPARE(QApplication::focusWidget(), findNamed<QWidget>(dialog, "accountPhone"));
            for (int i = 0; i < 5; ++i) {
                platform::clearAccessibleNotices();
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                walked << place();
                for (const platform::AccessibleNotice& notice : platform::accessibleNotices()) {
                    if (notice.type == QAccessible::Focus) {
                        heard << notice.text;
                    }
                }
            }
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
            walked << place();
            // Keys that act are pressed on the links alone.
            QCOMPARE(walked.last(), QStringLiteral("link 隐私政策"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QVERIFY(dialog->isVisible());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
            QCOMPARE(place(), QStringLiteral("link 用户协议"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        });
        corner.accountButton()->click();
        const QString what = walked.join(QStringLiteral(" → ")) + QStringLiteral("; heard ") + heard.join(' ');
        QVERIFY2(walked.mid(0, 5)
                         == (QStringList{"accountCode", "sendLoginCode", "link 用户协议", "link 隐私政策", "submitLogin"}),
                 qPrintable(what));
        QVERIFY2(walked.mid(5) == QStringList{"link 隐私政策"}, qPrintable(what));
        QVERIFY2(heard == (QStringList{"用户协议", "隐私政策"}), qPrintable(what));
        QCOMPARE(opened.size(), 2);
        QVERIFY2(opened.at(0).endsWith("/privacy.html"), qPrintable(opened.join(' ')));
        QVERIFY2(opened.at(1).endsWith("/terms.html"), qPrintable(opened.join(' ')));
    }

    void arrowsTravelBetweenTheMenuBarAndTheButton()
    {
        Corner corner;
        QMenuBar* bar = corner.window.menuBar();
        QPushButton* button = corner.accountButton();
        corner.field->setFocus();
        QTRY_VERIFY(corner.field->hasFocus());

        // Right on the last menu (open) leaves the bar for the button.
        bar->setActiveAction(corner.help->menuAction());
        QTRY_VERIFY(corner.help->isVisible());
        QTest::keyClick(corner.help, Qt::Key_Right);
        QTRY_VERIFY(button->hasFocus());
        QVERIFY(!corner.help->isVisible());
        // Left from the button comes back to the last menu, Right to the first.
        QTest::keyClick(button, Qt::Key_Left);
        QCOMPARE(bar->activeAction(), corner.help->menuAction());
        QTRY_VERIFY(corner.help->isVisible());
        QTest::keyClick(corner.help, Qt::Key_Right);
        QTRY_VERIFY(button->hasFocus());
        QTest::keyClick(button, Qt::Key_Right);
        QCOMPARE(bar->activeAction(), corner.file->menuAction());
        QTRY_VERIFY(corner.file->isVisible());
        QTest::keyClick(corner.file, Qt::Key_Left);
        QTRY_VERIFY(button->hasFocus());
        QVERIFY(!corner.file->isVisible());
        // Modifiers are never taken.
        QTest::keyClick(button, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(bar->activeAction(), nullptr);
        button->setFocus();
        // Escape goes back to where the user came from.
        QTest::keyClick(button, Qt::Key_Escape);
        QTRY_VERIFY(corner.field->hasFocus());
    }

    void rightOnASubmenuOpensIt()
    {
        Corner corner;
        QMenu* sub = corner.help->addMenu("更多");
        sub->addAction("一项");
        corner.window.menuBar()->setActiveAction(corner.help->menuAction());
        QTRY_VERIFY(corner.help->isVisible());
        corner.help->setActiveAction(sub->menuAction());
        QTest::keyClick(corner.help, Qt::Key_Right);
        QTRY_VERIFY(sub->isVisible());
        QVERIFY(!corner.accountButton()->hasFocus());
    }
};

SHIYUAN_TEST(AccountCornerTest)
#include "AccountCornerTest.moc"
