// The record browser on its own: verification status rules, the mark's hit
// test and painting, row texts, key handling and spoken positions.
#include "chartview/ThemePalettes.h"
#include "chartview/ThemeStyleSheet.h"
#include "chartview/BrowserDelegate.h"
#include "chartview/BrowserRole.h"
#include "chartview/BrowserRows.h"
#include "chartview/RecordBrowser.h"
#include "chartview/VerificationStatus.h"
#include "platform/Announcement.h"
#include "support/TestRegistry.h"

#include <QFontMetrics>
#include <QImage>
#include <QJsonObject>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

namespace {

// What a reader was told since the notices were cleared: focus reports and announcements.
QStringList heard()
{
    QStringList told;
    for (const platform::AccessibleNotice& notice : platform::accessibleNotices()) {
        // Notices of other types are dropped, so an expected list needs to name just focus moves
        // and announcements.
        if (notice.type == QAccessible::Focus) {
            told << QStringLiteral("focus ") + notice.text;
        } else if (notice.type == QAccessible::Alert) {
            told << QStringLiteral("said ") + notice.text;
        }
    }
    return told;
}

// This palette and the dark one set just Window and Base, so a status colour that differs between
// them has to follow from these two roles.
QPalette lightPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor("#f5efe4"));
    palette.setColor(QPalette::Base, QColor("#ffffff"));
    return palette;
}

QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor("#202020"));
    palette.setColor(QPalette::Base, QColor("#101010"));
    return palette;
}

// Builds the least a row needs: a snapshot with a primary hexagram, a changed one and a calendar
// whose day pillar has an empty text. The tests use that gap to see that an empty pillar is left
// out of the row's texts.
QJsonObject sampleRecord(const QString& changed, const QString& createdAt, const QString& status, int ordinal)
{
    QJsonObject calendar{{QStringLiteral("yearPillar"), QJsonObject{{QStringLiteral("text"), QStringLiteral("甲辰")}}},
            {QStringLiteral("monthPillar"), QJsonObject{{QStringLiteral("text"), QStringLiteral("丙子")}}},
            {QStringLiteral("dayPillar"), QJsonObject{{QStringLiteral("text"), QString()}}},
            {QStringLiteral("hourPillar"), QJsonObject{{QStringLiteral("text"), QStringLiteral("午")}}}};
    QJsonObject snapshot{{QStringLiteral("primaryHexagram"), QJsonObject{{QStringLiteral("name"), QStringLiteral("乾")}}},
            {QStringLiteral("changedHexagram"), QJsonObject{{QStringLiteral("name"), changed}}},
            {QStringLiteral("calendar"), calendar}};
    QJsonObject record{{QStringLiteral("snapshot"), snapshot}};
    // An empty date, an empty status or an ordinal of 0 leaves its key out of the record, so the
    // row code meets a missing value and not an empty one. The changed hexagram's name is stored
    // even when it is empty.
    if (!createdAt.isEmpty()) {
        record[QStringLiteral("createdAt")] = createdAt;
    }
    if (!status.isEmpty()) {
        record[QStringLiteral("verificationStatus")] = status;
    }
    if (ordinal > 0) {
        record[QStringLiteral("ordinal")] = ordinal;
    }
    return record;
}

// A shown browser with folder rows, a group header, a member and a case.
struct BrowserFixture {
    // The order of the rows is fixed, and the data tables below refer to it by number: 0 is the
    // folder f1, 1 the expanded header g1, 2 the verified member r1 and 3 the single case r2
    // without a status.
    BrowserFixture()
    {
        list.resize(360, 800);
        add(QStringLiteral("分类一"), QStringLiteral("f1")).setData(BrowserRole::IsFolderRole, true);
        QListWidgetItem& header = add(QStringLiteral("一组"), QStringLiteral("g1"));
        header.setData(BrowserRole::GroupHeaderRole, true);
        header.setData(BrowserRole::ExpandedRole, true);
        QListWidgetItem& member = add(QStringLiteral("成员"), QStringLiteral("r1"));
        fillRecordItem(&member, sampleRecord(QString(), QString(), QStringLiteral("verified"), 1), member.text());
        member.setData(BrowserRole::OrdinalRole, 1);
        // Ties the member to its header; the Left key on the member is expected to send this id.
        member.setData(BrowserRole::GroupIdRole, QStringLiteral("g1"));
        QListWidgetItem& single = add(QStringLiteral("单例"), QStringLiteral("r2"));
        fillRecordItem(&single, sampleRecord(QString(), QString(), QString(), 0), single.text());
        list.show();
        (void)QTest::qWaitForWindowExposed(&list);
    }

