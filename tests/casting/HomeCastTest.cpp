/*
 * Presses the home page's casting panel by mouse and keyboard and checks the cast it hands over,
 * the texts it shows and the notices it speaks. The tests play the panel's owner: they receive the
 * completed signal, answer it through handOver and can refuse a cast through canCast. A press
 * starts an animation, so a test waits until the panel is no longer busy before it presses again
 * or reads the result. The notices are shared by the whole program and are cleared before they are
 * counted.
 */
#include "casting/HomeCast.h"
#include "platform/Announcement.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace shiyuan::test;

namespace {

// A shown and active panel for one test. Waiting for activation matters for the focus checks; its
// outcome is ignored here, so a panel that never became active shows up in those checks instead.
struct Panel {
    Panel()
        : home(std::make_unique<HomeCast>(new QLabel(QStringLiteral("蓍苑"))))
    {
        home->resize(600, 400);
        home->show();
        home->activateWindow();
        (void)QTest::qWaitForWindowActive(home.get());
        // Drops what was announced before or while the panel opened, so the tests count from zero.
        platform::clearAccessibleNotices();
    }

    QPushButton* button(const char* name) const
    {
        return findNamed<QPushButton>(home.get(), QString::fromLatin1(name));
    }
    QString progress() const { return findNamed<QLabel>(home.get(), QStringLiteral("homeCastProgress"))->text(); }

    std::unique_ptr<HomeCast> home;
};

// True for exactly six values from 6 to 9. A value that is not a number reads as 0 and is refused,
// and an empty array passes the loop but fails on its size.
bool validLines(const QJsonArray& lines)
{
    for (const QJsonValue& value : lines) {
        if (value.toInt() < 6 || value.toInt() > 9) {
            return false;
        }
    }
    return lines.size() == 6;
}

} // namespace

class HomeCastTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { closeAllWindows(); }

    // Six single presses: lines 1 to 5 are spoken, the sixth is handed over
    // with the time of the first press.
    void lineByLineHandsOverSixLines()
    {
        Panel panel;
        QSignalSpy completed(panel.home.get(), &HomeCast::completed);
        for (int press = 1; press <= 6; ++press) {
            QTest::mouseClick(panel.button("homeCastNext"), Qt::LeftButton);
            // Presses during the coin animation are dropped.
            QTest::mouseClick(panel.button("homeCastNext"), Qt::LeftButton);
            // Two clicks were made but one line may count: at press 3 the text must say 3, not 4
            // or more.
            QCOMPARE(panel.progress(), QStringLiteral("已摇 %1 爻，共 6 爻").arg(press));
            QTRY_VERIFY(!panel.home->isBusy());
        }
        QCOMPARE(completed.size(), 1);
        const CompletedCast cast = completed.first().first().value<CompletedCast>();
        QVERIFY(validLines(cast.lines));
        QVERIFY(!cast.oneShake);
        QVERIFY(cast.time.isValid());
        QCOMPARE(cast.time.timeSpec(), Qt::UTC);
        // Five notices for six lines: the last one is handed over and not spoken. Notices may
        // arrive late, hence the wait.
        QTRY_COMPARE(platform::announcedTexts().size(), std::size_t(5));
        QVERIFY(panel.home->isHandingOver());
        // Nothing moves until the owner answers.
        QTest::mouseClick(panel.button("homeCastAll"), Qt::LeftButton);
        QCOMPARE(completed.size(), 1);

        // A failed hand-over keeps the cast for "查看卦盘".
        panel.home->handOver(false);
        QCOMPARE(panel.button("homeCastNext")->text(), QStringLiteral("查看卦盘"));
        QVERIFY(panel.button("homeCastReset")->isVisible());
        // This press must send the kept cast again instead of shaking: the signal comes a second
        // time with the same lines and the same time.
        QTest::mouseClick(panel.button("homeCastNext"), Qt::LeftButton);
        QCOMPARE(completed.size(), 2);
        const CompletedCast again = completed.last().first().value<CompletedCast>();
        QCOMPARE(again.lines, cast.lines);
        QCOMPARE(again.time, cast.time);
        // Once the owner accepts, the panel forgets the cast and goes back to its first texts.
        panel.home->handOver(true);
        QVERIFY(panel.home->currentCast().lines.isEmpty());
        QCOMPARE(panel.button("homeCastNext")->text(), QStringLiteral("逐爻摇卦"));
        QTRY_COMPARE(panel.progress(), QStringLiteral("已摇 0 爻，共 6 爻"));
    }

    // One shake: no line announced; after two single lines it asks first.
    void oneShakeAsksBeforeReplacing()
    {
        Panel panel;
        QSignalSpy completed(panel.home.get(), &HomeCast::completed);
        QTest::mouseClick(panel.button("homeCastNext"), Qt::LeftButton);
        QTRY_VERIFY(!panel.home->isBusy());
        QTest::mouseClick(panel.button("homeCastNext"), Qt::LeftButton);
        QTRY_VERIFY(!panel.home->isBusy());
        const CompletedCast partial = panel.home->currentCast();
        {
            MessageBoxCatcher no(QMessageBox::No);
            QTest::mouseClick(panel.button("homeCastAll"), Qt::LeftButton);
            QCOMPARE(no.seen().size(), std::size_t(1));
            QCOMPARE(no.seen().front().title, QStringLiteral("替换当前六爻？"));
        }
        // After No the two lines already cast must be unchanged.
        QCOMPARE(panel.home->currentCast().lines, partial.lines);
        platform::clearAccessibleNotices();
        // Lives to the end of the test, so the question that the next click raises is answered
        // with Yes.
        MessageBoxCatcher yes(QMessageBox::Yes);
        QTest::mouseClick(panel.button("homeCastAll"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 3000);
        const CompletedCast cast = completed.first().first().value<CompletedCast>();
        QVERIFY(cast.oneShake);
        QVERIFY(validLines(cast.lines));
        // Gives a late notice time to arrive before the list is taken to be empty.
        QTest::qWait(20);
        QVERIFY(platform::announcedTexts().empty());
    }

    // "重新摇卦" from the keyboard lands on "逐爻摇卦", read with "，已重置";
    // a press while the owner refuses casts nothing.
    void resetAndRefusal()
    {
        Panel panel;
        QTest::mouseClick(panel.button("homeCastNext"), Qt::LeftButton);
        QTRY_VERIFY(!panel.home->isBusy());
        QPushButton* reset = panel.button("homeCastReset");
        QVERIFY(reset->isVisible());
        reset->setFocus(Qt::TabFocusReason);
        QTest::keyClick(reset, Qt::Key_Space);
        QVERIFY(panel.home->currentCast().lines.isEmpty());
        QPushButton* next = panel.button("homeCastNext");
        QTRY_VERIFY(next->hasFocus());
        QCOMPARE(next->accessibleName(), QStringLiteral("逐爻摇卦，已重置"));
        next->clearFocus();
        // The addition to the name lasts only as long as the button keeps the focus it was given
        // by the reset.
        QCOMPARE(next->accessibleName(), QStringLiteral("逐爻摇卦"));

        int asked = 0;
        // Stands in for an owner that refuses. The counter shows that one press asks once.
        panel.home->canCast = [&asked] {
            ++asked;
            return false;
        };
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(asked, 1);
        QVERIFY(panel.home->currentCast().lines.isEmpty());
        QVERIFY(!panel.home->isBusy());
    }
};

SHIYUAN_TEST(HomeCastTest)
#include "HomeCastTest.moc"
