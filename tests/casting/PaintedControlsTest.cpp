/*
 * Renders the cast preview and the casting buttons to images and checks them by comparing two
 * renders, sampling known points or counting colours, so no stored reference pictures are needed.
 * The sampled coordinates hold for the widget sizes set in each test, so a change in layout has to
 * be carried over into these numbers. Other tests follow the animation through its finish
 * callbacks and drive the buttons with focus and key events. Each test builds its own widgets and
 * shares no state with the others.
 */
#include "casting/CastButton.h"
#include "casting/CastPreview.h"
#include "casting/MetadataButton.h"
#include "chartview/ThemePalettes.h"
#include "support/TestRegistry.h"

#include <QAccessible>
#include <QImage>
#include <QSignalSpy>
#include <QtTest>

namespace {

// grab() paints a widget even if it was never shown, so tests that need no focus can do without a
// window. Coordinates in the result are image pixels, which equal widget coordinates at a device
// pixel ratio of 1.
QImage picture(QWidget& widget)
{
    return widget.grab().toImage();
}

// Pixels of the image that are clearly red (the void-branch text).
int redPixels(const QImage& image, const QRect& area)
{
    int count = 0;
    // QRect::bottom() and right() are the last row and column inside the rectangle, hence <= in
    // both loops.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Red has to be more than double each other channel: (200, 90, 60) counts, (200, 110,
            // 60) does not because 2 * 110 is above 200.
            count += c.red() > 120 && c.red() > 2 * c.green() && c.red() > 2 * c.blue() ? 1 : 0;
        }
    }
    return count;
}

// A rough measure of texture: a flat fill has few colours, a textured one many. Whole QRgb values
// are stored, so pixels that differ in alpha alone count separately.
int distinctColours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            colours.insert(image.pixel(x, y));
        }
    }
    return int(colours.size());
}

} // namespace

