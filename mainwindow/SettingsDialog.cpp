/*
 * Builds the settings dialog from a category list and a stack of pages, where row n of the list
 * shows page n. Each preference row is filled from the store, saves on a user's change, puts the
 * earlier value back when saving fails, and follows preferencesChanged. While a page is being
 * built its rows leave reset actions in resets; the restore button copies them, so it has to be
 * added last. The look and the font size bypass the store, and a new size is pushed straight into
 * open widgets.
 */
#include "mainwindow/SettingsDialog.h"

#include "chartview/DesktopTheme.h"
#include "chartview/EditorText.h"
#include "chartview/PickerCombos.h"
#include "chartview/Plate.h"
#include "chartview/ReadingLabel.h"
#include "chartview/WindowSizing.h"
#include "engine/ChartEngine.h"
#include "chartview/RecordBrowser.h"
#include "mainwindow/SettingsPreviews.h"
#include "platform/Announcement.h"
#include "store/Preferences.h"
#include "store/Store.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

QString sizeSuffix(int size)
{
    return size == 11 ? QStringLiteral(" 磅（默认）") : QStringLiteral(" 磅");
}

// Rounds to a multiple of ten, halves away from zero: 34 gives 3.4, then 3, then 30; 35 gives 3.5,
// then 4, then 40. An integer division would drop the remainder before the rounding.
int nearestTen(int value)
{
    return static_cast<int>(std::lround(value / 10.0)) * 10;
}

} // namespace

SettingsDialog::SettingsDialog(Store& store, QWidget* parent)
    : QDialog(parent)
    , store(&store)
{
    setWindowTitle(QStringLiteral("设置"));
    setObjectName(QStringLiteral("settingsDialog"));
    resizeWindowToScreen(this, QSize(1040, 800));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    categories = new FocusRowList(this);
    categories->setObjectName(QStringLiteral("settingsCategories"));
    categories->setFont(QApplication::font());
    categories->setStyleSheet(QStringLiteral("QListWidget#settingsCategories::item { padding: 8px 12px; }"));
    categories->setSpacing(2);
    // Polished before its rows are laid out: an unpolished list measures
    // them without their padding, and the selected row, drawn with it, then
    // reaches over the top of the next one.
    categories->ensurePolished();
    categories->setAccessibleName(QStringLiteral("设置分类"));
    categories->setMaximumWidth(205);
    pages = new QStackedWidget(this);
    row->addWidget(categories, 0);
    row->addWidget(pages, 1);
    layout->addLayout(row, 1);
    connect(categories, &QListWidget::currentRowChanged, pages, &QStackedWidget::setCurrentIndex);

    buildDisplayPage();
    buildReadingPage();
    buildZeduzaPage();
    // The restore buttons hold their own copies of the actions by now, so this empties only the
    // building state.
    resets.clear();
    // Made after the pages, so that Tab reaches it after the page's controls.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    categories->setCurrentRow(0);
    categories->setFocus(Qt::OtherFocusReason);
}

SettingsDialog::~SettingsDialog() = default;

// Adds a list row and a stack page together, which keeps their indexes equal. The returned form is
// the layout of the inner surface, so page->parentWidget() gives that surface, and the builders
// use it as parent of their controls.
QFormLayout* SettingsDialog::addPage(const QString& title)
{
    categories->addItem(title);
    auto* area = new QScrollArea(pages);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus);
    auto* surface = new QFrame(area);
    surface->setObjectName(QStringLiteral("dialogSurface"));
    auto* form = new QFormLayout(surface);
    form->setContentsMargins(16, 16, 16, 16);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    form->setVerticalSpacing(16);
    form->setAlignment(Qt::AlignTop);
    area->setWidget(surface);
    pages->addWidget(area);
    return form;
}

// Turns an exception from the store into a warning and false, so that it does not escape into Qt's
// signal handling. A handler of a user's change must then put its control back, as that already
// shows the unsaved value.
bool SettingsDialog::savePreference(const QString& key, const QJsonValue& value)
{
    try {
        store->setPreference(key, value);
        return true;
    } catch (const std::exception&) {
        QMessageBox::warning(this, QStringLiteral("提示"), QStringLiteral("设置保存失败，请重试。"), QMessageBox::Ok);
        return false;
    }
}

