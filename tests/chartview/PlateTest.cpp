/*
 * Exercises the plate as a whole: the texts it shows and speaks, when it renders again, how it
 * scales, the colours of its rows, its keyboard paths, its accessible tree and its copy commands.
 * Charts come from the fixture's engine casts, mostly the one with moving lines, because narration
 * scopes and the changed side exist only there. Keyboard slots place the plate between two line
 * edits in an active window, and picture slots grab the rows and search a computed rectangle for a
 * colour. Preferences reach the plate through a property on the application object, so each slot
 * that sets one must also take it back.
 */
#include "PlateFixture.h"
#include "chartview/SilentRole.h"
#include "chartview/AccessiblePlateRows.h"
#include "chartview/Plate.h"
#include "chartview/PlateRows.h"
#include "chartview/PlateScale.h"
#include "chartview/ReadingLabel.h"
#include "chartview/SharedPreferences.h"
#include "charttext/ChartPlainText.h"
#include "charttext/LineNarration.h"
#include "platform/Announcement.h"
#include "support/TestRegistry.h"

#include <QAccessible>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSignalSpy>
#include <QVBoxLayout>

using namespace platefixture;

namespace {

// Goes through the accessible interface because the spoken name differs from the label text: it
// can carry a prefix and leaves out markup.
QString nameOf(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name);
}

// Finds a descendant by object name. The default type is enough for focus and names; text() or
// current() need the concrete class. The result is null if the name or the type does not match.
template <class T = QWidget>
T* part(QWidget* plate, const char* name)
{
    return plate->findChild<T*>(QLatin1String(name));
}

// A plate between two line edits in one shown window: the tab chain the plate sits in.
struct PlateWindow {
    QWidget window;
    // Members are initialised in the order they are declared, so the window above already exists
    // as the parent. It owns all three children, and a slot may still delete the plate early,
    // since a deleted child leaves its parent's list.
    QLineEdit* before = new QLineEdit(&window);
    Plate* plate = new Plate(&window);
    QLineEdit* after = new QLineEdit(&window);

    explicit PlateWindow(const QJsonObject& record)
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(before);
        layout->addWidget(plate);
        layout->addWidget(after);
        plate->setRecord(record);
        plate->setTabNeighbours(before, after);
        window.resize(700, 900);
        window.show();
        window.activateWindow();
        // The slots send keys and move focus straight away, which needs an active window.
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
    PlateRows* rows() const { return plate->lineRows(); }
};

QStringList announcements()
{
    QStringList texts;
    for (const QString& text : platform::announcedTexts()) {
        texts.append(text);
    }
    return texts;
}

// Whether any pixel of the region is close to the colour.
bool hasColour(const QImage& image, const QRect& region, const QColor& colour)
{
    // Clipping keeps pixelColor within the image when a computed column reaches past it. QRect's
    // bottom() and right() are the last pixels inside, hence the <= in the loops.
    const QRect area = region.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The limit is wide enough for antialiased text yet keeps the tested colours apart:
            // the red #b0463e and the blue #315c89 differ by 127 + 22 + 75 = 224.
            if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green())
                    + std::abs(pixel.blue() - colour.blue()) < 40) {
                return true;
            }
        }
    }
    return false;
}

// The rectangle of a row's column (unscaled x and width, y and height in the row) in the picture of the rows.
QRect columnRect(PlateRows* rows, int row, double x, double width, double y, double height)
{
    const double s = currentPlateScale(rows);
    const PlateMetrics m = plateMetrics();
    const QRect item = rows->visualRect(rows->model()->index(row, 0));
    // A row without a changed line holds an empty object in this role, and its content then ends
    // shortly after the shiYingX column instead of filling the full width.
    const bool changed = !rows->item(row)->data(Qt::UserRole + 1).toJsonObject().isEmpty();
    const double content = changed ? m.totalWidth : m.shiYingX + 18;
    // The content is centred in the item, but never starts less than 8 pixels from its left edge.
    // An item 600 wide with content 500 at scale 1.1 leaves (600 - 550) / 2 = 25; an item 560 wide
    // would leave 5, so 8 is used. This has to agree with how the rows are painted, or the colour
    // checks look in the wrong place.
    const double left = item.left() + std::max((item.width() - content * s) * 0.5, 8.0);
    return QRectF(left + x * s, item.top() + y * s, width * s, height * s).toRect();
}

