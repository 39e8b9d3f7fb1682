/*
 * Renders controls, icons and whole windows in four looks, then checks colours in grabbed pictures
 * and positions in an open list. lookRows feeds each test, which applies the look first, builds
 * its widgets, and waits for the window to be exposed before it reads pixels or geometry. The look
 * and the desktop darkness are application-wide, so they carry from one row to the next until
 * cleanupTestCase resets them. saveShot keeps pictures on request and has no say in whether a test
 * passes.
 */
#include "LookFixture.h"
#include "chartview/DesktopTheme.h"
#include "chartview/PickerCombos.h"
#include "chartview/ReadingLabel.h"
#include "chartview/WindowFurniture.h"
#include "platform/SystemAppearance.h"
#include "support/FocusMark.h"
#include "support/TestRegistry.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMap>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleOption>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A settings-like dialog with the widgets the looks dress.
struct SampleDialog {
    // Parent of the sample widgets; those created without a parent join it through addTab, so
    // nothing needs deleting by hand.
    QDialog dialog;
    explicit SampleDialog()
    {
        dialog.setWindowTitle(QStringLiteral("设置"));
        auto* layout = new QVBoxLayout(&dialog);
        auto* heading = new ReadingLabel(&dialog);
        heading->setText(QStringLiteral("外观与起卦"));
        // Set before the dialog is shown, because a style sheet rule that selects on a dynamic
        // property is matched when the widget is polished, and a later change would need a
        // repolish.
        heading->setProperty("readingHeading", true);
        layout->addWidget(heading);
        auto* tabs = new QTabWidget(&dialog);
        auto* page = new QWidget;
        auto* form = new QFormLayout(page);
        auto* look = new QuietCombo(page);
        look->addItems({QStringLiteral("跟随系统"), QStringLiteral("浅色"), QStringLiteral("纸张"), QStringLiteral("深色")});
        form->addRow(QStringLiteral("外观"), look);
        auto* size = new QSpinBox(page);
        size->setRange(9, 16);
        // setRange has already pulled the initial 0 up to 9, so this call is what makes the box
        // show 11.
        size->setValue(11);
        form->addRow(QStringLiteral("字号"), size);
        auto* state = new StateCombo(page);
        state->setCurrentIndex(state->findData(9));
        form->addRow(QStringLiteral("初爻"), state);
        auto* trigram = new TrigramCombo(page);
        trigram->addItem(QStringLiteral("离"), QStringLiteral("101"));
        trigram->setItemData(0, QStringLiteral("离"), Qt::AccessibleTextRole);
        form->addRow(QStringLiteral("上卦"), trigram);
        auto* name = new QLineEdit(QStringLiteral("问事业"), page);
        form->addRow(QStringLiteral("标题"), name);
        auto* notes = new QPlainTextEdit(QStringLiteral("断语：\n官鬼持世，宜守。"), page);
        notes->setMaximumHeight(70);
        form->addRow(QStringLiteral("断语"), notes);
        tabs->addTab(page, QStringLiteral("常规"));
        tabs->addTab(new QWidget, QStringLiteral("朗读"));
        layout->addWidget(tabs);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        layout->addWidget(buttons);
        dialog.resize(460, 520);
    }
};

// Writes the widget as a PNG when SHIYUAN_SHOT_DIR is set, and does nothing when it is unset or
// empty. With the folder "shots" and the name "dialog-dark" the picture goes to
// shots/dialog-dark.png. The result of save is ignored, so a folder that does not exist loses the
// picture without failing the test.
void saveShot(QWidget& widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("SHIYUAN_SHOT_DIR");
    if (!folder.isEmpty()) {
        widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
}

// The looks, with the colour each one gives a dialog's edge.
void lookRows()
{
    QTest::addColumn<QString>("look");
    QTest::addColumn<bool>("darkDesktop");
    QTest::addColumn<QColor>("background");
    // The one row with a dark desktop: it expects the same edge as the dark look, which shows that
    // "system" follows the desktop. The "dark" row pairs its look with a light desktop, so there
    // the stored choice has to win.
    QTest::newRow("system") << "system" << true << QColor("#25221e");
    QTest::newRow("light") << "light" << false << QColor("#e5dfd4");
    QTest::newRow("paper") << "paper" << false << QColor("#f7ebd1");
    QTest::newRow("dark") << "dark" << false << QColor("#25221e");
}

} // namespace