QJsonValue SettingsDialog::stored(const QString& key)
{
    return store->preferences().value(key);
}

void SettingsDialog::buildDisplayPage()
{
    QFormLayout* page = addPage(QStringLiteral("显示与字体大小"));
    auto* appearance = new QuietCombo(page->parentWidget());
    appearance->setObjectName(QStringLiteral("appearance"));
    appearance->setAccessibleName(QStringLiteral("外观模式"));
    const std::pair<const char*, const char*> looks[] = {
            {"跟随系统", "system"}, {"暖砂白", "light"}, {"宣纸白", "paper"}, {"暖墨黑", "dark"}};
    for (const auto& [text, look] : looks) {
        appearance->addItem(QString::fromUtf8(text), QString::fromLatin1(look));
    }
    const QString theme = QSettings().value(QStringLiteral("theme"), QStringLiteral("system")).toString();
    // findData gives -1 for a look that is not in the list; max turns that into row 0, the system
    // look.
    appearance->setCurrentIndex(std::max(0, appearance->findData(theme)));
    // activated fires on a user's choice and not on setCurrentIndex, so opening the dialog does
    // not switch the look again.
    connect(appearance, &QComboBox::activated, this, [appearance] {
        switchDesktopLook(*qApp, appearance->currentData().toString());
    });
    page->addRow(QStringLiteral("外观模式"), appearance);

    fontSize = new QSpinBox(page->parentWidget());
    fontSize->setObjectName(QStringLiteral("desktopFontSize"));
    fontSize->setAccessibleName(QStringLiteral("字体大小"));
    fontSize->setRange(9, 16);
    const int size = QSettings().value(QStringLiteral("desktopFontSize"), 11).toInt();
    // The spin box clamps to its range, so a stored 20 appears as 16; the suffix is therefore
    // taken from value() and not from size. The signal is connected afterwards, so that loading
    // does not run setFontSize.
    fontSize->setValue(size);
    fontSize->setSuffix(sizeSuffix(fontSize->value()));
    connect(fontSize, &QSpinBox::valueChanged, this, &SettingsDialog::setFontSize);
    page->addRow(QStringLiteral("字体大小"), fontSize);

    auto* previewTitle = new QLabel(QStringLiteral("卦盘预览"), page->parentWidget());
    page->addRow(previewTitle);
    auto* area = new QScrollArea(page->parentWidget());
    area->setObjectName(QStringLiteral("displayPlatePreviewArea"));
    area->setWidgetResizable(true);
    area->setFocusPolicy(Qt::NoFocus);
    area->setMinimumHeight(540);
    auto* plate = new Plate(area);
    plate->setObjectName(QStringLiteral("displayPlatePreview"));
    plate->setAttribute(Qt::WA_TransparentForMouseEvents);
    try {
        const QJsonObject chart = engine::computeChart(QJsonObject{
                {QStringLiteral("time"), QStringLiteral("2026-10-28T12:34:56")},
                {QStringLiteral("lines"), QJsonArray{6, 7, 8, 9, 7, 8}},
                {QStringLiteral("distinguish"), true}});
        plate->setRecord(QJsonObject{{QStringLiteral("snapshot"), chart}});
    } catch (const std::exception&) {
        // The preview is decoration: without a chart the plate stays empty.
    }
    area->setWidget(plate);
    keepVerticalScrollBar(area);
    page->addRow(area);
    // Marked once the plate is in its area, because markVisualPreview takes the focus only from
    // children that exist when it is called.
    markVisualPreview(previewTitle);
    markVisualPreview(area);
}