QImage rowsPicture(Plate& plate)
{
    // A fixed light palette makes the expected colours independent of whatever look is active in
    // the application.
    QPalette light = plate.palette();
    light.setColor(QPalette::Window, QColor("#f6f2e9"));
    light.setColor(QPalette::Base, QColor("#ffffff"));
    light.setColor(QPalette::Text, Qt::black);
    plate.setPalette(light);
    plate.resize(600, 700);
    // The scale is brought up to date for the new size before the grab, because columnRect reads
    // the current scale afterwards and both must agree.
    plate.updateScale();
    return plate.lineRows()->viewport()->grab().toImage();
}

} // namespace

class PlateTest : public QObject {
    Q_OBJECT

private slots:
    void showsTheChart()
    {
        Plate plate;
        plate.setRecord(record("a", movingChart()));
        QCOMPARE(part<QLabel>(&plate, "plateTime")->text(), QStringLiteral("2024年3月15日 10:20"));
        // The spoken name adds the word for date, which the visible label leaves out.
        QCOMPARE(nameOf(part(&plate, "plateTime")), QStringLiteral("日期：2024年3月15日 10:20"));
        QCOMPARE(nameOf(part(&plate, "platePillars")), QStringLiteral("甲辰年 丁卯月 戊寅日 丁巳时"));
        // The visible text is rich text with the month pillar coloured, while the name compared
        // above is free of markup.
        QVERIFY(part<QLabel>(&plate, "platePillars")->text().contains(QStringLiteral("<span style=\"color:#a83931\">丁卯</span>月")));
        QCOMPARE(nameOf(part(&plate, "plateCalendarStatus")), QStringLiteral("旬空：申酉；月破：酉"));
        // The primary hexagram and the changed one are read as one sentence. The label also keeps
        // the changed one by itself in a dynamic property.
        QCOMPARE(nameOf(part(&plate, "plateNames")), QStringLiteral("本卦： 坤宫： 地雷复（六合）；变卦： 乾宫： 山地剥"));
        QCOMPARE(part(&plate, "plateNames")->property("changed").toString(), QStringLiteral("乾：山地剥"));

        PlateRows* rows = plate.lineRows();
        QCOMPARE(rows->count(), 6);
        // Top line first; the display text is the full narration.
        QCOMPARE(rows->item(0)->data(Qt::UserRole).toJsonObject().value("position").toInt(), 6);
        QCOMPARE(rows->item(5)->text(),
                charttext::lineNarration(rows->item(5)->data(Qt::UserRole).toJsonObject(), 0));
        // The top row must not be selectable; the slots follow the current row instead of a
        // selection.
        QVERIFY(!rows->item(0)->flags().testFlag(Qt::ItemIsSelectable));
        QVERIFY(!rows->item(0)->data(Qt::UserRole + 1).toJsonObject().isEmpty());
        QVERIFY(part<QLabel>(&plate, "plateAdditional")->text().startsWith(QStringLiteral("卦身：")));

        // Five lines leave what was shown.
        QJsonObject broken = movingChart();
        QJsonArray lines = broken.value("linesBottomUp").toArray();
        lines.removeLast();
        // toArray() returned a copy, so the shortened array has to be put back. The fixture's
        // static chart is not affected, since QJsonObject has value semantics.
        broken.insert("linesBottomUp", lines);
        plate.setRecord(record("b", broken));
        QCOMPARE(rows->count(), 6);
        QCOMPARE(nameOf(part(&plate, "plateTime")), QStringLiteral("日期：2024年3月15日 10:20"));
    }

    void publishedPreferencesReachEveryPlate()
    {
        Workspace w;
        Plate plate;
        plate.setRecord(record("a", movingChart()));
        // isVisible() is false for every child of a hidden window, so the checks below would mean
        // nothing without this.
        plate.show();
        QVERIFY(part(&plate, "plateAdditional")->isVisible());
        w.store().setPreference("showAdditionalInformation", false);
        // The plate is not told directly: publishing the store's preferences has to be enough to
        // hide both the text and its heading.
        publishSharedPreferences(w.store());
        QVERIFY(!part(&plate, "plateAdditional")->isVisible());
        QVERIFY(!part(&plate, "plateAdditionalTitle")->isVisible());
        // The property sits on the application object and would outlive this slot, so an invalid
        // value removes it again.
        qApp->setProperty("sharedPreferences", QVariant());
    }