    // Giving the list as parent appends the item and hands it to the list, which deletes it. The
    // reference holds as long as the row exists.
    QListWidgetItem& add(const QString& text, const QString& id)
    {
        auto* item = new QListWidgetItem(text, &list);
        item->setData(BrowserRole::IdRole, id);
        return *item;
    }

    // Asks the same geometry function as the painting test, with the font derived from the list's
    // own, so the simulated clicks follow the layout instead of fixed pixels. The point is in
    // viewport coordinates, which is why the clicks go to the viewport.
    QPoint markCentre(int row)
    {
        return verificationMarkRect(list.visualItemRect(list.item(row)), detailFont(list.font())).center();
    }

    RecordBrowser list;
};

} // namespace

// Most tests come in pairs, a _data slot with the cases and a slot that runs once for each of
// them. Those that need a list build their own, so rows, selection and properties do not carry
// over. The notices kept by platform are shared by the whole process, so a test that reads them
// clears them first.
class RecordBrowserTest : public QObject {
    Q_OBJECT

private slots:
    void statusCycleTextAndColour_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("light");
        QTest::addColumn<QString>("dark");
        QTest::newRow("verified") << "verified" << "failed" << "已应验" << "#6d8b71" << "#33664e";
        QTest::newRow("failed") << "failed" << "unknown" << "未应验" << "#aa665c" << "#913e3b";
        QTest::newRow("unknown") << "unknown" << "verified" << "未知" << "#635c55" << "#71695d";
        // An empty status and an unexpected word behave like "unknown" in full: same text, same
        // colours, and the next step is "verified". The cycle thus runs verified, failed, unknown,
        // verified, and any stray value enters it at "verified".
        QTest::newRow("empty") << "" << "verified" << "未知" << "#635c55" << "#71695d";
        QTest::newRow("unexpected") << "maybe" << "verified" << "未知" << "#635c55" << "#71695d";
    }

    void statusCycleTextAndColour()
    {
        QFETCH(QString, status);
        QFETCH(QString, next);
        QFETCH(QString, text);
        QFETCH(QString, light);
        QFETCH(QString, dark);
        QCOMPARE(nextVerificationStatus(status), next);
        QCOMPARE(verificationStatusText(status), text);
        QCOMPARE(verificationStatusColor(status, lightPalette()), QColor(light));
        QCOMPARE(verificationStatusColor(status, darkPalette()), QColor(dark));
    }

    // The mark's glyph at the centre: a check and a cross leave the centre
    // empty... except the cross, whose strokes meet there; the dot fills it.
    void markPaintsItsGlyph_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("centreInked");
        QTest::addColumn<QPointF>("glyphPoint");
        // The points are in the mark's design square of 28 by 28 units. The check needs a point of
        // its own because its centre stays empty.
        QTest::newRow("verified") << "verified" << false << QPointF(12, 18.8);
        QTest::newRow("failed") << "failed" << true << QPointF(8.7, 8.7);
        QTest::newRow("unknown") << "unknown" << true << QPointF(14, 14);
    }

    void markPaintsItsGlyph()
    {
        QFETCH(QString, status);
        QFETCH(bool, centreInked);
        QFETCH(QPointF, glyphPoint);
        // 56 pixels draw the 28-unit design at exactly twice its size, so a design point becomes a
        // pixel by doubling.
        QImage image(56, 56, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        paintVerificationMark(painter, QRectF(0, 0, 56, 56), status, Qt::black);
        painter.end();
        // Example: the check's point (12, 18.8) doubles to (24, 37.6) and rounds to pixel (24,
        // 38). Black on white with antialiasing gives greys, and below 128 the pixel counts as
        // inked.
        auto inked = [&](QPointF design) { return qGray(image.pixel((design * 2).toPoint())) < 128; };
        QCOMPARE(inked(QPointF(14, 14)), centreInked);
        QVERIFY(inked(glyphPoint));
        QVERIFY(inked(QPointF(14, 0.85))); // the ring's top
        QVERIFY(!inked(QPointF(3, 3)));   // outside the ring, inside the square
    }

    void markHitTest_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("plainRows");
        QTest::addColumn<bool>("onMark");
        QTest::newRow("case") << 3 << false << true;
        QTest::newRow("member") << 2 << false << true;
        QTest::newRow("folder") << 0 << false << false;
        // The fixture's header is given no status, and without one a header offers no mark to hit.
        QTest::newRow("header without status") << 1 << false << false;
        // The same row 3 that has a mark in the first case loses it once the list's
        // plainLibraryRows property is set.
        QTest::newRow("plain list") << 3 << true << false;
    }

    void markHitTest()
    {
        QFETCH(int, row);
        QFETCH(bool, plainRows);
        QFETCH(bool, onMark);
        BrowserFixture fixture;
        fixture.list.setProperty("plainLibraryRows", plainRows);
        QCOMPARE(isOnVerificationMark(&fixture.list, fixture.markCentre(row)), onMark);
        const QRect rect = fixture.list.visualItemRect(fixture.list.item(row));
        // A point near the row's top left corner is off the mark in each of the cases, so the hit
        // test cannot pass by accepting the whole row.
        QVERIFY(!isOnVerificationMark(&fixture.list, rect.topLeft() + QPoint(20, 10)));
    }

    // The spy is kept through all three steps: the first click raises its count to 1, and the
    // other two must leave it there.
    void markPressAndReleaseCycleOnlyOnTheSameMark()
    {
        BrowserFixture fixture;
        RecordBrowser& list = fixture.list;
        QSignalSpy clicks(&list, &RecordBrowser::verificationClicked);
        // The list shown with the keyboard selects its current row; a click on a mark leaves the
        // selection as it was.
        const QList<QListWidgetItem*> before = list.selectedItems();
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, fixture.markCentre(3));
        QCOMPARE(clicks.size(), 1);
        // The signal carries the case's id, not its row number.
        QCOMPARE(clicks.front().front().toString(), QStringLiteral("r2"));
        QCOMPARE(list.selectedItems(), before);
        QVERIFY(!list.item(3)->isSelected());
        // Released over another row's mark: nothing.
        QTest::mousePress(list.viewport(), Qt::LeftButton, Qt::NoModifier, fixture.markCentre(3));
        QTest::mouseRelease(list.viewport(), Qt::LeftButton, Qt::NoModifier, fixture.markCentre(2));
        QCOMPARE(clicks.size(), 1);
        // Two or more selected cases: an ordinary press.
        list.setProperty("selectedRecordCount", 2);
        // With two cases reported as selected the mark no longer takes the click, so the press
        // reaches the ordinary handling and selects the row, as the last check shows.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, fixture.markCentre(3));
        QCOMPARE(clicks.size(), 1);
        QVERIFY(list.item(3)->isSelected());
    }

    void rowPainting_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("excluded");
        QTest::addColumn<QString>("inkAt"); // what colours the probe point
        QTest::newRow("case mark") << 3 << false << "#635c55";
        QTest::newRow("member mark") << 2 << false << "#6d8b71";
        // "text" is no colour name: rowPainting replaces it with the list palette's Text colour,
        // which is not known here.
        QTest::newRow("included folder glyph") << 0 << false << "text";
        QTest::newRow("excluded folder glyph") << 0 << true << "#938b80";
    }

    // Calls the delegate directly on an image the size of one row and looks at a single pixel,
    // chosen to lie on a stroke or on the dot.
    void rowPainting()
    {
        QFETCH(int, row);
        QFETCH(bool, excluded);
        QFETCH(QString, inkAt);
        BrowserFixture fixture;
        RecordBrowser& list = fixture.list;
        // Set before the style option is filled, because initFrom copies the palette from the
        // list. The expected mark colours are the light ones of the status table above.
        list.setPalette(lightPalette());
        list.item(0)->setData(BrowserRole::ExcludedFromStatisticsRole, excluded);
        const QRect rect = list.visualItemRect(list.item(row));
        QImage image(rect.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.initFrom(&list);
        // initFrom supplies the whole widget's rectangle and no item font, so both are set by
        // hand. The row is moved to the origin to fit the image.
        option.rect = QRect(QPoint(0, 0), rect.size());
        option.font = list.font();
        // Whether the list has the keyboard depends on the desktop, so the focus state is removed
        // to keep the picture the same.
        option.state &= ~QStyle::State_HasFocus;
        list.itemDelegate()->paint(&painter, option, list.model()->index(row, 0));
        painter.end();
        QPoint probe;
        if (list.item(row)->data(BrowserRole::IsFolderRole).toBool()) {
            probe = QPoint(4 + 12, 3 + 32); // the folder outline's left edge
        } else {
            // The glyph is drawn 3 pixels inside the mark's rectangle; the fractions below scale
            // the 28-unit design to what remains.
            const QRectF mark = QRectF(verificationMarkRect(option.rect, detailFont(list.font()))).adjusted(3, 3, -3, -3);
            probe = (mark.topLeft() + QPointF(mark.width() * 0.5, mark.height() * 0.5)).toPoint();
            // The centre works for the dot of an unknown case, but a check leaves it empty. For a
            // verified row the probe moves to (12, 18.8) of 28, the point used in the glyph test.
            if (list.item(row)->data(BrowserRole::StatusRole).toString() == QLatin1String("verified")) {
                probe = (mark.topLeft() + QPointF(mark.width() * 12 / 28, mark.height() * 18.8 / 28)).toPoint();
            }
        }
        const QColor expected = inkAt == QLatin1String("text") ? list.palette().color(QPalette::Text) : QColor(inkAt);
        const QColor seen = image.pixelColor(probe);
        // Antialiasing blends a thin stroke with what lies beneath, hence the wide tolerance. It
        // still tells ink from bare white: the palest fixed colour, #938b80, has red 147, which is
        // 108 away from 255.
        QVERIFY2(std::abs(seen.red() - expected.red()) < 90 && std::abs(seen.green() - expected.green()) < 90
                         && std::abs(seen.blue() - expected.blue()) < 90,
                qPrintable(seen.name() + QStringLiteral(" vs ") + expected.name()));
    }

    void titleLinesOfFoldersAndCases_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("ten characters whole") << "一二三四五六七八九十" << true << QStringList{"一二三四五六七八九十"};
        // Ten characters is the limit for a folder name. The eleventh is replaced by three full
        // stops, not by the single ellipsis character that long case titles get.
        QTest::newRow("eleven cut to ten") << "一二三四五六七八九十甲" << true << QStringList{"一二三四五六七八九十..."};
        // Line breaks and repeated spaces each shrink to one space, so a title with several
        // paragraphs still reads as one.
        QTest::newRow("white space runs") << "甲\n\n乙  丙" << false << QStringList{"甲 乙 丙"};
        // An empty title gives one empty line, not an empty list.
        QTest::newRow("empty") << "" << false << QStringList{""};
    }

    void titleLinesOfFoldersAndCases()
    {
        QFETCH(QString, text);
        QFETCH(bool, folder);
        QFETCH(QStringList, lines);
        // 1000 pixels leave room for these short texts, so the results come from the text rules
        // and not from wrapping.
        QCOMPARE(titleLines(text, QFont(), 1000, folder), lines);
    }

    // 200 characters cannot fit into two lines of 120 pixels. The title must stop at two lines all
    // the same and show the cut with an ellipsis at the end of the second.
    void longTitlesTakeTwoLinesWithTheSecondElided()
    {
        const QString text = QString(200, QChar(0x95EE));
        const QStringList lines = titleLines(text, QFont(), 120, false);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[1].endsWith(QChar(0x2026)));
    }

    void recordRowTexts_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("spoken");
        // The expected texts contain the UTC+8 time as fixed words, so they depend on that offset
        // being applied to the stored UTC time.
        const QString created = QStringLiteral("2024-03-01T04:05:00.000Z"); // 12:05 in UTC+8
        // The changed hexagram has the same name as the primary one, so it is named once. Without
        // a status the spoken text starts with the title.
        QTest::newRow("no change") << sampleRecord(QStringLiteral("乾"), created, QString(), 0) << "问事" << "乾"
                                   << "问事，乾，甲辰年 丙子月 午时，2024年03月01日 12:05";
        // The summary shows the change with an arrow while the spoken text uses a word. The status
        // is spoken before the title.
        QTest::newRow("change") << sampleRecord(QStringLiteral("坤"), created, QStringLiteral("verified"), 0) << "问事"
                                << "乾 → 坤" << "已应验 问事，乾变坤，甲辰年 丙子月 午时，2024年03月01日 12:05";
        // Without a creation time nothing follows the pillars, but their comma stays. The empty
        // changed name counts as no change.
        QTest::newRow("no date") << sampleRecord(QString(), QString(), QString(), 0) << "问事" << "乾"
                                 << "问事，乾，甲辰年 丙子月 午时，";
        // Ordinal 2 makes this a group member. Its title opens with its own creation time, which
        // is left out of the spoken title because the same time is spoken at the end. The ordinal
        // comes first, then the status.
        QTest::newRow("member drops its own date")
                << sampleRecord(QString(), created, QStringLiteral("failed"), 2) << "2024年3月1日12时05分 问事" << "乾"
                << "2 未应验 问事，乾，甲辰年 丙子月 午时，2024年03月01日 12:05";
        // The title starts like the creation time, but a further digit follows 12:05. It is then
        // not that time, and the title is spoken whole.
        QTest::newRow("member keeps a longer number")
                << sampleRecord(QString(), created, QString(), 1) << "2024-03-01 12:051" << "乾"
                << "1 2024-03-01 12:051，乾，甲辰年 丙子月 午时，2024年03月01日 12:05";
        // Without an ordinal the record is no group member, so the title is kept even though it is
        // nothing but the creation time.
        QTest::newRow("plain case keeps its date") << sampleRecord(QString(), created, QString(), 0)
                                                   << "2024-03-01 12:05" << "乾"
                                                   << "2024-03-01 12:05，乾，甲辰年 丙子月 午时，2024年03月01日 12:05";
    }

    void recordRowTexts()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, title);
        QFETCH(QString, summary);
        QFETCH(QString, spoken);
        QListWidgetItem item(title);
        fillRecordItem(&item, record, title);
        QCOMPARE(item.data(BrowserRole::SummaryRole).toString(), summary);
        // The calendar is the same in each sample, so one text serves all rows. The empty day
        // pillar leaves no gap or extra separator, and this role joins with a mark where the
        // spoken text has spaces.
        QCOMPARE(item.data(BrowserRole::PillarsRole).toString(), QStringLiteral("甲辰年、丙子月、午时"));
        QCOMPARE(item.data(Qt::AccessibleTextRole).toString(), spoken);
    }

    void keysBecomeSignals_data()
    {
        QTest::addColumn<bool>("folders");      // rows are folders, internal-move mode
        QTest::addColumn<bool>("extended");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QVariantList>("arguments");
        const int ctrlShift = int(Qt::ControlModifier | Qt::ShiftModifier);
        // The signal carries the folder's id and the wanted row, which is not clamped: 0 - 1 = -1
        // here and 3 + 1 = 4 for the last of four folders. A receiver has to expect both.
        QTest::newRow("first folder up") << true << false << 0 << int(Qt::Key_Up) << ctrlShift << "move"
                                         << QVariantList{"f0", -1};
        QTest::newRow("last folder down") << true << false << 3 << int(Qt::Key_Down) << ctrlShift << "move"
                                          << QVariantList{"f3", 4};
        QTest::newRow("middle folder down") << true << false << 1 << int(Qt::Key_Down) << ctrlShift << "move"
                                            << QVariantList{"f1", 2};
        QTest::newRow("case row: nothing") << false << false << 3 << int(Qt::Key_Up) << ctrlShift << "" << QVariantList{};
        // The second argument tells the request: 1 for Right on a header, -1 for Left on a header
        // and 0 for Left on a member, with the header's id in each case.
        QTest::newRow("right on header") << false << false << 1 << int(Qt::Key_Right) << 0 << "group"
                                         << QVariantList{"g1", 1};
        QTest::newRow("left on header") << false << false << 1 << int(Qt::Key_Left) << 0 << "group"
                                        << QVariantList{"g1", -1};
        QTest::newRow("left on member") << false << false << 2 << int(Qt::Key_Left) << 0 << "group"
                                        << QVariantList{"g1", 0};
        QTest::newRow("right on case") << false << false << 3 << int(Qt::Key_Right) << 0 << "" << QVariantList{};
        QTest::newRow("ctrl+a extended") << false << true << 3 << int(Qt::Key_A) << int(Qt::ControlModifier) << "all"
                                         << QVariantList{};
        // In extended selection a plain Down asks for the selection to be cleared, except on the
        // selected last row, where there is nowhere to go.
        QTest::newRow("down in the middle") << false << true << 1 << int(Qt::Key_Down) << 0 << "clear"
                                            << QVariantList{};
        QTest::newRow("down on the selected last row") << false << true << 3 << int(Qt::Key_Down) << 0 << ""
                                                       << QVariantList{};
        QTest::newRow("escape extended") << false << true << 2 << int(Qt::Key_Escape) << 0 << "clear"
                                         << QVariantList{};
    }

    // Sends one key to a prepared list and checks four signals together, so a key that sets off a
    // second signal fails as well.
    void keysBecomeSignals()
    {
        QFETCH(bool, folders);
        QFETCH(bool, extended);
        QFETCH(int, row);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, signal);
        QFETCH(QVariantList, arguments);
        BrowserFixture fixture;
        RecordBrowser& list = fixture.list;
        // Turns the four rows into folders f0 to f3, the ids the table expects. The header flag of
        // row 1 must go too, or that row would be folder and header at once.
        if (folders) {
            for (int i = 0; i < list.count(); ++i) {
                list.item(i)->setData(BrowserRole::IsFolderRole, true);
                list.item(i)->setData(BrowserRole::GroupHeaderRole, false);
                list.item(i)->setData(BrowserRole::IdRole, QStringLiteral("f%1").arg(i));
            }
            list.setDragDropMode(QAbstractItemView::InternalMove);
        }
        list.setSelectionMode(extended ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
        list.setFocus();
        // The row becomes both current and selected; the case of the selected last row depends on
        // this.
        list.setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
        // The spies are created after the set-up, so signals from changing the focus or the
        // current row are not counted.
        QSignalSpy move(&list, &RecordBrowser::folderMoveRequested);
        QSignalSpy group(&list, &RecordBrowser::navigateGroup);
        QSignalSpy all(&list, &RecordBrowser::selectAllRequested);
        QSignalSpy clear(&list, &RecordBrowser::clearSelectionRequested);
        QTest::keyClick(&list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        const QHash<QString, QSignalSpy*> spies{{"move", &move}, {"group", &group}, {"all", &all}, {"clear", &clear}};
        for (auto it = spies.begin(); it != spies.end(); ++it) {
            // An empty signal name matches none of the keys, so in those cases all four counts
            // must be 0.
            QCOMPARE(it.value()->size(), it.key() == signal ? 1 : 0);
        }
        // Cases without arguments must skip this part: for an empty signal name the lookup yields
        // a null pointer.
        if (!arguments.isEmpty()) {
            QSignalSpy* spy = spies.value(signal);
            QCOMPARE(spy->front().at(0).toString(), arguments.at(0).toString());
            QCOMPARE(spy->front().at(1).toInt(), arguments.at(1).toInt());
        }
        if (signal.isEmpty() && extended) {
            QCOMPARE(list.currentRow(), row); // swallowed at the end
        }
    }

    void spokenPositionsAndAnnouncements()
    {
        BrowserFixture fixture;
        RecordBrowser& list = fixture.list;
        list.setAccessibleName(QStringLiteral("甲"));
        // The list shows a part of a longer one: 200 rows come before it and 431 exist in all, so
        // row 2 is spoken as 200 + 2 + 1 = 203.
        list.setRowNumbering(200, 431);
        // NoUpdate makes the row current without selecting it. That matters because a selected row
        // is spoken without its position.
        list.setCurrentRow(2, QItemSelectionModel::NoUpdate);
        list.clearFocus();
        // Cleared after the focus is given up and before it is taken again, so that heard() holds
        // nothing but the reports of this one change.
        platform::clearAccessibleNotices();
        list.setFocus();
        QTRY_VERIFY(list.hasFocus());
        QCOMPARE(rowPositionText(&list, 2), QStringLiteral("第203项共431项"));
        QCOMPARE(rowPositionText(&list, 1), QString()); // not the focus row
        // One report as the list takes the keyboard: its row's, which carries the position.
        QCOMPARE(heard(), QStringList{QStringLiteral("focus ") + list.item(2)->data(Qt::AccessibleTextRole).toString()});
        // Space selects the row; it is then spoken as selected, without position.
        QTest::keyClick(&list, Qt::Key_Space);
        QVERIFY(platform::announcedTexts().back().endsWith(QStringLiteral(" 已选择")));
        // A total of -1 goes back to the list's own count. With the selection cleared further
        // down, row 2 is 0 + 2 + 1 = 3 of the 4 rows.
        list.setRowNumbering(0, -1);
        // While this property is set no position is given.
        list.setProperty("syqFolderMove", true);
        QCOMPARE(rowPositionText(&list, 2), QString());
        list.setProperty("syqFolderMove", false);
        list.clearSelection();
        QCOMPARE(rowPositionText(&list, 2), QStringLiteral("第3项共4项"));

        // A list without rows still has to report that it took the keyboard, once and with an
        // empty text, since there is no row to speak.
        RecordBrowser empty;
        empty.show();
        (void)QTest::qWaitForWindowExposed(&empty);
        // The fixture's window is still open, and a widget gets the focus only in the active
        // window.
        empty.activateWindow();
        empty.clearFocus();
        platform::clearAccessibleNotices();
        empty.setFocus();
        QTRY_VERIFY(empty.hasFocus());
        QCOMPARE(heard(), QStringList{QStringLiteral("focus ")});
    }

    void keyboardContextMenuAsksAtMinusOne()
    {
        BrowserFixture fixture;
        // QWidget emits customContextMenuRequested only under this policy.
        fixture.list.setContextMenuPolicy(Qt::CustomContextMenu);
        QSignalSpy asked(&fixture.list, &QWidget::customContextMenuRequested);
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5), fixture.list.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&fixture.list, &event);
        QCOMPARE(asked.size(), 1);
        // The event itself says (5, 5), yet the signal must carry (-1, -1), a point no row can
        // contain, so a receiver can tell the keyboard's request from a mouse click.
        QCOMPARE(asked.front().front().toPoint(), QPoint(-1, -1));
    }

    // The look's style sheet on a page holding the library list, the whole
    // page drawn the way the window's backing store gets it: into an opaque
    // image, nothing cleared beforehand. An unselected row's card is the
    // list's Base colour, or shows the page where the paper look makes the
    // list see-through; it is never the black an empty brush reads as.
    void unselectedCardsFollowTheListBackground_data()
    {
        QTest::addColumn<QString>("look");
        QTest::addColumn<bool>("seeThrough");
        QTest::newRow("light") << "light" << false;
        QTest::newRow("dark") << "dark" << false;
        // In the paper look the card must show the page's Window colour instead of the list's
        // Base.
        QTest::newRow("paper") << "paper" << true;
    }

    void unselectedCardsFollowTheListBackground()
    {
        QFETCH(QString, look);
        QFETCH(bool, seeThrough);
        const QPalette palette = look == QLatin1String("paper") ? paperPalette()
                                                                : lightDarkPalette(look == QLatin1String("dark"));
        QWidget page;
        page.setPalette(palette);
        page.setStyleSheet(composeThemeStyleSheet(look, palette));
        page.resize(360, 400);
        auto* list = new RecordBrowser(&page);
        list->setObjectName(QStringLiteral("browser"));
        list->setGeometry(page.rect());
        // Two rows are needed: the first becomes current and selected, which leaves the second as
        // the unselected card to look at.
        for (const QString& title : {QStringLiteral("甲"), QStringLiteral("乙")}) {
            auto* item = new QListWidgetItem(list);
            fillRecordItem(item, sampleRecord(QString(), QString(), QString(), 0), title);
        }
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        list->setCurrentRow(0);
        list->clearFocus();

        // The image starts black, so an area that nobody paints stays black and is caught by the
        // checks below.
        QImage image(page.size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        page.render(&image);
        // visualItemRect is relative to the viewport. Adding the viewport's position gives list
        // coordinates, which are also the page's because the list fills the page from its origin.
        // The insets cut the row down to its card.
        const QRect card = list->visualItemRect(list->item(1)).adjusted(4, 3, -4, -3).translated(list->viewport()->pos());
        const QColor seen = image.pixelColor(card.right() - 16, card.top() + 6);
        const QColor expected = seeThrough ? palette.color(QPalette::Window)
                                           : list->palette().color(QPalette::Base);
        // A black card fails here first, with its colour as the message. The dark look is exempt
        // because its own background may be that dark; the exact comparison below covers it.
        QVERIFY2(seen.lightness() > 20 || look == QLatin1String("dark"), qPrintable(seen.name()));
        QCOMPARE(seen.name(), expected.name());
    }
};

SHIYUAN_TEST(RecordBrowserTest)
#include "RecordBrowserTest.moc"