void SettingsDialog::buildReadingPage()
{
    QFormLayout* page = addPage(QStringLiteral("读屏播报设置"));
    auto* heading = new ReadingLabel(page->parentWidget());
    heading->setText(QStringLiteral("六爻"));
    heading->setProperty("readingHeading", true);
    heading->setFocusPolicy(Qt::StrongFocus);
    QFont bold = heading->font();
    bold.setWeight(QFont::Bold);
    heading->setFont(bold);
    page->addRow(heading);
    addSwitchRow(page, QStringLiteral("detailedNarrationEnabled"), QStringLiteral("详细播报爻位内容"),
            QStringLiteral("控制爻位内容播报的精简程度。"));
    addSwitchRow(page, QStringLiteral("changedHexagramNarrationEnabled"), QStringLiteral("朗读完整变卦内容"),
            QStringLiteral("关闭时只朗读动爻所对应的变爻。"));
    addSwitchRow(page, QStringLiteral("includeLinePosition"), QStringLiteral("爻位名称播报"), QString());
    addSwitchRow(page, QStringLiteral("includeLineYinYang"), QStringLiteral("爻位阴阳播报"), QString());
    addChoiceRow(page, QStringLiteral("lineNarrationPacing"), QStringLiteral("爻位内容朗读方式"),
            {QStringLiteral("平铺直叙"), QStringLiteral("逐句停顿")},
            {QStringLiteral("continuous"), QStringLiteral("paused")});
    // Both position rows share these texts. They are matched by index with narrationPositions(),
    // which needs at least five entries in this order; otherwise a text would store another
    // position's value.
    const QStringList positions{QStringLiteral("爻位阴阳后"), QStringLiteral("本卦前"), QStringLiteral("本卦后"),
            QStringLiteral("变卦前"), QStringLiteral("变卦后")};
    addChoiceRow(page, QStringLiteral("lineNarrationSixSpiritPosition"), QStringLiteral("六神位置"), positions,
            narrationPositions());
    addChoiceRow(page, QStringLiteral("lineNarrationHiddenSpiritPosition"), QStringLiteral("伏藏位置"), positions,
            narrationPositions());
    addTwoWayChoiceRow(page, QStringLiteral("lineNarrationBranchFirst"), QStringLiteral("六亲地支"),
            QStringLiteral("六亲在前"), QStringLiteral("地支在前"));
    addRestoreButton(page, QStringLiteral("resetReadingPreferences"));
}

void SettingsDialog::buildZeduzaPage()
{
    QFormLayout* page = addPage(QStringLiteral("六爻偏好设置"));
    addSwitchRow(page, QStringLiteral("showAllHiddenSpirits"), QStringLiteral("显示与播报全部伏藏爻"),
            QStringLiteral("关闭时只显示与播报必要的伏藏爻。"));
    addSwitchRow(page, QStringLiteral("showNaJia"), QStringLiteral("显示与播报爻位纳甲天干"), QString());
    addSwitchRow(page, QStringLiteral("tabletAbbreviateLabels"), QStringLiteral("六神六亲显示简写"), QString());
    addSwitchRow(page, QStringLiteral("distinguishZiHours"), QStringLiteral("日干支区分早晚子时"),
            QStringLiteral("开启时日干支0点换日；关闭时23点换日"));
    // addSwitchRow names the box after its key, and only the object name is replaced here. The
    // handlers captured the key itself, so they go on reading and writing distinguishZiHours.
    if (auto* zi = page->parentWidget()->findChild<QCheckBox*>(QStringLiteral("distinguishZiHours"))) {
        zi->setObjectName(QStringLiteral("distinguishEarlyLateZi"));
    }
    addSwitchRow(page, QStringLiteral("showAdditionalInformation"), QStringLiteral("显示附加信息"),
            QStringLiteral("控制结果、卦例详情、复制文本和分享图片中的附加信息"));
    addIntensityPanel(page);
    addRestoreButton(page, QStringLiteral("resetZeduzaPreferences"));
}

// Ties a checkbox to one boolean preference. The key is also the object name, and a description
// that is not empty appears both as a note and as the accessible description. Once the handlers
// are connected, code changes the box only under a QSignalBlocker, since toggled would save again.
void SettingsDialog::addSwitchRow(QFormLayout* page, const QString& key, const QString& text,
        const QString& description)
{
    auto* box = new QCheckBox(text, page->parentWidget());
    box->setObjectName(key);
    box->setChecked(stored(key).toBool());
    box->setAccessibleDescription(description);
    page->addRow(box);
    if (!description.isEmpty()) {
        auto* note = new QLabel(description, page->parentWidget());
        note->setWordWrap(true);
        note->setForegroundRole(QPalette::PlaceholderText);
        page->addRow(note);
    }
    // A failed save flips the box back: ticking gives checked = true, so the box returns to false.
    // Without the blocker that flip would try a second save.
    connect(box, &QCheckBox::toggled, this, [this, box, key](bool checked) {
        if (!savePreference(key, checked)) {
            const QSignalBlocker blocker(box);
            box->setChecked(!checked);
        }
    });
    connect(store, &Store::preferencesChanged, box, [this, box, key] {
        const QSignalBlocker blocker(box);
        box->setChecked(stored(key).toBool());
    });
    // Saves first and changes the box only on success, so a failed reset leaves it as it was; the
    // false result stops the restore button.
    resets[page].append([this, box, key] {
        const bool value = defaultPreferences().value(key).toBool();
        if (!savePreference(key, value)) {
            return false;
        }
        const QSignalBlocker blocker(box);
        box->setChecked(value);
        return true;
    });
}