class PaintedControlsTest : public QObject {
    Q_OBJECT

private slots:
    void lineOpacity_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("oneShake");
        QTest::addColumn<double>("opacity");
        QTest::newRow("one shake: first line at 150 of 900 ms") << 1.0 / 6 << 0 << 6 << true << 1.0;
        QTest::newRow("one shake: second line then") << 1.0 / 6 << 1 << 6 << true << 0.0;
        QTest::newRow("one shake: top line halfway in its sixth") << 11.0 / 12 << 5 << 6 << true << 0.5;
        QTest::newRow("one shake: top line at the end") << 1.0 << 5 << 6 << true << 1.0;
        // Without one shake, progress belongs to the newest line, index count - 1, here 2. Lower
        // indices are already opaque, and an index equal to count has no line yet, so it stays at
        // 0 even at full progress.
        QTest::newRow("single line: the newest fades") << 0.25 << 2 << 3 << false << 0.25;
        QTest::newRow("single line: earlier ones stay") << 0.25 << 1 << 3 << false << 1.0;
        QTest::newRow("not cast") << 1.0 << 3 << 3 << false << 0.0;
    }
    void lineOpacity()
    {
        QFETCH(double, progress);
        QFETCH(int, line);
        QFETCH(int, count);
        QFETCH(bool, oneShake);
        QFETCH(double, opacity);
        // QCOMPARE allows doubles a relative tolerance, which shrinks to nothing at zero: the rows
        // expecting 0.0 need an exact 0.
        QCOMPARE(castLineOpacity(progress, line, count, oneShake), opacity);
    }

    // Each play's callback runs at most once; a replaced or cleared play
    // never calls its own.
    void playCallbacks()
    {
        CastPreview preview;
        QStringList calls;
        // Ten seconds keep this play from finishing by itself before the next one replaces it.
        preview.play(QJsonArray{7}, false, [&] { calls << "replaced"; }, 10000);
        QVERIFY(preview.isPlaying());
        QCOMPARE(preview.lineOpacity(0), 0.0);
        preview.play(QJsonArray{7, 6}, false, [&] {
            calls << "second";
            // A callback that starts the next play keeps that play's callback.
            preview.play(QJsonArray{7, 6, 8, 9, 7, 8}, true, [&] { calls << "third"; }, 10);
        }, 10);
        QTRY_COMPARE(calls, (QStringList{"second", "third"}));
        QVERIFY(!preview.isPlaying());
        QCOMPARE(preview.lineOpacity(5), 1.0);
        QCOMPARE(preview.shownLines().size(), 6);

        preview.play(QJsonArray{9}, false, [&] { calls << "cleared"; }, 20);
        preview.clear();
        // Waits three times the cleared play's 20 ms, so a callback that survived clear() would
        // show up as a third entry.
        QTest::qWait(60);
        QCOMPARE(calls.size(), 2);
        QVERIFY(preview.shownLines().isEmpty());
        QCOMPARE(preview.focusPolicy(), Qt::NoFocus);
    }

    void previewShowsCastLinesAndDashes()
    {
        CastPreview preview;
        preview.resize(300, 220);
        const QImage empty = picture(preview);
        // The callback may be empty; the end is found by polling isPlaying(). The picture has to
        // wait for it, since a line caught in mid-fade would have blended colours.
        preview.play(QJsonArray{7, 6}, false, {}, 1);
        QTRY_VERIFY(!preview.isPlaying());
        const QImage cast = picture(preview);
        // Rows 0 and 1 changed (bar at c - 40 .. c + 40 of row y = 190 - 36 i),
        // the rows above still show their dashes.
        const auto row = [](const QImage& image, int i) { return image.copy(110, 190 - 36 * i + 6, 80, 14); };
        QVERIFY(row(cast, 0) != row(empty, 0));
        QVERIFY(row(cast, 1) != row(empty, 1));
        // For row 2 the strip covers y = 190 - 72 + 6 = 124 to 137 and x = 110 to 189.
        QCOMPARE(row(cast, 2), row(empty, 2));
        // The gap in the middle of the broken bar of 老阴.
        const QColor gap = cast.pixelColor(150, 190 - 36 + 12);
        // Both samples lie at y = 166, with x = 125 on the left half of the broken bar. The last
        // check reads the middle of row 0, where an unbroken line must show the same bar colour.
        const QColor bar = cast.pixelColor(125, 190 - 36 + 12);
        QVERIFY(gap != bar);
        QVERIFY(cast.pixelColor(150, 190 + 12) == bar);
    }

    void coinTextureIsStableAndOnlyOnEnabledCoins()
    {
        CastButton first(QStringLiteral("逐爻\n摇卦"));
        CastButton twin(QStringLiteral("逐爻\n摇卦"));
        for (CastButton* button : {&first, &twin}) {
            sizeCastButton(button);
        }
        QVERIFY(first.width() >= 100);
        QCOMPARE(first.width(), first.height());
        const QImage once = picture(first);
        QCOMPARE(picture(first), once);
        // Equal pictures from two instances rule out a texture that depends on the object or on
        // fresh random numbers.
        QCOMPARE(picture(twin), once);

        first.setDown(true);
        QVERIFY(picture(first) != once);
        // Released first, so that the next picture shows the disabled look without the pressed
        // one.
        first.setDown(false);
        first.setEnabled(false);
        const QImage disabled = picture(first);
        // Asks for fewer colours, not merely another picture, because greying the text alone would
        // already make the pictures differ.
        QVERIFY(distinctColours(disabled) < distinctColours(once));

        CastButton outline(QStringLiteral("逐爻\n摇卦"));
        outline.setProperty("outlineAction", true);
        sizeCastButton(&outline);
        QVERIFY(picture(outline) != once);
    }

    void buttonsWorkByKeyboardAndAreRead()
    {
        QWidget window;
        auto* coin = new CastButton(QStringLiteral("逐爻\n摇卦"), &window);
        coin->setAccessibleName(QStringLiteral("逐爻摇卦，Alt+C"));
        sizeCastButton(coin);
        auto* pillars = new MetadataButton(&window);
        pillars->setGeometry(0, 120, 420, 100);
        pillars->setText(QStringLiteral("甲辰年、丁卯月、壬申日、丁未时、戌亥空"));
        pillars->setAccessibleName(QStringLiteral("干支：甲辰年、丁卯月、壬申日、丁未时、戌亥空"));
        window.resize(440, 240);
        window.show();
        // The focus and key checks below depend on the window being on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        for (QPushButton* button : std::initializer_list<QPushButton*>{coin, pillars}) {
            // Created inside the loop so that the count starts at 0 for each button.
            QSignalSpy clicked(button, &QPushButton::clicked);
            button->setFocus();
            QTest::keyClick(button, Qt::Key_Space);
            QCOMPARE(clicked.count(), 1);
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
            QCOMPARE(accessible->role(), QAccessible::Button);
            QCOMPARE(accessible->text(QAccessible::Name), button->accessibleName());
        }

        // The focus ring is drawn in the look's focus colour, as on every other control.
        coin->setFocus();
        const QImage focused = picture(*coin);
        // The sample is midway across, one pixel below the top row. name() gives #rrggbb, so alpha
        // plays no part in the comparison.
        QCOMPARE(focused.pixelColor(coin->width() / 2, 1).name(), focusMarkColour(QApplication::palette()).name());
    }

    void plaquesReplaceTheText()
    {
        MetadataButton plain;
        QPushButton reference;
        for (QPushButton* button : std::initializer_list<QPushButton*>{&plain, &reference}) {
            button->setText(QStringLiteral("2024年2月4日\n16:27"));
            button->resize(300, 100);
        }
        // With no plaques property set, the control must look exactly like a stock QPushButton.
        QCOMPARE(picture(plain), picture(reference));

        MetadataButton pillars;
        pillars.resize(400, 110);
        pillars.setText(QStringLiteral("甲辰年、丁卯月、壬申日、丁未时、戌亥空"));
        const QImage withText = picture(pillars);
        pillars.setProperty("plaques", QStringList{"甲\n辰\n年", "丁\n卯\n月", "壬\n申\n日", "丁\n未\n时", "戌\n亥\n空"});
        const QImage withPlaques = picture(pillars);
        QVERIFY(withPlaques != withText);
        // With 12 pixels left free on each side, a cell is 376 / 5 = 75 wide after integer
        // division. The first four cells cover x = 12 to 311, the fifth x = 312 to 386.
        const int cell = (400 - 24) / 5;
        QCOMPARE(redPixels(withPlaques, QRect(12, 0, 4 * cell, 110)), 0);
        // A low threshold instead of an exact count, since the number of red pixels varies with
        // the font.
        QVERIFY(redPixels(withPlaques, QRect(12 + 4 * cell, 0, cell, 110)) > 20);
    }
};

SHIYUAN_TEST(PaintedControlsTest)
#include "PaintedControlsTest.moc"