    void rendersAgainOnlyWhenTheRecordOrChartChanged_data()
    {
        QTest::addColumn<QJsonObject>("first");
        QTest::addColumn<QJsonObject>("second");
        QTest::addColumn<bool>("rendered");
        QTest::addColumn<int>("scope");
        // Only the question differs, so the rows may stay; the new record must still be the one
        // that is shown.
        QTest::newRow("same id, same chart") << record("a", movingChart()) << record("a", movingChart(), "改") << false << 2;
        // The still chart has no changed hexagram, so scope 2 would point at nothing and falls
        // back to 0 although the id is the same.
        QTest::newRow("same id, edited chart") << record("a", movingChart()) << record("a", stillChart()) << true << 0;
        // The ids x and y differ, but the shared caseId decides that this is the same case.
        QTest::newRow("caseId wins over id") << QJsonObject{{"caseId", "c"}, {"id", "x"}, {"snapshot", movingChart()}}
                                             << QJsonObject{{"caseId", "c"}, {"id", "y"}, {"snapshot", movingChart()}}
                                             << false << 2;
        QTest::newRow("another case") << record("a", movingChart()) << record("b", movingChart()) << true << 0;
        QTest::newRow("two unsaved casts, same chart") << record("", movingChart()) << record("", movingChart())
                                                       << false << 2;
        // Without an id only the chart can tell two records apart. The same edit on a record with
        // id "a" keeps the scope, as sameCaseWithEditedChartKeepsTheScope shows; here it counts as
        // another record and resets it.
        QTest::newRow("two unsaved casts, other charts")
                << record("", movingChart()) << record("", chart("2024-03-15T10:20:00", {9, 8, 8, 8, 7, 6})) << true
                << 0;
    }

    void rendersAgainOnlyWhenTheRecordOrChartChanged()
    {
        QFETCH(QJsonObject, first);
        QFETCH(QJsonObject, second);
        QFETCH(bool, rendered);
        QFETCH(int, scope);
        Plate plate;
        plate.setRecord(first);
        plate.setNarrationScope(2);
        // Rendered again: the line rows are made anew (a row's address says nothing, a freed
        // row's may be reused).
        QSignalSpy made(plate.lineRows()->model(), &QAbstractItemModel::rowsInserted);
        // The spy was attached after the first record, so it holds only the insertions this call
        // causes.
        plate.setRecord(second);
        QCOMPARE(!made.isEmpty(), rendered);
        // The scope survives only on the same record that still has a changed hexagram.
        QCOMPARE(plate.currentNarrationScope(), scope);
        QCOMPARE(plate.shownRecord(), second);
    }

    void sameCaseWithEditedChartKeepsTheScope()
    {
        Plate plate;
        plate.setRecord(record("a", movingChart()));
        plate.setNarrationScope(1);
        plate.setRecord(record("a", chart("2024-03-15T10:20:00", {9, 8, 8, 8, 7, 6})));
        QCOMPARE(plate.currentNarrationScope(), 1);
        QCOMPARE(plate.caseId(), QStringLiteral("a"));
    }