// Ties a combo box to a string preference. texts and values run in parallel: texts[i] is shown,
// values[i] is the row's data and gets stored, so values must be at least as long as texts.
void SettingsDialog::addChoiceRow(QFormLayout* page, const QString& key, const QString& label,
        const QStringList& texts, const QStringList& values)
{
    auto* combo = new QuietCombo(page->parentWidget());
    combo->setObjectName(key);
    combo->setAccessibleName(label);
    for (int i = 0; i < texts.size(); ++i) {
        combo->addItem(texts[i], values[i]);
    }
    // Serves the first fill, a failed save and a change in the store. A stored string that matches
    // no row gives -1 and shows the first row, without storing that row's value.
    auto showStored = [this, combo, key] {
        const QSignalBlocker blocker(combo);
        combo->setCurrentIndex(std::max(0, combo->findData(stored(key).toString())));
    };
    showStored();
    page->addRow(label, combo);
    connect(combo, &QComboBox::activated, this, [this, combo, key, showStored] {
        if (!savePreference(key, combo->currentData().toString())) {
            showStored();
        }
    });
    connect(store, &Store::preferencesChanged, combo, showStored);
    resets[page].append([this, combo, key] {
        const QString value = defaultPreferences().value(key).toString();
        if (!savePreference(key, value)) {
            return false;
        }
        const QSignalBlocker blocker(combo);
        combo->setCurrentIndex(std::max(0, combo->findData(value)));
        return true;
    });
}

// A combo box over a boolean, without row data: the row index is the value, 0 for false and 1 for
// true, so the order of the addItem calls matters.
void SettingsDialog::addTwoWayChoiceRow(QFormLayout* page, const QString& key, const QString& label,
        const QString& falseText, const QString& trueText)
{
    auto* combo = new QuietCombo(page->parentWidget());
    combo->setObjectName(key);
    combo->setAccessibleName(label);
    combo->addItem(falseText);
    combo->addItem(trueText);
    auto showStored = [this, combo, key] {
        const QSignalBlocker blocker(combo);
        combo->setCurrentIndex(stored(key).toBool() ? 1 : 0);
    };
    showStored();
    page->addRow(label, combo);
    connect(combo, &QComboBox::activated, this, [this, key, showStored](int index) {
        if (!savePreference(key, index == 1)) {
            showStored();
        }
    });
    connect(store, &Store::preferencesChanged, combo, showStored);
    resets[page].append([this, combo, key] {
        const bool value = defaultPreferences().value(key).toBool();
        if (!savePreference(key, value)) {
            return false;
        }
        const QSignalBlocker blocker(combo);
        combo->setCurrentIndex(value ? 1 : 0);
        return true;
    });
}

