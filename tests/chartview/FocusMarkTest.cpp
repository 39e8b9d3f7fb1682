/*
 * Shows one dialog of mixed controls under each look row and measures the marks drawn on focused
 * controls. Both tests fetch a look and a desktop darkness, apply them before any widget is built,
 * then wait for the dialog to become the active window, because keyboard focus is held only there.
 * One test passes the dialog's heading label to faintFocusMarks and expects an empty list back;
 * the other measures two labels and the list one by one. The look is application-wide, so it is
 * reset after the last row.
 */
#include "LookFixture.h"
#include "chartview/PickerCombos.h"
#include "chartview/ReadingLabel.h"
#include "chartview/ReadingText.h"
#include "chartview/WindowFurniture.h"
#include "support/FocusMark.h"
#include "support/LookRows.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

using namespace shiyuan::test;

namespace {

// One of each kind of control the program's windows are made of.
struct ControlsDialog {
    // Owns the controls: they are created under it or reparented when a layout or the tab widget
    // takes them, so they go when the struct leaves scope.
    QDialog dialog;

    ControlsDialog()
    {
        auto* layout = new QVBoxLayout(&dialog);
        auto* heading = new ReadingLabel(&dialog);
        heading->setText(QStringLiteral("外观与起卦"));
        // marksLeaveTheTextClear picks labels by their focus policy and expects exactly two: this
        // heading and the summary below.
        heading->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(heading);
        auto* summary = new QLabel(QStringLiteral("已选择 2 个分类，5 条卦例。"), &dialog);
        // A plain QLabel takes no focus by default; without this, Tab would pass it by and the
        // count of two labels would fail.
        summary->setFocusPolicy(Qt::TabFocus);
        layout->addWidget(summary);
        layout->addWidget(createNewChartButton([] {}));
        auto* tool = new QToolButton(&dialog);
        tool->setText(QStringLiteral("排序"));
        tool->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(tool);
        layout->addWidget(new QCheckBox(QStringLiteral("包含日期和时间"), &dialog), 0, Qt::AlignLeft);
        layout->addWidget(new QRadioButton(QStringLiteral("按分类统计"), &dialog), 0, Qt::AlignLeft);
        layout->addWidget(new QLineEdit(QStringLiteral("事业"), &dialog));
        auto* size = new QSpinBox(&dialog);
        size->setRange(9, 16);
        layout->addWidget(size);
        auto* plain = new QComboBox(&dialog);
        plain->addItems({QStringLiteral("Word 文档（.docx）"), QStringLiteral("文本文件（.txt）")});
        layout->addWidget(plain);
        auto* quiet = new QuietCombo(&dialog);
        quiet->addItems({QStringLiteral("跟随系统"), QStringLiteral("纸张")});
        layout->addWidget(quiet);
        auto* state = new StateCombo(&dialog);
        // findData gives -1 when no item carries the value, which would leave the combo without a
        // current item.
        state->setCurrentIndex(state->findData(9));
        layout->addWidget(state);
        auto* trigram = new TrigramCombo(&dialog);
        trigram->addItem(QStringLiteral("离"), QStringLiteral("101"));
        trigram->setItemData(0, QStringLiteral("离"), Qt::AccessibleTextRole);
        layout->addWidget(trigram);
        auto* slider = new QSlider(Qt::Horizontal, &dialog);
        slider->setObjectName(QStringLiteral("changedLineIntensity"));
        // A slider's default policy is asked of the style, so it is fixed here to stay the same
        // under each look.
        slider->setFocusPolicy(Qt::StrongFocus);
        slider->setRange(0, 100);
        slider->setValue(60);
        layout->addWidget(slider);
        auto* tabs = new QTabWidget(&dialog);
        auto* text = new QTextEdit;
        // A text edit keeps Tab as a typed character by default; this lets the key move the focus
        // on to the next control.
        text->setTabChangesFocus(true);
        text->setPlainText(QStringLiteral("官鬼持世，宜守。"));
        tabs->addTab(text, QStringLiteral("断语"));
        tabs->addTab(new QWidget, QStringLiteral("批注"));
        layout->addWidget(tabs);
        auto* notes = new QPlainTextEdit(QStringLiteral("应期在秋。"), &dialog);
        notes->setTabChangesFocus(true);
        notes->setMaximumHeight(60);
        layout->addWidget(notes);
        auto* reading = new ReadingText(&dialog);
        reading->setPlainText(QStringLiteral("公告：新版已发布。"));
        reading->setMaximumHeight(60);
        layout->addWidget(reading);
        auto* list = new QListWidget(&dialog);
        list->addItems({QStringLiteral("事业"), QStringLiteral("财运"), QStringLiteral("家宅")});
        list->setMaximumHeight(90);
        layout->addWidget(list);
        layout->addWidget(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog));
        dialog.resize(420, 900);
    }
};

} // namespace

// Every kind of control shows the look's focus mark while it has the focus:
// a 2-pixel outline that differs from the unfocused control by 3:1 or more.
// (Lists carry it on the current row.)
class FocusMarkTest : public QObject {
    Q_OBJECT

private slots:
    // QSettings paths affect only settings objects made afterwards, so this has to run before the
    // first look is applied.
    void initTestCase() { looks::useIsolatedSettings(); }

    // Passes a null look name and a light desktop, so the last row's look does not stay on the
    // application.
    void cleanupTestCase() { useLook(QString(), false); }

    void everyKindOfControlShowsItsFocus_data() { addLookRows(); }

    void everyKindOfControlShowsItsFocus()
    {
        QFETCH(QString, look);
        QFETCH(bool, darkDesktop);
        useLook(look, darkDesktop);
        ControlsDialog controls;
        controls.dialog.show();
        controls.dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&controls.dialog));

        // The list holds the controls that fell short, so a failure names them together instead of
        // stopping at the first.
        const QStringList faint = faintFocusMarks(controls.dialog.findChild<ReadingLabel*>(), 19);
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QStringLiteral(", "))));
    }

    // A label or a list row carries its mark on its edge, clear of its text:
    // nothing of the text stands where the mark goes.
    void marksLeaveTheTextClear_data() { addLookRows(); }

    void marksLeaveTheTextClear()
    {
        QFETCH(QString, look);
        QFETCH(bool, darkDesktop);
        useLook(look, darkDesktop);
        ControlsDialog controls;
        controls.dialog.show();
        controls.dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&controls.dialog));
        auto* list = controls.dialog.findChild<QListWidget*>();
        // A list carries its mark on the current row, so one must be set before measuring; row 1
        // of 0 to 2 has a neighbour on both sides.
        list->setCurrentRow(1);
        QList<QWidget*> controlsToMark;
        for (QLabel* label : controls.dialog.findChildren<QLabel*>()) {
            if (label->focusPolicy() != Qt::NoFocus) {
                controlsToMark << label;
            }
        }
        // Guards the search above: with no labels found, the loop below would check only the list
        // and still pass.
        QCOMPARE(controlsToMark.size(), 2);
        controlsToMark << list;
        QStringList crossed;
        for (QWidget* control : std::as_const(controlsToMark)) {
            const FocusMark mark = measureFocusMark(control);
            // Both conditions are needed: a mark too faint to see would leave the text clear
            // without proving anything.
            if (!mark.standsOut() || !mark.leavesTextClear()) {
                crossed << mark.describe();
            }
        }
        QVERIFY2(crossed.isEmpty(), qPrintable(crossed.join(QStringLiteral(", "))));
    }
};

SHIYUAN_TEST(FocusMarkTest)
#include "FocusMarkTest.moc"