    void scaleFitsTheViewport_data()
    {
        QTest::addColumn<QSize>("viewport");
        QTest::addColumn<double>("points"); // the application font's size; 0: as it is
        QTest::addColumn<int>("padding");   // above and below the text of each label
        // Before the font factor; negative: not multiplied; NaN: shrunk to whatever fits.
        QTest::addColumn<double>("expected");
        // The scale is 1.1 up to this size and 1.3 from 640 × 780 on, with a straight line
        // between: 560 × 690 is half way in both directions and gives 1.2. Smaller and larger
        // viewports do not go past these two ends.
        QTest::newRow("small") << QSize(480, 600) << 0.0 << 0 << 1.1;
        QTest::newRow("smaller") << QSize(420, 500) << 0.0 << 0 << 1.1;
        QTest::newRow("large") << QSize(640, 780) << 0.0 << 0 << 1.3;
        QTest::newRow("larger") << QSize(900, 1200) << 0.0 << 0 << 1.3;
        QTest::newRow("half way") << QSize(560, 690) << 0.0 << 0 << 1.2;
        // Here the width sets the limit: 40 is taken off and the rest divided by 338, which gives
        // about 0.77 and is below 1.1.
        QTest::newRow("narrow") << QSize(300, 900) << 0.0 << 0 << (300.0 - 40) / 338;
        // The same formula would give (60 - 40) / 338, about 0.06, so the lower bound of 0.1
        // applies. The font factor does not touch that bound, which the minus sign tells the check
        // below.
        QTest::newRow("very narrow") << QSize(60, 900) << 0.0 << 0 << -0.1;
        QTest::newRow("outside a scroll area") << QSize() << 0.0 << 0 << 1.1;
        // In the short rows the height decides, and it depends on font metrics, so no number is
        // expected. What counts there is that the heading at the end still fits.
        QTest::newRow("short") << QSize(480, 400) << 11.0 << 0 << qQNaN();
        QTest::newRow("short, large font") << QSize(640, 560) << 15.0 << 0 << qQNaN();
        QTest::newRow("short, padded labels") << QSize(480, 420) << 11.0 << 3 << qQNaN();
    }

    void scaleFitsTheViewport()
    {
        QFETCH(QSize, viewport);
        QFETCH(double, points);
        QFETCH(int, padding);
        QFETCH(double, expected);
        const QFont before = QApplication::font();
        // A failed check returns from the slot at once; the guard puts the application font back
        // in that case too.
        const auto restore = qScopeGuard([&before] { QApplication::setFont(before); });
        if (points > 0) {
            QFont font = before;
            font.setPointSizeF(points);
            QApplication::setFont(font);
        }
        // The expected scales hold for an 11 point font. At 9 points the factor is 9 / 11, so 1.1
        // becomes 0.9.
        const double k = QApplication::font().pointSizeF() / 11.0;
        QScrollArea area;
        // Without a frame and scroll bars the viewport is exactly as large as the area, which the
        // size comparison below confirms.
        area.setFrameShape(QFrame::NoFrame);
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.setWidgetResizable(true);
        auto* plate = new Plate;
        plate->setRecord(record("a", movingChart()));
        // The room a look leaves around a label's text (for its focus mark).
        for (ReadingLabel* label : plate->findChildren<ReadingLabel*>()) {
            label->setContentsMargins(2 * padding, padding, 2 * padding, padding);
        }
        if (viewport.isValid()) {
            // From here on the scroll area owns the plate. In the row without a valid viewport
            // nobody does, so that branch deletes it.
            area.setWidget(plate);
            area.resize(viewport);
            area.show();
            QCOMPARE(area.viewport()->size(), viewport);
        }
        plate->updateScale();
        const double scale = plate->property("plateFitScale").toDouble();
        if (!qIsNaN(expected)) {
            QVERIFY2(std::abs(scale - (expected < 0 ? -expected : expected * k)) < 1e-9, qPrintable(QString::number(scale)));
        }
        // The rows must paint with the very scale the plate worked out, or the columns and the
        // labels drift apart.
        QCOMPARE(currentPlateScale(plate->lineRows()), scale);
        if (!viewport.isValid()) {
            delete plate;
            return;
        }
        // The heading of the additional information is never cut at the viewport's bottom edge.
        plate->layout()->activate();
        const QWidget* title = part(plate, "plateAdditionalTitle");
        // The lower edge of the heading in viewport coordinates. Equal to the viewport height
        // still counts as fully visible.
        const int bottom = title->mapTo(area.viewport(), QPoint(0, title->height())).y();
        QVERIFY2(bottom <= viewport.height(), qPrintable(QString::number(bottom)));
    }

