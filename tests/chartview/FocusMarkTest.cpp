#include "LookFixture.h"
#include "chartview/DesktopTheme.h"
#include "chartview/PickerCombos.h"
#include "chartview/ReadingLabel.h"
#include "chartview/ReadingText.h"
#include "chartview/WindowFurniture.h"
#include "platform/SystemAppearance.h"
#include "support/FocusMark.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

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
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

using namespace shiyuan::test;

namespace {

// One of each kind of control the program's windows are made of.
struct ControlsDialog {
    QDialog dialog;
    QListWidget* list = nullptr;

    ControlsDialog()
    {
        auto* layout = new QVBoxLayout(&dialog);
        auto* heading = new ReadingLabel(&dialog);
        heading->setText(QStringLiteral("外观与起卦"));
        heading->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(heading);
        auto* summary = new QLabel(QStringLiteral("已选择 2 个分类，5 条卦例。"), &dialog);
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
        state->setCurrentIndex(state->findData(9));
        layout->addWidget(state);
        auto* trigram = new TrigramCombo(&dialog);
        trigram->addItem(QStringLiteral("离"), QStringLiteral("101"));
        trigram->setItemData(0, QStringLiteral("离"), Qt::AccessibleTextRole);
        layout->addWidget(trigram);
        auto* slider = new QSlider(Qt::Horizontal, &dialog);
        slider->setObjectName(QStringLiteral("changedLineIntensity"));
        slider->setFocusPolicy(Qt::StrongFocus);
        slider->setRange(0, 100);
        slider->setValue(60);
        layout->addWidget(slider);
        auto* tabs = new QTabWidget(&dialog);
        auto* text = new QTextEdit;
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
        list = new QListWidget(&dialog);
        list->addItems({QStringLiteral("事业"), QStringLiteral("财运"), QStringLiteral("家宅")});
        list->setMaximumHeight(90);
        layout->addWidget(list);
        layout->addWidget(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog));
        dialog.resize(420, 900);
    }
};

// Where a control shows which of its parts has the focus: the current row of
// a list, the current tab of a tab bar; the whole control elsewhere.
QRect focusedPart(QWidget* control)
{
    if (auto* list = qobject_cast<QListWidget*>(control)) {
        return list->visualItemRect(list->currentItem()).translated(list->viewport()->pos());
    }
    if (auto* tabs = qobject_cast<QTabBar*>(control)) {
        return tabs->tabRect(tabs->currentIndex());
    }
    return control->rect();
}

} // namespace

// Every kind of control shows the look's focus mark while it has the focus:
// a 2-pixel outline that differs from the unfocused control by 3:1 or more.
// (Lists carry it on the current row.)
class FocusMarkTest : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase()
    {
        platform::SystemAppearance::instance().setOverride(std::nullopt);
        looks::storeLook(QStringLiteral("light"));
        applyDesktopStyle(*qApp, false);
    }

    void everyKindOfControlShowsItsFocus_data()
    {
        QTest::addColumn<QString>("look");
        QTest::addColumn<bool>("darkDesktop");
        QTest::newRow("system, light desktop") << "system" << false;
        QTest::newRow("system, dark desktop") << "system" << true;
        QTest::newRow("light") << "light" << false;
        QTest::newRow("paper") << "paper" << false;
        QTest::newRow("dark") << "dark" << false;
    }

    void everyKindOfControlShowsItsFocus()
    {
        QFETCH(QString, look);
        QFETCH(bool, darkDesktop);
        platform::SystemAppearance::instance().setOverride(darkDesktop);
        looks::storeLook(look);
        applyDesktopStyle(*qApp, false);
        ControlsDialog controls;
        controls.dialog.show();
        controls.dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&controls.dialog));

        QStringList faint;
        const QList<QWidget*> stops = tabRing(controls.dialog.findChild<ReadingLabel*>());
        for (QWidget* stop : stops) {
            const FocusMark mark = measureFocusMark(stop, focusedPart(stop));
            if (!mark.standsOut()) {
                faint << mark.describe();
            }
            savePicture(&controls.dialog, QStringLiteral("controls-%1-%2").arg(QTest::currentDataTag(), mark.name));
        }
        QVERIFY2(stops.size() >= 18, qPrintable(QString::number(stops.size())));
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QStringLiteral(", "))));
    }
};

SHIYUAN_TEST(FocusMarkTest)
#include "FocusMarkTest.moc"