// Each look dresses a whole dialog; with SHIYUAN_SHOT_DIR set the pictures
// are kept for a person to look at.
class LookGalleryTest : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase()
    {
        // Drops the forced light or dark desktop that the rows set. The order matters below as
        // well: storeLook only writes the setting, and the application is dressed anew by the call
        // after it.
        platform::SystemAppearance::instance().setOverride(std::nullopt);
        looks::storeLook(QStringLiteral("light"));
        applyDesktopStyle(*qApp, false);
    }

    void comboListShowsEveryChoice_data() { lookRows(); }

    // A picker's open list holds every choice in view: a look that pads the
    // list inside the height Qt gives it cut off the last choice ("卦名排盘").
    void comboListShowsEveryChoice()
    {
        QFETCH(QString, look);
        QFETCH(bool, darkDesktop);
        looks::useLook(look, darkDesktop);
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* method = new QuietCombo(&dialog);
        method->addItems({QStringLiteral("摇卦"), QStringLiteral("爻位排盘"), QStringLiteral("卦名排盘")});
        layout->addWidget(method);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        method->showPopup();
        QAbstractItemView* list = method->view();
        // Polls while events run, since the popup may not be visible as soon as showPopup returns.
        QTRY_VERIFY(list->isVisible());
        QCoreApplication::processEvents();
        for (int row = 0; row < method->count(); ++row) {
            // visualRect answers in viewport coordinates, so it is compared with the viewport's
            // rectangle and not the list's. The whole row must fit: in a viewport 88 pixels high,
            // a third row of 30 pixels spans 60 to 89 and fails by two.
            const QRect item = list->visualRect(list->model()->index(row, 0));
            QVERIFY2(list->viewport()->rect().contains(item),
                     qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 in a list %6 high")
                                        .arg(method->itemText(row)).arg(item.x()).arg(item.y())
                                        .arg(item.width()).arg(item.height()).arg(list->viewport()->height())));
        }
        // Closes the popup while its combo still exists, so it is not left open when the dialog is
        // destroyed.
        method->hidePopup();
    }

    void dialogButtonIconsFollowTheLook_data() { lookRows(); }

    // The icons of dialog buttons are drawn in the look's button-text colour,
    // 3:1 or more against the button's face (the base style's black glyphs
    // vanished on the dark look), and keep shapes of their own: filled with
    // that colour, the base icons became solid dots and squares, 是 and 否
    // the same dot.
    void dialogButtonIconsFollowTheLook()
    {
        QFETCH(QString, look);
        QFETCH(bool, darkDesktop);
        looks::useLook(look, darkDesktop);
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* button = new QPushButton(QStringLiteral("关闭"), &dialog);
        layout->addWidget(button);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QImage picture = button->grab().toImage();
        // Samples the button's face six pixels from the left at half height, inside the border and
        // beside the centred caption. The glyphs are measured against this colour.
        const QColor face = picture.pixelColor(6, picture.height() / 2);
        const QList<std::pair<QStyle::StandardPixmap, QString>> kinds = {{QStyle::SP_DialogCloseButton, "关闭"},
                {QStyle::SP_DialogOkButton, "确定"}, {QStyle::SP_DialogCancelButton, "取消"},
                {QStyle::SP_DialogYesButton, "是"}, {QStyle::SP_DialogNoButton, "否"},
                {QStyle::SP_DialogSaveButton, "保存"}, {QStyle::SP_DialogDiscardButton, "放弃"},
                {QStyle::SP_DialogApplyButton, "应用"}, {QStyle::SP_DialogResetButton, "重置"}};
        QMap<QString, QImage> shapes;
        for (const auto& [kind, name] : kinds) {
            // Asks the style for the icon directly, so one button serves for all nine kinds; the
            // button is passed along so that the style can take its widget into account.
            const QImage glyph = button->style()->standardIcon(kind, nullptr, button).pixmap(16).toImage()
                                         .convertToFormat(QImage::Format_ARGB32);
            int opaque = 0;
            QRect drawn;
            // Starts at 21, the contrast of black on white, so that opaque pixels can only lower
            // it.
            double faintest = 21;
            for (int y = 0; y < glyph.height(); ++y) {
                for (int x = 0; x < glyph.width(); ++x) {
                    const QColor pixel = glyph.pixelColor(x, y);
                    // The drawn box takes in faint edge pixels too, while contrast is judged on
                    // fully opaque ones alone: a half-transparent pixel blends with the face, so
                    // its stored colour is not the colour seen.
                    if (pixel.alpha() > 0) {
                        drawn |= QRect(x, y, 1, 1);
                    }
                    if (pixel.alpha() == 255) {
                        ++opaque;
                        faintest = std::min(faintest, shiyuan::test::contrastRatio(pixel, face));
                    }
                }
            }
            const QString what = QStringLiteral("%1 on %2").arg(name, face.name());
            // Must come before the contrast check: a glyph without opaque pixels leaves faintest
            // at 21 and would pass it.
            QVERIFY2(opaque > 0, qPrintable(what));
            QVERIFY2(faintest >= 3.0, qPrintable(QStringLiteral("%1: %2:1").arg(what).arg(faintest, 0, 'f', 2)));
            // An outline, not a blob: most of the drawn box stays clear.
            const int area = drawn.width() * drawn.height();
            // Strictly less than half: in a 16 by 16 box of 256 pixels, 127 opaque ones pass and
            // 128 fail.
            QVERIFY2(2 * opaque < area, qPrintable(QStringLiteral("%1: %2 of %3 pixels filled").arg(what).arg(opaque).arg(area)));
            shapes.insert(name, glyph);
        }
        // Opposite answers look different; the tick and the cross stand for
        // every affirming and refusing button.
        const auto differing = [](const QImage& a, const QImage& b) {
            // Compares alpha only, so two glyphs in the same colour still differ by shape. The
            // loops follow the first image's size, so the second must be at least as large.
            int pixels = 0;
            for (int y = 0; y < a.height(); ++y) {
                for (int x = 0; x < a.width(); ++x) {
                    // A pixel counts when the alphas lie more than 128 apart: 255 against 126
                    // counts, 255 against 127 does not. Small differences in edge smoothing
                    // therefore add nothing.
                    pixels += std::abs(a.pixelColor(x, y).alpha() - b.pixelColor(x, y).alpha()) > 128 ? 1 : 0;
                }
            }
            return pixels;
        };
        const std::pair<const char*, const char*> opposites[] = {{"是", "否"}, {"确定", "取消"}, {"保存", "确定"},
                {"保存", "放弃"}, {"应用", "重置"}, {"放弃", "取消"}};
        for (const auto& [one, other] : opposites) {
            // The names are keys into shapes and must be spelled as in kinds; an unknown name
            // gives a null image, not an error from the map.
            const int pixels = differing(shapes.value(QString::fromUtf8(one)), shapes.value(QString::fromUtf8(other)));
            QVERIFY2(pixels >= 12, qPrintable(QStringLiteral("%1 and %2 differ in %3 pixels")
                                                      .arg(QString::fromUtf8(one), QString::fromUtf8(other)).arg(pixels)));
        }
    }

    void spinBoxArrowsStandOut_data() { lookRows(); }

    // A spin box's step arrows differ by 3:1 or more from its field (on the
    // dark look they were drawn at 1.78:1 and could not be seen).
    void spinBoxArrowsStandOut()
    {
        QFETCH(QString, look);
        QFETCH(bool, darkDesktop);
        looks::useLook(look, darkDesktop);
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* size = new QSpinBox(&dialog);
        size->setRange(9, 16);
        // Lies strictly between 9 and 16 so that both steps are possible; at either end one arrow
        // would be drawn as disabled and could be rightly pale.
        size->setValue(12);
        size->setMinimumWidth(120);
        // Comes first in the dialog to take the initial focus, which keeps a focus mark or
        // selected digits out of the spin box's picture.
        layout->addWidget(new QLineEdit(&dialog));
        layout->addWidget(size);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCoreApplication::processEvents();
        saveShot(dialog, QStringLiteral("spin-") + look);
        const QImage picture = size->grab().toImage();
        // Describes the spin box by hand, because its own initStyleOption is protected. The
        // sub-controls, enabled steps and frame must match what the box really paints, or the
        // rectangles below would point at the wrong pixels.
        QStyleOptionSpinBox option;
        option.initFrom(size);
        option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame
                | QStyle::SC_SpinBoxEditField;
        option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
        option.frame = true;
        const QRect field = size->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, size);
        // The field's own colour, taken two pixels inside its left edge at mid height; the pixels
        // of both arrow buttons are compared with it.
        const QColor ground = picture.pixelColor(field.left() + 2, field.center().y());
        for (const auto part : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown}) {
            // Clipped to the picture because a style may return a rectangle that reaches past the
            // widget, and pixels outside the image cannot be read. An empty remainder fails at
            // once instead of being reported as a pale arrow.
            const QRect button = size->style()->subControlRect(QStyle::CC_SpinBox, &option, part, size)
                                         .intersected(picture.rect());
            QVERIFY(!button.isEmpty());
            int strong = 0;
            // Starts at 1, the ratio of a colour with itself. It only feeds the failure message,
            // to tell an arrow that is too pale from one that is too small.
            double strongest = 1;
            // QRect's bottom and right are the last pixels inside the rectangle, hence <= in both
            // loops.
            for (int y = button.top(); y <= button.bottom(); ++y) {
                for (int x = button.left(); x <= button.right(); ++x) {
                    const double ratio = shiyuan::test::contrastRatio(picture.pixelColor(x, y), ground);
                    strongest = std::max(strongest, ratio);
                    strong += ratio >= 3.0 ? 1 : 0;
                }
            }
            // More than a stray edge pixel: an arrow of a few strokes.
            QVERIFY2(strong >= 6, qPrintable(QStringLiteral("%1 arrow: %2 pixels at 3:1 against %3, at most %4:1")
                                                     .arg(part == QStyle::SC_SpinBoxUp ? "up" : "down")
                                                     .arg(strong).arg(ground.name()).arg(strongest, 0, 'f', 2)));
        }
    }

    void dialogInEachLook_data()
    {
        lookRows();
    }

    // Compares a single pixel of the settings dialog with the row's background. The message box
    // and the main window are only required to appear; their appearance is left to the saved
    // pictures.
    void dialogInEachLook()
    {
        QFETCH(QString, look);
        QFETCH(bool, darkDesktop);
        QFETCH(QColor, background);
        looks::useLook(look, darkDesktop);
        SampleDialog sample;
        sample.dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sample.dialog));
        QCoreApplication::processEvents();
        const QImage picture = sample.dialog.grab().toImage();
        // Two pixels from the left edge at half height lies in the layout's margin, where no child
        // widget covers the dialog's own background.
        QCOMPARE(picture.pixelColor(2, picture.height() / 2), background);
        saveShot(sample.dialog, QStringLiteral("dialog-") + look);

        QMessageBox box(QMessageBox::Question, QStringLiteral("删除卦例"), QStringLiteral("确定删除这个卦例？"),
                        QMessageBox::Yes | QMessageBox::No);
        box.setInformativeText(QStringLiteral("删除后不能恢复。"));
        // Shown with show and not exec, which would block the test until someone answered the
        // question.
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        saveShot(box, QStringLiteral("message-") + look);

        QMainWindow window;
        window.setMenuBar(createAnnouncementMenuBar(&window));
        window.menuBar()->addMenu(QStringLiteral("文件(&F)"));
        window.menuBar()->addMenu(QStringLiteral("编辑(&E)"));
        QMenu* help = window.menuBar()->addMenu(QStringLiteral("帮助(&H)，12条未读公告"));
        // The unread count is given twice, in the menu's title and as a number on its action, so
        // both have to be changed together.
        help->menuAction()->setProperty("announcementUnreadCount", 12);
        auto* central = new QWidget;
        auto* layout = new QVBoxLayout(central);
        // The callback is empty because the button is only looked at here, not pressed.
        layout->addWidget(createNewChartButton([] {}), 0, Qt::AlignCenter);
        window.setCentralWidget(central);
        window.resize(520, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        saveShot(window, QStringLiteral("main-") + look);
    }
};

SHIYUAN_TEST(LookGalleryTest)
#include "LookGalleryTest.moc"
