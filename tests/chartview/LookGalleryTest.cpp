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
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A settings-like dialog with the widgets the looks dress.
struct SampleDialog {
    QDialog dialog;
    explicit SampleDialog()
    {
        dialog.setWindowTitle(QStringLiteral("设置"));
        auto* layout = new QVBoxLayout(&dialog);
        auto* heading = new ReadingLabel(&dialog);
        heading->setText(QStringLiteral("外观与起卦"));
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
        QTRY_VERIFY(list->isVisible());
        QCoreApplication::processEvents();
        for (int row = 0; row < method->count(); ++row) {
            const QRect item = list->visualRect(list->model()->index(row, 0));
            QVERIFY2(list->viewport()->rect().contains(item),
                     qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 in a list %6 high")
                                        .arg(method->itemText(row)).arg(item.x()).arg(item.y())
                                        .arg(item.width()).arg(item.height()).arg(list->viewport()->height())));
        }
        method->hidePopup();
    }

    void dialogButtonIconsFollowTheLook_data() { lookRows(); }

    // The icons of dialog buttons ("关闭", "确定", "取消") are drawn in the
    // look's button-text colour, 3:1 or more against the button's face: the
    // base style's black glyphs vanished on the dark look.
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
        const QColor face = picture.pixelColor(6, picture.height() / 2);
        for (const auto kind : {QStyle::SP_DialogCloseButton, QStyle::SP_DialogOkButton, QStyle::SP_DialogCancelButton}) {
            const QImage glyph = button->style()->standardIcon(kind, nullptr, button).pixmap(16).toImage();
            int opaque = 0;
            double faintest = 21;
            for (int y = 0; y < glyph.height(); ++y) {
                for (int x = 0; x < glyph.width(); ++x) {
                    const QColor pixel = glyph.pixelColor(x, y);
                    if (pixel.alpha() == 255) {
                        ++opaque;
                        faintest = std::min(faintest, shiyuan::test::contrastRatio(pixel, face));
                    }
                }
            }
            QVERIFY(opaque > 0);
            QVERIFY2(faintest >= 3.0, qPrintable(QStringLiteral("icon %1 on %2: %3:1")
                                                         .arg(int(kind)).arg(face.name()).arg(faintest, 0, 'f', 2)));
        }
    }

    void dialogInEachLook_data()
    {
        lookRows();
    }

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
        QCOMPARE(picture.pixelColor(2, picture.height() / 2), background);
        saveShot(sample.dialog, QStringLiteral("dialog-") + look);

        QMessageBox box(QMessageBox::Question, QStringLiteral("删除卦例"), QStringLiteral("确定删除这个卦例？"),
                        QMessageBox::Yes | QMessageBox::No);
        box.setInformativeText(QStringLiteral("删除后不能恢复。"));
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        saveShot(box, QStringLiteral("message-") + look);

        QMainWindow window;
        window.setMenuBar(createAnnouncementMenuBar(&window));
        window.menuBar()->addMenu(QStringLiteral("文件(&F)"));
        window.menuBar()->addMenu(QStringLiteral("编辑(&E)"));
        QMenu* help = window.menuBar()->addMenu(QStringLiteral("帮助(&H)，12条未读公告"));
        help->menuAction()->setProperty("announcementUnreadCount", 12);
        auto* central = new QWidget;
        auto* layout = new QVBoxLayout(central);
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