    void changedSideFollowsTheIntensityWhileMovingLinesStayFull()
    {
        const PlateMetrics m = plateMetricsFor(false, false);
        const QColor bar("#6b3f20");
        for (const int intensity : {0, 100}) {
            // Declared before the plate, so it is in force while the plate renders and goes away
            // after it. Each round of the loop thus restores the earlier preferences.
            const PreferenceScope preferences(QJsonObject{{"changedLineIntensity", intensity}});
            Plate plate;
            plate.setRecord(record("a", movingChart()));
            const QImage picture = rowsPicture(plate);
            PlateRows* rows = plate.lineRows();
            // Row 0 is the moving top line, row 1 a still line.
            const QRect movingBar = columnRect(rows, 0, m.changedMarkX + 2, m.markWidth - 6, 7, 4);
            // A thin strip a little inside the mark column and 7 to 11 units down the row, where
            // the bar is drawn, so that neighbouring columns cannot add their colour.
            const QRect stillBar = columnRect(rows, 1, m.changedMarkX + 2, m.markWidth - 6, 7, 4);
            const QRect primaryBar = columnRect(rows, 1, m.primaryMarkX + 2, m.markWidth - 6, 7, 4);
            QVERIFY(hasColour(picture, movingBar, bar));
            QVERIFY(hasColour(picture, primaryBar, bar));
            // Only the still line on the changed side follows the preference: at 100 it has the
            // full bar colour, at 0 it must be clearly different. The two checks above hold for
            // both values.
            QCOMPARE(hasColour(picture, stillBar, bar), intensity == 100);
        }
    }

    void hiddenSpiritsListedByTheEngineAreRedAddedOnesBlue()
    {
        // With this preference on, lines the engine gave no hidden spirit can show one as well, so
        // both kinds appear in one picture.
        const PreferenceScope preferences(QJsonObject{{"showAllHiddenSpirits", true}});
        Plate plate;
        plate.setRecord(record("a", movingChart()));
        const QImage picture = rowsPicture(plate);
        const PlateMetrics m = plateMetricsFor(false, false);
        // Row 4 is line 2, whose hidden spirit the engine listed; row 3 (line 3) gets one only from the preference.
        const QRect listed = columnRect(plate.lineRows(), 4, m.termX, m.termWidth, 18, 13);
        const QRect added = columnRect(plate.lineRows(), 3, m.termX, m.termWidth, 18, 13);
        // Each colour is also checked for absence in the other strip, so a row that painted both,
        // or swapped them, would fail.
        QVERIFY(hasColour(picture, listed, QColor("#b0463e")));
        QVERIFY(!hasColour(picture, listed, QColor("#315c89")));
        QVERIFY(hasColour(picture, added, QColor("#315c89")));
        QVERIFY(!hasColour(picture, added, QColor("#b0463e")));
    }

    void isOneTabStopWithArrowKeysInside()
    {
        PlateWindow w(record("a", movingChart()));
        QWidget* time = part(w.plate, "plateTime");
        // Focus starts outside on purpose, because the area prefix is spoken only when focus
        // enters the plate.
        w.before->setFocus();
        QTest::keyClick(w.before, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), time);
        // Entering from outside: the reader hears the area once.
        QCOMPARE(nameOf(time), QStringLiteral("卦盘区 日期：2024年3月15日 10:20"));

        const char* order[] = {"platePillars", "plateCalendarStatus", "plateNames", "plateRows"};
        for (const char* name : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            QCOMPARE(QApplication::focusWidget()->objectName(), QLatin1String(name));
        }
        QCOMPARE(w.rows()->currentRow(), 0);
        // Moving between parts is not an entry, so the names are plain again.
        QVERIFY(!nameOf(part(w.plate, "plateRows")).startsWith(QStringLiteral("卦盘区")));
        QCOMPARE(nameOf(part(w.plate, "platePillars")), QStringLiteral("甲辰年 丁卯月 戊寅日 丁巳时"));

        // Down walks the rows first, then leaves them for the additional information.
        for (int row = 1; row < 6; ++row) {
            QTest::keyClick(w.rows(), Qt::Key_Down);
            QCOMPARE(w.rows()->currentRow(), row);
        }
        QTest::keyClick(w.rows(), Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("plateAdditionalTitle"));

        // Tab and Shift+Tab leave the plate from any part.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w.after);
        // Coming back with Shift+Tab lands on the part that was left last, the heading, and not on
        // the first part or the last one.
        QTest::keyClick(w.after, Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("plateAdditionalTitle"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), w.before);

