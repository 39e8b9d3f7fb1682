/*
 * Tests what the reading labels tell a screen reader and where they put their text. The
 * accessibility tests set properties, text or focus, then ask the accessible interface for role
 * and name or count the notices recorded by the platform layer. The layout tests compare line
 * rectangles, or grab() a label into an image and look for dark pixels with inkSpan(). The
 * recorded notices are shared between tests, so init() clears them before each one.
 */
#include "LookFixture.h"
#include "chartview/SilentRole.h"
#include "chartview/DesktopTheme.h"
#include "chartview/ReadingLabel.h"
#include "platform/Announcement.h"
#include "support/TestRegistry.h"

#include <QAccessible>
#include <QApplication>
#include <QFocusEvent>
#include <QImage>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <optional>

namespace {

// Compares the sender as well as the type, so that two labels in one window are counted apart.
int focusNotices(const QObject* source)
{
    int count = 0;
    for (const auto& notice : platform::accessibleNotices()) {
        count += notice.type == QAccessible::Focus && notice.source.data() == source ? 1 : 0;
    }
    return count;
}

// Asks through the accessible interface, since QWidget::accessibleName() would give only the name
// set on the widget, without the prefix.
QString nameOf(QWidget* label)
{
    return QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name);
}

// Delivers the event directly and leaves the real keyboard focus where it is, so a test can try
// one focus reason at a time.
void sendFocusIn(QWidget* widget, Qt::FocusReason reason)
{
    QFocusEvent event(QEvent::FocusIn, reason);
    QApplication::sendEvent(widget, &event);
}

// Leftmost and rightmost dark column of the image between the rows, if any.
std::optional<std::pair<int, int>> inkSpan(const QImage& image, int top, int bottom, int fromX = 0,
                                           int toX = -1)
{
    // Rows run from top up to but not including bottom, and columns likewise; a negative toX means
    // the full width of the image. The result stays empty when no pixel is darker than 128.
    std::optional<std::pair<int, int>> span;
    const int end = toX < 0 ? image.width() : toX;
    for (int y = top; y < bottom; ++y) {
        for (int x = fromX; x < end; ++x) {
            if (qGray(image.pixel(x, y)) < 128) {
                // The first dark pixel gives {x, x} and later ones widen it: dark columns 12, 9
                // and 30 give {9, 30}.
                span = span ? std::pair{std::min(span->first, x), std::max(span->second, x)} : std::pair{x, x};
            }
        }
    }
    return span;
}

// An additional-information block at plate scale 1, black on white.
struct Additional {
    QWidget window;
    // A child of window, which deletes it.
    AdditionalLabel* label;
    explicit Additional(const QString& text, int width = 600)
    {
        window.setProperty("plateFitScale", 1.0);
        label = new AdditionalLabel(&window);
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, Qt::white);
        palette.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(palette);
        // Gives grab() a filled white ground, so that inkSpan() doesn't take the background for
        // ink.
        label->setAutoFillBackground(true);
        label->setText(text);
        label->resize(width, 200);
    }
};

} // namespace

class ReadingLabelTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        looks::storeLook(QStringLiteral("light"));
        applyDesktopStyle(*qApp, false);
    }

    // Qt Test calls this before each test function and also before each data row, so counts start
    // at 0.
    void init()
    {
        platform::clearAccessibleNotices();
    }

    void rolesFollowTheProperties_data()
    {
        QTest::addColumn<bool>("suppress");
        QTest::addColumn<bool>("heading");
        QTest::addColumn<int>("role");
        QTest::newRow("plain") << false << false << int(QAccessible::StaticText);
        QTest::newRow("heading") << false << true << int(QAccessible::Heading);
        QTest::newRow("suppressed") << true << false << int(silentReadingRole);
        // With both properties set, suppressing wins over the heading.
        QTest::newRow("suppressed heading") << true << true << int(silentReadingRole);
    }

    void rolesFollowTheProperties()
    {
        QFETCH(bool, suppress);
        QFETCH(bool, heading);
        QFETCH(int, role);
        AdditionalLabel label; // the plate's kinds share the interface
        label.setProperty("syqSuppressReadingRole", suppress);
        label.setProperty("readingHeading", heading);
        QCOMPARE(int(QAccessible::queryAccessibleInterface(&label)->role()), role);
    }

    void namesArePlainTextWithThePrefix()
    {
        ReadingLabel label;
        label.setText(QStringLiteral("旬空：<span style=\"color:#a83931\">戌&nbsp;&nbsp;亥</span>；月破：申"));
        // The tags are dropped, while the two no-break spaces stay as two blanks.
        QCOMPARE(nameOf(&label), QStringLiteral("旬空：戌  亥；月破：申"));
        label.setProperty("syqReadingEntryPrefix", QStringLiteral("卦盘区 "));
        QVERIFY(nameOf(&label).startsWith(QStringLiteral("卦盘区 旬空：")));
        label.setAccessibleName(QStringLiteral("旬空：戌亥；月破：申"));
        // A name set by hand takes the place of the text but still gets the prefix.
        QCOMPARE(nameOf(&label), QStringLiteral("卦盘区 旬空：戌亥；月破：申"));
        // An invalid QVariant removes a dynamic property, so the prefix goes with it.
        label.setProperty("syqReadingEntryPrefix", QVariant());
        QCOMPARE(nameOf(&label), QStringLiteral("旬空：戌亥；月破：申"));
    }

    // Qt reports a label that takes the keyboard by setFocus: a label adds a
    // report of its own only where Qt sends none (the focus back from a closed
    // popup), else it was heard twice; plate entries also when their window
    // comes back.
    void focusIsReportedOnceExceptForPlateEntries()
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* field = new QLineEdit(&window);
        auto* info = new ReadingLabel(&window);
        auto* entry = new ReadingLabel(&window);
        for (ReadingLabel* label : {info, entry}) {
            label->setText(QStringLiteral("本卦：乾为天"));
            label->setFocusPolicy(Qt::StrongFocus);
            layout->addWidget(label);
        }
        layout->insertWidget(0, field);
        // An empty string leaves the property in place, unlike an invalid QVariant, so this label
        // counts as a plate entry though nothing is put before its name.
        entry->setProperty("syqReadingEntryPrefix", QString());
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        info->setFocus(Qt::TabFocusReason);
        entry->setFocus(Qt::TabFocusReason);
        info->setFocus(Qt::OtherFocusReason);
        QCOMPARE(focusNotices(info), 0);
        QCOMPARE(focusNotices(entry), 0);
        sendFocusIn(info, Qt::PopupFocusReason);
        QCOMPARE(focusNotices(info), 1);

        sendFocusIn(entry, Qt::ActiveWindowFocusReason);
        sendFocusIn(entry, Qt::PopupFocusReason);
        sendFocusIn(entry, Qt::MouseFocusReason);
        // The window and popup reasons add one notice each and the mouse reason none, so three
        // events give 2.
        QCOMPARE(focusNotices(entry), 2);

        // A left click gives a label the focus, other buttons don't.
        entry->setFocusPolicy(Qt::TabFocus);
        field->setFocus();
        QTest::mouseClick(entry, Qt::RightButton);
        QVERIFY(field->hasFocus());
        // Under the TabFocus policy Qt itself gives no focus on a click, so here the label has to
        // take it in its own mouse handling.
        QTest::mouseClick(entry, Qt::LeftButton);
        QVERIFY(entry->hasFocus());
    }

    void additionalLinesFillTwoColumns()
    {
        // The line feed at the end must not produce a fourth, empty line.
        Additional three(QStringLiteral("卦身：巳\n世身：五爻\n丙：月德\n"));
        const int height = three.label->layoutLines(nullptr, 600);
        const QList<QRect> rects = three.label->lineRectangles();
        QCOMPARE(rects.size(), 3);
        // The text keeps a band of 6 pixels at the sides and 3 above and
        // below, where the focus mark goes.
        QCOMPARE(rects[0].x(), 6);
        QCOMPARE(rects[1].x(), 6);
        // The first column is filled downwards before the second begins, so the third line is back
        // at the top.
        QCOMPARE(rects[2].x(), 308);
        QCOMPARE(rects[2].y(), 3);
        QCOMPARE(rects[1].y(), 3 + rects[0].height() + 6);
        QCOMPARE(height, rects[1].bottom() + 1 + 3);
        QCOMPARE(three.label->heightForWidth(600), height);
        QCOMPARE(three.label->sizeHint().width(), 400);
        QCOMPARE(three.label->minimumSizeHint(), QSize(0, 0));

        Additional one(QStringLiteral("卦身：巳"), 900);
        one.label->layoutLines(nullptr, 900);
        QCOMPARE(one.label->lineRectangles().size(), 1);
        // The side bands don't shift the block: 6 + (888 - 600) / 2 is 150 as well.
        QCOMPARE(one.label->lineRectangles()[0].x(), 150); // a 600-wide block centred in 900
        // Braces are needed, because with round brackets this would declare a function. An empty
        // block has height 0, without even the bands above and below.
        Additional none{QString()};
        QCOMPARE(none.label->layoutLines(nullptr, 600), 0);
    }

    void longItemListsWrapUnderTheFirstItem()
    {
        const QString items = QStringLiteral("床帐、天医、地医、香闺、天鬼、死神、死气、羊刃、月德、天德");
        Additional withHeading(QStringLiteral("辰：") + items, 260);
        Additional bare(items, 260);
        for (Additional* block : {&withHeading, &bare}) {
            // Makes the label as high as its wrapped text, so that the second row is inside the
            // grabbed image.
            block->label->resize(260, block->label->heightForWidth(260));
        }
        const int lineHeight = withHeading.label->fontMetrics().height();
        const int headingWidth = withHeading.label->fontMetrics().horizontalAdvance(QStringLiteral("辰："));
        QVERIFY(withHeading.label->lineRectangles()[0].height() >= 2 * lineHeight);

        const QImage headed = withHeading.label->grab().toImage();
        const QImage plain = bare.label->grab().toImage();
        const int colLeft = (260 - 260) / 2;
        // Looks only at the second row of text, with a little trimmed off for strokes of the rows
        // next to it. For a line height of 20 these are image rows 22 to 37.
        const auto wrapped = inkSpan(headed, lineHeight + 2, 2 * lineHeight - 2);
        // QVERIFY leaves the test on failure, so the optional is never read while empty.
        QVERIFY(wrapped.has_value());
        QVERIFY2(wrapped->first >= colLeft + headingWidth - 1, "the second row starts under the first item");
        const auto bareWrapped = inkSpan(plain, lineHeight + 2, 2 * lineHeight - 2);
        QVERIFY(bareWrapped.has_value());
        // Half the heading's width separates the two cases: a row indented as if under a heading
        // would begin to the right of it.
        QVERIFY2(bareWrapped->first < colLeft + headingWidth / 2, "without a heading rows start at the column");
    }

    void currentLineIsClampedAndRead()
    {
        QWidget window;
        window.setProperty("plateFitScale", 1.0);
        auto* layout = new QVBoxLayout(&window);
        auto* field = new QLineEdit(&window);
        auto* label = new AdditionalLabel(&window);
        label->setText(QStringLiteral("卦身：巳\n世身：五爻\n丙：月德"));
        label->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(field);
        layout->addWidget(label);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Keeps the focus away from the label, so that the first changes of line happen without
        // it.
        field->setFocus();
        platform::clearAccessibleNotices();

        label->setCurrentLine(-5);
        // Out-of-range lines go to the nearest end: -5 gives 0, and 99 gives 2, the last of three.
        QCOMPARE(label->current(), 0);
        QCOMPARE(label->accessibleName(), QStringLiteral("卦身：巳"));
        label->setCurrentLine(99);
        QCOMPARE(label->current(), 2);
        QCOMPARE(nameOf(label), QStringLiteral("丙：月德"));
        QCOMPARE(focusNotices(label), 0); // not focused: nothing to read

        label->setFocus(Qt::OtherFocusReason);
        // Cleared after the focus has moved, so that only the change of line is counted below.
        platform::clearAccessibleNotices();
        label->setCurrentLine(1);
        QCOMPARE(focusNotices(label), 1);
        label->setCurrentLine(1);
        // Setting the line that is already current reports nothing, so the count stays at 1.
        QCOMPARE(focusNotices(label), 1);
    }

    void currentLineIsScrolledIntoView()
    {
        QScrollArea area;
        auto* page = new QWidget;
        page->setProperty("plateFitScale", 1.0);
        auto* layout = new QVBoxLayout(page);
        layout->addSpacing(1500);
        auto* label = new AdditionalLabel(page);
        QStringList lines;
        for (int i = 0; i < 40; ++i) {
            lines << QStringLiteral("第%1行：甲、乙").arg(i);
        }
        label->setText(lines.join(QLatin1Char('\n')));
        // The label's minimumSizeHint() is 0 by 0, so the room for its lines has to be reserved
        // here.
        label->setMinimumHeight(label->heightForWidth(400));
        layout->addWidget(label);
        area.setWidget(page);
        area.setWidgetResizable(true);
        area.resize(450, 300);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        // The label begins 1500 pixels down, below the 300-pixel area, so its last line can only
        // come into view by scrolling.
        QCOMPARE(area.verticalScrollBar()->value(), 0);
        label->setCurrentLine(39);
        const QRect line = label->lineRectangles()[39];
        const int top = label->mapTo(page, line.topLeft()).y();
        const int shownFrom = area.verticalScrollBar()->value();
        // The bar's value is the page row at the top of the viewport. At a value of 1700 with a
        // viewport 298 high, a line has to lie within page rows 1700 to 1997.
        QVERIFY(top >= shownFrom && top + line.height() <= shownFrom + area.viewport()->height());
    }

    void hexagramNamesSitOverTheirColumns()
    {
        QWidget window;
        window.setProperty("plateFitScale", 1.0);
        auto* label = new HexagramLabel(&window);
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, Qt::white);
        palette.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(palette);
        label->setAutoFillBackground(true);
        label->resize(500, 40);
        label->setProperty("primary", QStringLiteral("乾"));
        label->setProperty("changed", QStringLiteral("姤"));
        // Width 338 centred in 500 (offset 81); centres 94.5 and 276.5.
        const QImage both = label->grab().toImage();
        // The split at 266 lies midway between the expected centres, 81 + 94.5 = 175.5 and 81 +
        // 276.5 = 357.5, so each half holds one name.
        const auto primary = inkSpan(both, 0, 40, 0, 266);
        const auto changed = inkSpan(both, 0, 40, 266, 500);
        QVERIFY(primary && changed);
        // The middle of the ink is compared, not that of the character cell, so a few pixels of
        // play are left for uneven strokes.
        QVERIFY(qAbs((primary->first + primary->second) / 2.0 - 175.5) <= 2.5);
        QVERIFY(qAbs((changed->first + changed->second) / 2.0 - 357.5) <= 2.5);

        label->setProperty("changed", QString());
        const auto alone = inkSpan(label->grab().toImage(), 0, 40);
        QVERIFY(alone);
        // Without a changed name, the primary one moves to the middle of the label, 500 / 2 = 250.
        QVERIFY(qAbs((alone->first + alone->second) / 2.0 - 250.0) <= 2.5);
    }
};

SHIYUAN_TEST(ReadingLabelTest)
#include "ReadingLabelTest.moc"