// Builds the intensity slider with its percentage label and preview. Both read slider->value() and
// not the number passed around, so they agree with the slider even after it clamps a value.
void SettingsDialog::addIntensityPanel(QFormLayout* page)
{
    auto* panel = new QWidget(page->parentWidget());
    panel->setObjectName(QStringLiteral("changedLineIntensityPanel"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(8);
    auto* titleRow = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("变卦显示强度"), panel);
    auto* valueLabel = new QLabel(panel);
    valueLabel->setObjectName(QStringLiteral("changedLineIntensityValue"));
    valueLabel->setMinimumWidth(valueLabel->fontMetrics().horizontalAdvance(QStringLiteral("100%")));
    titleRow->addWidget(title, 1);
    titleRow->addWidget(valueLabel, 0);
    layout->addLayout(titleRow);
    auto* slider = new QSlider(Qt::Horizontal, panel);
    slider->setObjectName(QStringLiteral("changedLineIntensity"));
    slider->setFocusPolicy(Qt::StrongFocus);
    slider->setMinimumHeight(40);
    slider->setRange(0, 100);
    slider->setSingleStep(10);
    slider->setPageStep(10);
    slider->setAccessibleName(QStringLiteral("变卦显示强度"));
    slider->setAccessibleDescription(QStringLiteral("百分比，0到100，方向键每次调节10。"));
    // The range has to be set before this, as setValue clamps to it: with QSlider's default
    // maximum of 99, a stored 100 would show as 99.
    slider->setValue(stored(QStringLiteral("changedLineIntensity")).toInt());
    layout->addWidget(slider);
    auto* preview = new IntensityPreview(slider, panel);
    preview->setObjectName(QStringLiteral("changedLineIntensityPreview"));
    layout->addWidget(preview);
    valueLabel->setText(QString::number(slider->value()) + QLatin1Char('%'));
    page->addRow(panel);
    for (QWidget* picture : {static_cast<QWidget*>(title), static_cast<QWidget*>(valueLabel),
                 static_cast<QWidget*>(preview)}) {
        markVisualPreview(picture);
    }

    const QString key = QStringLiteral("changedLineIntensity");
    // Moves the slider silently, then refreshes label and preview by hand, because nothing else
    // tells them about the new value.
    auto show = [slider, valueLabel, preview](int value) {
        {
            const QSignalBlocker blocker(slider);
            slider->setValue(value);
        }
        valueLabel->setText(QString::number(slider->value()) + QLatin1Char('%'));
        preview->update();
    };
    // A drag can land on 37: nearestTen gives 40, show moves the slider to 40, and 40 is stored.
    // The blocker in show keeps that correction from running this handler again.
    connect(slider, &QSlider::valueChanged, this, [this, key, show](int value) {
        const int rounded = nearestTen(value);
        show(rounded);
        if (!savePreference(key, rounded)) {
            show(stored(key).toInt());
        }
    });
    connect(store, &Store::preferencesChanged, slider, [this, key, show] { show(stored(key).toInt()); });
    resets[page].append([this, key, show] {
        const int value = defaultPreferences().value(key).toInt();
        if (!savePreference(key, value)) {
            return false;
        }
        show(value);
        return true;
    });
}

// Has to be called after the page's other rows: the click handler takes a copy of the actions
// gathered so far, and a row added later would be left out. The copy also survives the clear() in
// the constructor.
void SettingsDialog::addRestoreButton(QFormLayout* page, const QString& objectName)
{
    auto* button = new QPushButton(QStringLiteral("恢复默认"), page->parentWidget());
    button->setObjectName(objectName);
    // Push buttons in a QDialog are automatic defaults, which Enter in another control could
    // press.
    button->setAutoDefault(false);
    button->setAccessibleDescription(QStringLiteral("恢复本页设置，立即生效"));
    page->addRow(button);
    connect(button, &QPushButton::clicked, this, [button, actions = resets.value(page)] {
        // Stops at the first failure, so savePreference warns once. Rows already reset keep their
        // defaults, and the announcement comes only when all actions have succeeded.
        for (const ResetAction& reset : actions) {
            if (!reset()) {
                return;
            }
        }
        platform::announce(button, QStringLiteral("本页设置已恢复默认"));
    });
}

void SettingsDialog::setFontSize(int size)
{
    fontSize->setSuffix(sizeSuffix(size));
    QSettings().setValue(QStringLiteral("desktopFontSize"), size);
    QFont font = QApplication::font();
    font.setPointSize(size);
    QApplication::setFont(font);
    // The constructor gave this list a font of its own, so it does not take the new size from the
    // application font.
    categories->setFont(font);
    for (QWidget* widget : QApplication::allWidgets()) {
        // Comparing meta-objects matches the exact class and leaves out subclasses, which
        // qobject_cast would let in; it also makes the static_cast valid.
        if (widget->metaObject() == &Plate::staticMetaObject) {
            static_cast<Plate*>(widget)->updateScale();
        } else if (widget->metaObject() == &RecordBrowser::staticMetaObject
                   && widget->property("historyCards").toBool()) {
            auto* list = static_cast<RecordBrowser*>(widget);
            list->setFont(font);
            // The rows have to be arranged again, since their heights were worked out with the
            // previous font.
            list->doItemsLayout();
        }
    }
}