        // Ctrl+End reaches the last line of the additional information, Ctrl+Home the date line.
        w.plate->setFocus();
        // The plate hands focus on to one of its parts, so the key goes to whichever widget holds
        // it now.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End, Qt::ControlModifier);
        auto* additional = part<AdditionalLabel>(w.plate, "plateAdditional");
        QCOMPARE(QApplication::focusWidget(), additional);
        const QStringList lines = additional->text().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(additional->current(), lines.size() - 1);
        // The name is the current line alone, so a reader does not hear the whole block after each
        // step.
        QCOMPARE(nameOf(additional), lines.last());
        QTest::keyClick(additional, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), time);
        QCOMPARE(nameOf(time), QStringLiteral("日期：2024年3月15日 10:20"));
    }

    void additionalLinesMoveInTwoColumns()
    {
        PlateWindow w(record("a", movingChart()));
        auto* additional = part<AdditionalLabel>(w.plate, "plateAdditional");
        const int n = static_cast<int>(additional->text().split('\n', Qt::SkipEmptyParts).size());
        const int half = (n + 1) / 2;
        additional->setFocus();
        additional->setCurrentLine(0);
        QTest::keyClick(additional, Qt::Key_Right);
        QCOMPARE(additional->current(), half);
        // A second Right has no further column to go to and must leave the line alone.
        QTest::keyClick(additional, Qt::Key_Right);
        QCOMPARE(additional->current(), half);
        QTest::keyClick(additional, Qt::Key_Left);
        QCOMPARE(additional->current(), 0);
        // Up on the first line goes back to the heading.
        QTest::keyClick(additional, Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("plateAdditionalTitle"));
        // With the information hidden, Ctrl+End lands on the last row.
        const PreferenceScope hidden(QJsonObject{{"showAdditionalInformation", false}});
        // Focus is on the heading that disappears here. The refresh has to move it to the rows, or
        // the keyboard would be left on a hidden widget.
        w.plate->refresh();
        QCOMPARE(QApplication::focusWidget(), w.rows());
        QTest::keyClick(w.rows(), Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(w.rows()->currentRow(), 5);
    }

    void narrationScopesAndTheSpaceSummary()
    {
        PlateWindow w(record("a", movingChart()));
        w.rows()->setFocus();
        w.rows()->setCurrentRow(0);
        QListWidgetItem* top = w.rows()->item(0);
        const QJsonObject line = top->data(Qt::UserRole).toJsonObject();
        // Focusing the rows and choosing a row may already have left notices, which would mix with
        // the summaries compared below.
        platform::clearAccessibleNotices();

        QTest::keyClick(w.rows(), Qt::Key_Space);
        QTest::keyClick(w.rows(), Qt::Key_Right);
        QCOMPARE(w.plate->currentNarrationScope(), 1);
        // The accessible text names the part it covers and then narrates only that part of the
        // line: scope 1 is the primary hexagram, 2 the changed one and 0 the whole line.
        QCOMPARE(top->data(Qt::AccessibleTextRole).toString(),
                QStringLiteral("本卦 ") + charttext::lineNarration(line, 1));
        QTest::keyClick(w.rows(), Qt::Key_Space);
        QTest::keyClick(w.rows(), Qt::Key_Right);
        // From scope 1 the first Right reaches 2 and the second must stop there instead of
        // wrapping round to 0.
        QTest::keyClick(w.rows(), Qt::Key_Right);
        QCOMPARE(w.plate->currentNarrationScope(), 2);
        QTest::keyClick(w.rows(), Qt::Key_Space);
        // A held Space says nothing more.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
        QApplication::sendEvent(w.rows(), &repeat);
        // Three summaries for four events: one for each scope and none for the repeat. Scope 0
        // tells the change from old to new, the others only the state on their own side.
        QCOMPARE(announcements(), (QStringList{QStringLiteral("上爻 老阴变少阳"), QStringLiteral("上爻 老阴 本卦"),
                                          QStringLiteral("上爻 少阳 变卦")}));
        QVERIFY(platform::accessibleNotices().front().assertive);

        QTest::keyClick(w.rows(), Qt::Key_Left);
        QCOMPARE(w.plate->currentNarrationScope(), 1);
        // Home and End jump straight to the two ends of the scopes, 0 and 2, and do not move the
        // current row as a plain list would.
        QTest::keyClick(w.rows(), Qt::Key_Home);
        QCOMPARE(w.plate->currentNarrationScope(), 0);
        QTest::keyClick(w.rows(), Qt::Key_End);
        QCOMPARE(w.plate->currentNarrationScope(), 2);
        // Leaving the rows drops the scope prefix of the current row.
        w.after->setFocus();
        // The narration stays at scope 2; only the prefix goes.
        QCOMPARE(top->data(Qt::AccessibleTextRole).toString(), charttext::lineNarration(line, 2));
    }

    // A reader that keeps the names it read hears the part a scope key moved to: the row is the
    // same object, so its new name is told before it is reported focused again.
    void aScopeKeyTellsTheRowsNewNameBeforeItsFocus_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("Right") << QList<int>{Qt::Key_Right} << QStringLiteral("本卦 ");
        QTest::newRow("End") << QList<int>{Qt::Key_End} << QStringLiteral("变卦 ");
        QTest::newRow("End then Left") << QList<int>{Qt::Key_End, Qt::Key_Left} << QStringLiteral("本卦 ");
        // An empty prefix matches any name, so for this row the check is carried by the exact list
        // of notices.
        QTest::newRow("End then Home") << QList<int>{Qt::Key_End, Qt::Key_Home} << QString();
    }

    void aScopeKeyTellsTheRowsNewNameBeforeItsFocus()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QString, prefix);
        PlateWindow w(record("a", movingChart()));
        w.rows()->setFocus();
        w.rows()->setCurrentRow(0);
        for (const int key : keys) {
            // Cleared before each key, so only the notices of the last key remain to be compared.
            platform::clearAccessibleNotices();
            QTest::keyClick(w.rows(), static_cast<Qt::Key>(key));
        }
        const QString name = w.rows()->item(0)->data(Qt::AccessibleTextRole).toString();
        QVERIFY(name.startsWith(prefix));
        QStringList told;
        for (const platform::AccessibleNotice& notice : platform::accessibleNotices()) {
            if (notice.source == w.rows()) {
                told << QStringLiteral("%1 %2").arg(notice.type).arg(notice.text);
            }
        }
        // Exactly two notices, in this order and with the same text. If the focus came first, a
        // reader that keeps names would speak the old one.
        QCOMPARE(told, (QStringList{QStringLiteral("%1 %2").arg(QAccessible::NameChanged).arg(name),
                               QStringLiteral("%1 %2").arg(QAccessible::Focus).arg(name)}));
    }

    void withoutAChangedHexagramTheScopeKeysDoNothing()
    {
        PlateWindow w(record("a", stillChart()));
        w.rows()->setFocus();
        // Row 5 is the bottom line; starting there also shows that End and Home leave the current
        // row alone.
        w.rows()->setCurrentRow(5);
        platform::clearAccessibleNotices();
        for (const Qt::Key key : {Qt::Key_Right, Qt::Key_End, Qt::Key_Left, Qt::Key_Home}) {
            QTest::keyClick(w.rows(), key);
            QCOMPARE(w.plate->currentNarrationScope(), 0);
            QCOMPARE(QApplication::focusWidget(), w.rows());
            QCOMPARE(w.rows()->currentRow(), 5);
        }
        QTest::keyClick(w.rows(), Qt::Key_Space);
        // With no changed line the summary is just the line's name and state.
        QCOMPARE(announcements(), QStringList{QStringLiteral("初爻 少阳")});
    }

    void rowsHaveAReadingChildEach()
    {
        PlateWindow w(record("a", movingChart()));
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(w.rows());
        QVERIFY(dynamic_cast<AccessiblePlateRows*>(list) != nullptr);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->childCount(), 6);
        QCOMPARE(list->child(6), nullptr);
        QAccessibleInterface* second = list->child(1);
        // Asking twice has to give the same object, since a reader compares and keeps these
        // pointers.
        QCOMPARE(list->child(1), second);
        QCOMPARE(list->indexOfChild(second), 1);
        QCOMPARE(second->role(), silentReadingRole);
        QCOMPARE(second->parent(), list);
        QCOMPARE(second->text(QAccessible::Name), w.rows()->item(1)->data(Qt::AccessibleTextRole).toString());
        QVERIFY(second->state().focusable);
        QVERIFY(!second->state().focused);
        // Both rect() and childAt() use screen coordinates, so the middle of the row can be passed
        // on unchanged.
        QCOMPARE(list->childAt(second->rect().center().x(), second->rect().center().y()), second);

        // The set-focus action makes the row current and focuses the list; the
        // first read after entering the plate carries the area's name.
        w.before->setFocus();
        second->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
        QCOMPARE(QApplication::focusWidget(), w.rows());
        QCOMPARE(w.rows()->currentRow(), 1);
        QVERIFY(second->state().focused);
        QCOMPARE(list->focusChild(), second);
        QVERIFY(second->text(QAccessible::Name).startsWith(QStringLiteral("卦盘区 ")));
        QTest::keyClick(w.rows(), Qt::Key_Down);
        // Moving on to the next row is no longer an entry, so the area's name is gone.
        QVERIFY(!list->child(2)->text(QAccessible::Name).startsWith(QStringLiteral("卦盘区")));

        // Rows rebuilt by a refresh: the old interfaces go out of Qt's cache
        // (a plain delete would leave the id pointing at freed memory).
        const QAccessible::Id oldId = QAccessible::uniqueId(second);
        w.plate->refresh();
        QAccessibleInterface* fresh = list->child(1);
        QVERIFY(fresh != nullptr);
        QCOMPARE(QAccessible::accessibleInterface(oldId), nullptr);
        const QAccessible::Id freshId = QAccessible::uniqueId(fresh);
        // Deleting the plate while the window lives on must clear the new interfaces from the
        // cache as well.
        delete w.plate;
        QCOMPARE(QAccessible::accessibleInterface(freshId), nullptr);
    }

    void copyKeysPutTheTextsAndThePictureOnTheClipboard()
    {
        PlateWindow w(record("a", movingChart(), "问财\r\n何时", "  得财 "));
        QWidget* names = part(w.plate, "plateNames");
        names->setFocus();
        const QJsonObject shown = w.plate->shownRecord();

        // Qt sends this event ahead of the key press. Accepting it claims the key for the plate,
        // so a Ctrl+C shortcut elsewhere in the window does not take it.
        QKeyEvent overrideEvent(QEvent::ShortcutOverride, Qt::Key_C, Qt::ControlModifier);
        QApplication::sendEvent(names, &overrideEvent);
        QVERIFY(overrideEvent.isAccepted());

        QTest::keyClick(names, Qt::Key_C, Qt::ControlModifier);
        // Ctrl+C copies the text made for reading aloud and Shift+C the plain case text, told
        // apart by the last argument.
        QCOMPARE(QApplication::clipboard()->text(), charttext::chartPlainText(shown, true));
        QTest::keyClick(names, Qt::Key_C, Qt::ShiftModifier);
        QCOMPARE(QApplication::clipboard()->text(), charttext::chartPlainText(shown, false));
        // The comparisons above would also pass if both sides were empty, which this rules out.
        QVERIFY(!QApplication::clipboard()->text().isEmpty());

        platform::clearAccessibleNotices();
        QTest::keyClick(names, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        const QMimeData* data = QApplication::clipboard()->mimeData();
        // The clipboard offers the picture twice, as an image and as PNG bytes, so programs that
        // understand only one of them can paste it.
        QVERIFY(data->hasImage());
        QImage png;
        QVERIFY(png.loadFromData(data->data("image/png"), "PNG"));
        QCOMPARE(png.width(), 1080);
        QCOMPARE(announcements(), QStringList{QStringLiteral("已复制卦例图片")});

        // The menu actions: texts, keys and widget context.
        QMenu menu;
        w.plate->addCopyActions(&menu);
        QStringList texts;
        for (QAction* action : menu.actions()) {
            texts.append(action->text() + ' ' + action->shortcut().toString());
            // Qt::WidgetShortcut limits the key to the widget that has focus, so the same keys can
            // mean something else outside the plate.
            QCOMPARE(action->shortcutContext(), Qt::WidgetShortcut);
        }
        QCOMPARE(texts, (QStringList{"复制卦盘朗读文本 Ctrl+C", "复制卦例文本 Shift+C", "复制卦例图片 Ctrl+Shift+C"}));
        // Triggering the second action must give the same text as pressing Shift+C.
        menu.actions().at(1)->trigger();
        QCOMPARE(QApplication::clipboard()->text(), charttext::chartPlainText(shown, false));
    }
};

SHIYUAN_TEST(PlateTest)

#include "PlateTest.moc"
