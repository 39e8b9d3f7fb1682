/*
 * Opens one saved case in a Detail window once for each look and compares the colours in the
 * header's rich text, and the ground of the copied picture, with the values in the data row. The
 * look applies to the whole application and is set before the workspace and the widgets are made,
 * so each row starts from fresh widgets. The case is written to a real store first, with a
 * judgment and one note, and the Detail then works from that store. The last slot takes the
 * override and the look back.
 */
#include "LookFixture.h"
#include "PlateFixture.h"
#include "chartview/DesktopTheme.h"
#include "chartview/Detail.h"
#include "chartview/Plate.h"
#include "platform/SystemAppearance.h"
#include "support/TestRegistry.h"

#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QTabWidget>
#include <QMainWindow>
#include <QMimeData>
#include <QScrollArea>

using namespace platefixture;

namespace {

// Does nothing when the variable is unset or empty. The folder has to exist already, because
// QImage::save does not create directories.
void saveShot(const QImage& picture, const QString& name)
{
    const QString folder = qEnvironmentVariable("SHIYUAN_SHOT_DIR");
    if (!folder.isEmpty()) {
        picture.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
}

} // namespace

// The plate and the record detail in each look: the header colours follow the
// look; with SHIYUAN_SHOT_DIR set the pictures are kept for a person to look at.
class PlateGalleryTest : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase()
    {
        // Drops the forced desktop appearance before going back to light, so that the last data
        // row's look does not outlive this class.
        platform::SystemAppearance::instance().setOverride(std::nullopt);
        looks::storeLook(QStringLiteral("light"));
        applyDesktopStyle(*qApp, false);
    }

    void detailInEachLook_data()
    {
        QTest::addColumn<QString>("look");
        QTest::addColumn<bool>("darkDesktop");
        QTest::addColumn<QString>("pillarColour");
        QTest::addColumn<QString>("markColour");
        // With a dark desktop, "system" has to give the same two colours as the "dark" row below.
        QTest::newRow("system") << "system" << true << "#c44b51" << "#983f4a";
        QTest::newRow("light") << "light" << false << "#a83931" << "#a83931";
        QTest::newRow("paper") << "paper" << false << "#a83931" << "#8f493e";
        QTest::newRow("dark") << "dark" << false << "#c44b51" << "#983f4a";
    }

    void detailInEachLook()
    {
        QFETCH(QString, look);
        QFETCH(bool, darkDesktop);
        QFETCH(QString, pillarColour);
        QFETCH(QString, markColour);
        looks::useLook(look, darkDesktop);

        Workspace w;
        w.store().setRecordField(w.recordId, "judgment", QStringLiteral("妻财持世，月建生扶，\n求财可得。"));
        w.store().saveNote(w.recordId, QStringLiteral("三日后应验。"), {});
        // The edits above must be reported as written before the Detail is built on the same
        // store.
        QVERIFY(w.store().flushEdits());
        QMainWindow window;
        auto* detail = new Detail(w.store(), w.recordId);
        window.setCentralWidget(detail);
        window.resize(1000, 760);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(50);
        QCoreApplication::processEvents();

        auto* pillars = detail->findChild<QLabel*>("platePillars");
        auto* calendar = detail->findChild<QLabel*>("plateCalendarStatus");
        QVERIFY(pillars->text().contains("color:" + pillarColour));
        QVERIFY(calendar->text().contains("color:" + markColour));
        saveShot(window.grab().toImage(), QStringLiteral("detail-") + look);
        saveShot(detail->chartPlate()->grab().toImage(), QStringLiteral("plate-") + look);

        auto* tabs = detail->findChild<QTabWidget*>();
        // The notes are on the second tab, which has to be the current one for the window grab to
        // include them.
        tabs->setCurrentIndex(1);
        auto* notes = detail->findChild<QListWidget*>("recordNotes");
        QCOMPARE(notes->count(), 1);
        notes->setCurrentRow(0);
        QCoreApplication::processEvents();
        saveShot(window.grab().toImage(), QStringLiteral("notes-") + look);
        tabs->setCurrentIndex(0);

        detail->chartPlate()->copyImage();
        QImage picture;
        QVERIFY(picture.loadFromData(QApplication::clipboard()->mimeData()->data("image/png"), "PNG"));
        QCOMPARE(picture.width(), 1080);
        // The point is in the middle of the picture's top edge, on its ground. Comparing two
        // booleans tests both directions: the dark ground must appear for "dark" and for "system"
        // on a dark desktop, and must not appear for "light" and "paper".
        QCOMPARE(picture.pixelColor(540, 3) == QColor("#1d1b18"), darkDesktop || look == "dark");
        saveShot(picture, QStringLiteral("picture-") + look);
    }
};

SHIYUAN_TEST(PlateGalleryTest)

#include "PlateGalleryTest.moc"
