/*
 * Runs the window in which a hexagram is entered or cast, laid out as a plate and annotated. Two
 * pages are stacked: index 0 takes the question, folder, time and casting method, index 1 shows
 * the plate beside the judgment, and several methods test that index to learn which one is in
 * front. The question has an editor on both pages, and the constructor keeps the two equal. Build
 * steps use widgets made by earlier ones, so their order matters. Edits of the judgment reach the
 * history through timers, and closing tries the history first and the draft after it.
 */
#include "casting/NewWindow.h"

#include "casting/CastButton.h"
#include "casting/CastPreview.h"
#include "casting/LineValues.h"
#include "casting/MetadataButton.h"
#include "casting/SaveCheck.h"
#include "chartview/AccessibleTabBar.h"
#include "chartview/ActionGuard.h"
#include "chartview/EditorText.h"
#include "chartview/FolderChoiceDialog.h"
#include "chartview/FolderChoices.h"
#include "chartview/PickerCombos.h"
#include "chartview/Plate.h"
#include "chartview/TabChain.h"
#include "chartview/TextLimitHint.h"
#include "chartview/WindowFurniture.h"
#include "chartview/WindowHold.h"
#include "chartview/WindowSizing.h"
#include "chartview/WorkWait.h"
#include "platform/Announcement.h"
#include "store/Store.h"
#include "store/GraphemeBreak.h"
#include "store/TextRules.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonValue>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace {

// The editor is made without a parent; the layout it is added to hands it to the page that will
// own it. Rich text is refused, so pasted formatting does not get into the question, and Tab moves
// on to the next field rather than typing a tab.
QTextEdit* questionEditor(const QString& name, int maximumHeight)
{
    auto* editor = new QTextEdit;
    editor->setObjectName(name);
    editor->setAcceptRichText(false);
    editor->setTabChangesFocus(true);
    editor->setAccessibleName(QStringLiteral("所问何事"));
    editor->setPlaceholderText(QStringLiteral("所问何事"));
    editor->setMaximumHeight(maximumHeight);
    return editor;
}

// The question's length against its rule, shown under the editor.
TextLimitHint* questionHint(QTextEdit* editor, const QString& name)
{
    auto* hint = new TextLimitHint(editor, checkQuestion, questionLimit);
    hint->setObjectName(name);
    return hint;
}

// The first six grapheme clusters of a folder name, "..." behind when cut.
QString shortFolderName(const QString& name)
{
    // The position runs in UTF-16 units while the loop counts clusters, so a character made of
    // several units is not cut in two. A name of seven plain Chinese characters gives the first
    // six and the dots; one of exactly six ends the loop with end equal to the size and comes back
    // whole, and an empty name never enters the loop.
    qsizetype end = 0;
    for (int clusters = 0; clusters < 6 && end < name.size(); ++clusters) {
        end = nextGraphemeBoundary(name, end);
    }
    return end < name.size() ? name.left(end) + QStringLiteral("...") : name;
}

// The stack takes the size of the page it shows: the other pages (the coin
// page is the tallest) neither stretch the form nor leave room under it.
void fitToCurrentPage(QStackedWidget* stack)
{
    // A stacked layout gives a page with the Ignored policy no say in its size hint, so only the
    // page in front counts. The policies follow the current index and have to be set again at each
    // page change; updateGeometry then makes the outer layout ask for the size anew.
    for (int i = 0; i < stack->count(); ++i) {
        const QSizePolicy::Policy policy = i == stack->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        stack->widget(i)->setSizePolicy(policy, policy);
    }
    stack->updateGeometry();
}

} // namespace

// Reads as the wall time at UTC+8 whatever zone the machine is set to: 28800 seconds are 8 hours,
// so 20:00 UTC gives 04:00 of the next day. The value still carries UTC as its time specification,
// so converting it to local time would shift it a second time.
QDateTime defaultCastingClock()
{
    return QDateTime::currentDateTimeUtc().addSecs(28800);
}

// With a cast the window opens on coin lines made elsewhere; without one it starts from the
// remembered method and the stored draft. An empty clock falls back to defaultCastingClock. The
// store is kept as a pointer and must outlive the window, while the cast is read during
// construction only.
NewWindow::NewWindow(Store& store, QWidget* parent, std::function<QDateTime()> clock, const CompletedCast* cast)
    : QMainWindow(parent)
    , store(&store)
    , clock(clock ? std::move(clock) : std::function<QDateTime()>(defaultCastingClock))
    , fromHomeCast(cast != nullptr)
{
    // The parameter hides the member of the same name and may have been moved from by now, so the
    // member is called through this.
    castTime = this->clock();
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("六爻排盘 — 蓍苑"));
    // 620 is the width for a font of 11 points or less, and it grows with the font: 16.5 points
    // give a scale of 1.5 and a width of 930. A font sized in pixels reports -1 points, which the
    // lower bound of 1.0 catches as well.
    const double scale = std::max(font().pointSizeF() / 11.0, 1.0);
    resizeWindowForPlate(this, QSize(static_cast<int>(std::round(scale * 620)), 820), 48);
    keepWindowOnScreen(this);

    pages = new QStackedWidget(this);
    setCentralWidget(pages);
    // The order of these two calls fixes the page numbers, 0 for the form and 1 for the result, on
    // which pageChanged, resultPlate, eventFilter and closeEvent rely. Both pages must stand
    // before the question editors are tied together below.
    pages->addWidget(buildFormPage());
    pages->addWidget(buildResultPage(cast == nullptr));

    connect(newQuestion, &QTextEdit::textChanged, this, [this] {
        // setPlainText emits textChanged even for an equal text, so without the blockers the two
        // editors would set each other without end. With them one edit is copied across once and
        // reported once.
        const QSignalBlocker blocker(previewQuestion);
        previewQuestion->setPlainText(newQuestion->toPlainText());
        resultTextChanged();
    });
    connect(previewQuestion, &QTextEdit::textChanged, this, [this] {
        {
            const QSignalBlocker blocker(newQuestion);
            newQuestion->setPlainText(previewQuestion->toPlainText());
        }
        resultTextChanged();
    });
    connect(pages, &QStackedWidget::currentChanged, this, &NewWindow::pageChanged);
    createShortcuts();

    guardAction(this, QStringLiteral("排盘失败"), [this] { refreshCalendar(); });
    updateCastStatus();
    auto* liveTime = new QTimer(this);
    liveTime->setObjectName(QStringLiteral("liveTime"));
    liveTime->setInterval(1000);
    connect(liveTime, &QTimer::timeout, this, &NewWindow::tickLiveTime);
    liveTime->start();

    if (cast != nullptr) {
        // The method is switched first, which runs switchCastingMethod at once; the time and the
        // lines follow, so nothing that switch does can replace them. The calendar is refreshed a
        // second time because castTime has changed since the first refresh. The return skips both
        // the remembered method and the restoring of a draft.
        draftId.clear();
        castingMethod->setCurrentIndex(castingMethod->findData(2));
        castTime = cast->time;
        timeLocked = true;
        castLines = cast->lines;
        oneShake = cast->oneShake;
        updateCastStatus();
        guardAction(this, QStringLiteral("排盘失败"), [this] { refreshCalendar(); });
        return;
    }
    // A stored number that belongs to no method gives index -1, and the picker falls back to the
    // method numbered 0. That one is already selected by addMethodRow, so falling back emits no
    // change.
    const int remembered = QSettings().value(QStringLiteral("desktopCastingMethod"), 0).toInt();
    const int index = castingMethod->findData(remembered);
    castingMethod->setCurrentIndex(index >= 0 ? index : castingMethod->findData(0));
    guardAction(this, QStringLiteral("草稿恢复失败"), [this] { restoreDraft(); });
    // Runs once the event loop turns. The editor is the context object, so the call is dropped if
    // the editor is gone by then.
    QTimer::singleShot(0, newQuestion, [this] { newQuestion->setFocus(Qt::OtherFocusReason); });
}

// A connection to this object lasts until its QObject part goes, which is after the QWidget part
// has deleted the children. Without the disconnect the handler from keepFocusInSight could run on
// a window already half taken down and reach for a scroll area that no longer exists.
NewWindow::~NewWindow()
{
    // The application's focus changes while the children go.
    disconnect(qApp, nullptr, this, nullptr);
}

QWidget* NewWindow::buildFormPage()
{
    formScroll = new QScrollArea;
    formScroll->setObjectName(QStringLiteral("newFormScroll"));
    formScroll->setWidgetResizable(true);
    formScroll->setFocusPolicy(Qt::NoFocus);
    formScroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("newFormPage"));
    auto* layout = new QVBoxLayout(page);
    // Tight enough that the whole form of six line pickers shows on a screen 768 pixels high: the
    // last line's caption stood cut in half under the scrolling part.
    layout->setContentsMargins(24, 14, 24, 14);
    keepFocusInSight(page);

    auto* heading = new QLabel(QStringLiteral("六爻排盘"), page);
    QFont headingFont = heading->font();
    headingFont.setPointSize(18);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    auto* form = new QFormLayout;
    form->setVerticalSpacing(4);
    newQuestion = questionEditor(QStringLiteral("newQuestion"), 75);
    form->addRow(newQuestion);
    form->addRow(questionHint(newQuestion, QStringLiteral("newQuestionLimit")));
    addFolderRow(form);
    addTimePlaques(form);
    addMethodRow(form);
    layout->addLayout(form);
    layout->addWidget(buildCastingSurface(), 1);
    // Has to follow buildCastingSurface: the footer measures resetCastButton, which buildCoinPage
    // creates. It also connects the method picker, which addMethodRow has made by then.
    QWidget* footer = buildFormFooter();

    formScroll->setWidget(page);
    auto* area = new QWidget;
    area->setObjectName(QStringLiteral("newFormArea"));
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->setSpacing(0);
    areaLayout->addWidget(formScroll, 1);
    areaLayout->addWidget(footer);
    return area;
}

// The field that takes the keyboard scrolls into sight once the focus has settled.
void NewWindow::keepFocusInSight(QWidget* page)
{
    connect(qApp, &QApplication::focusChanged, this, [this, page](QWidget*, QWidget* now) {
        if (now == nullptr || !page->isAncestorOf(now)) {
            return;
        }
        // The focused widget may be deleted before the timer fires, so it is held by a QPointer,
        // which then turns null. With formScroll as the context, the call is dropped if the scroll
        // area goes first.
        QTimer::singleShot(0, formScroll, [this, target = QPointer<QWidget>(now)] {
            if (target) {
                formScroll->ensureWidgetVisible(target, 12, 12);
            }
        });
    });
}

void NewWindow::addFolderRow(QFormLayout* form)
{
    // Borderless and see-through, with the focus outline of the look: the
    // rules of "newFolder" live in the application style sheet.
    newFolder = new QuietCombo;
    newFolder->setObjectName(QStringLiteral("newFolder"));
    newFolder->setAccessibleName(QStringLiteral("分类"));
    newFolder->setMaximumWidth(newFolder->fontMetrics().horizontalAdvance(QStringLiteral("一二三四五六…")) + 50);
    // Its caption stands beside it: the picker itself shows only the folder's name.
    auto* folderLabel = new QLabel(QStringLiteral("分类(&L)"));
    folderLabel->setObjectName(QStringLiteral("newFolderCaption"));
    folderLabel->setBuddy(newFolder);
    auto* folderRow = new QHBoxLayout;
    folderRow->addStretch();
    folderRow->addWidget(folderLabel);
    folderRow->addWidget(newFolder);
    form->addRow(folderRow);
    folderChoices = new FolderChoices(QStringLiteral("未选择"), shortFolderName, newFolder);
    folderChoices->setIcon(style()->standardIcon(QStyle::SP_DirIcon));
    offerFolderChoices(newFolder, folderChoices);
    refreshFolders();
    // Read again after a change, once: changes while a read or an import holds the program
    // are read once it is over.
    connect(store, &Store::changed, this, [this] {
        // The exchange returns the old flag: the first change sets it and asks for one read, and
        // further changes return here until that read begins. The flag is cleared before the read,
        // not after it, so that a change arriving while the folders are being read still asks for
        // another one.
        if (std::exchange(foldersPending, true)) {
            return;
        }
        WindowHold::afterHold(this, [this] {
            foldersPending = false;
            guardAction(this, QStringLiteral("刷新失败"), [this] { refreshFolders(); });
        });
    });
}

// The casting time and the pillars, as two large buttons side by side.
void NewWindow::addTimePlaques(QFormLayout* form)
{
    auto* plaques = new QHBoxLayout;
    plaques->setSpacing(4);
    chooseTime = new MetadataButton;
    chooseTime->setObjectName(QStringLiteral("chooseTime"));
    QFont timeFont = chooseTime->font();
    timeFont.setPointSizeF(timeFont.pointSizeF() + 2);
    chooseTime->setFont(timeFont);
    choosePillars = new MetadataButton;
    choosePillars->setObjectName(QStringLiteral("choosePillars"));
    for (MetadataButton* button : {chooseTime, choosePillars}) {
        button->setMinimumHeight(92);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        plaques->addWidget(button, 1);
    }
    // Both buttons open the same dialog; the flag tells it which of the two was pressed.
    connect(chooseTime, &QPushButton::clicked, this, [this] { openTimeDialog(false); });
    connect(choosePillars, &QPushButton::clicked, this, [this] { openTimeDialog(true); });
    form->addRow(plaques);
}

void NewWindow::addMethodRow(QFormLayout* form)
{
    castingMethod = new QuietCombo;
    castingMethod->setObjectName(QStringLiteral("castingMethod"));
    castingMethod->setAccessibleName(QStringLiteral("排盘方式"));
    // The item data, not the row, is the method number: row 0 holds 2, row 1 holds 0 and row 2
    // holds 1. The numbers agree with the order in which buildCastingSurface adds the pages.
    // Choosing row 1 at the end therefore starts the picker in step with page 0, the six line
    // pickers.
    castingMethod->addItem(QStringLiteral("摇卦"), 2);
    castingMethod->addItem(QStringLiteral("爻位排盘"), 0);
    castingMethod->addItem(QStringLiteral("卦名排盘"), 1);
    castingMethod->setCurrentIndex(1);
    auto* methodLabel = new QLabel(QStringLiteral("排盘方式(&M)"));
    methodLabel->setBuddy(castingMethod);
    form->addRow(methodLabel, castingMethod);
}

// The pages of the three casting methods, one shown at a time.
QWidget* NewWindow::buildCastingSurface()
{
    auto* surface = new QFrame;
    surface->setObjectName(QStringLiteral("castingSurface"));
    auto* surfaceLayout = new QVBoxLayout(surface);
    surfaceLayout->setContentsMargins(1, 1, 1, 1);
    surfaceLayout->setSpacing(0);
    methodPages = new QStackedWidget(surface);
    methodPages->addWidget(buildLinePage());
    methodPages->addWidget(buildTrigramPage());
    methodPages->addWidget(buildCoinPage());
    surfaceLayout->addWidget(methodPages, 1);
    // This first call is needed because the connection below is made after the pages were added,
    // when the first of them has already become the current one.
    fitToCurrentPage(methodPages);
    connect(methodPages, &QStackedWidget::currentChanged, this, [this] { fitToCurrentPage(methodPages); });
    return surface;
}

// The actions stay in sight under the part that scrolls.
QWidget* NewWindow::buildFormFooter()
{
    auto* footer = new QFrame;
    footer->setObjectName(QStringLiteral("castingFooter"));
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(24, 12, 24, 12);
    footerLayout->addStretch();
    clearChartButton = new QPushButton(QStringLiteral("清空卦盘"), footer);
    clearChartButton->setObjectName(QStringLiteral("clearChart"));
    auto* cancel = new QPushButton(QStringLiteral("取消"), footer);
    cancel->setObjectName(QStringLiteral("cancelNew"));
    calculateButton = new QPushButton(QStringLiteral("排盘"), footer);
    calculateButton->setObjectName(QStringLiteral("calculate"));
    calculateButton->setAccessibleName(QStringLiteral("排盘，Ctrl+Enter"));
    calculateButton->setProperty("primaryAction", true);
    calculateButton->setMinimumHeight(36);
    const int sideWidth = std::max(clearChartButton->sizeHint().width(), resetCastButton->sizeHint().width());
    for (QPushButton* button : {clearChartButton, cancel}) {
        button->setFixedWidth(sideWidth);
        button->setMinimumHeight(36);
        footerLayout->addWidget(button);
    }
    footerLayout->addWidget(calculateButton);
    connect(clearChartButton, &QPushButton::clicked, this, &NewWindow::clearChart);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(calculateButton, &QPushButton::clicked, this, &NewWindow::calculate);
    // Connected here and not in addMethodRow, so that the initial choice made there does not call
    // the handler before the method pages exist.
    connect(castingMethod, &QComboBox::currentIndexChanged, this, &NewWindow::switchCastingMethod);
    connect(castingMethod, &QComboBox::activated, this, [this](int index) {
        // Only the user's own pick is remembered, and only when the switch went through.
        if (castingMethod->currentIndex() == index) {
            // The method number is stored and not the row, so the constructor finds the method
            // again even if the rows are put in another order.
            QSettings().setValue(QStringLiteral("desktopCastingMethod"), castingMethod->itemData(index).toInt());
        }
    });
    return footer;
}

QWidget* NewWindow::buildLinePage()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    form->setContentsMargins(24, 10, 24, 10);
    form->setVerticalSpacing(2);
    // The array runs bottom line first like lineNames: index 0 is 初爻, with the object name line1.
    // The second loop adds the rows from index 5 down to 0, so the form shows the top line first,
    // as a hexagram is drawn. Keep both orders when changing either loop.
    for (int k = 0; k < 6; ++k) {
        auto* picker = new StateCombo;
        picker->setObjectName(QStringLiteral("line%1").arg(k + 1));
        picker->setAccessibleName(lineNames().at(k));
        linePickers[k] = picker;
        connect(picker, &QComboBox::currentIndexChanged, this, &NewWindow::linePickerChanged);
    }
    for (int k = 5; k >= 0; --k) {
        // A caption takes the whole height of its row and stands in its middle, level with the
        // picker's text (a form lays a caption out at the top of a taller field).
        auto* caption = new QLabel(lineNames().at(k));
        caption->setObjectName(QStringLiteral("line%1Caption").arg(k + 1));
        caption->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        caption->setBuddy(linePickers[k]);
        form->addRow(caption, linePickers[k]);
    }
    return page;
}

QWidget* NewWindow::buildTrigramPage()
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(24, 16, 24, 16);
    grid->addWidget(new QLabel(QStringLiteral("本卦")), 0, 1, Qt::AlignHCenter);
    grid->addWidget(new QLabel(QStringLiteral("变卦")), 0, 2, Qt::AlignHCenter);
    grid->addWidget(new QLabel(QStringLiteral("上卦")), 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("下卦")), 2, 0);
    // The index packs side and half: i / 2 gives the column, primary or changed, and i % 2 the
    // row, upper or lower. So 1 is the lower primary trigram at row 2, column 1, and 2 the upper
    // changed one at row 1, column 2.
    for (int i = 0; i < 4; ++i) {
        auto* picker = new TrigramCombo;
        picker->setObjectName(QStringLiteral("trigram%1").arg(i));
        picker->setAccessibleName(QString(i < 2 ? QStringLiteral("本卦") : QStringLiteral("变卦"))
                + (i % 2 == 0 ? QStringLiteral("上卦") : QStringLiteral("下卦")));
        for (const Trigram& trigram : trigrams()) {
            picker->addItem(trigramItemText(trigram), trigram.code);
            picker->setItemData(picker->count() - 1, trigram.nature, Qt::AccessibleTextRole);
        }
        picker->setCurrentIndex(0);
        trigramPickers[i] = picker;
        grid->addWidget(picker, 1 + i % 2, 1 + i / 2);
        // Connected after the entries are in and the first one is chosen, so filling a picker does
        // not call the handler while later pickers are still to be made.
        connect(picker, &QComboBox::currentIndexChanged, this, [this, i] { trigramPickerChanged(i); });
        if (i >= 2) {
            // This signal comes from the user's own pick, also when the same entry is picked
            // again, which currentIndexChanged does not report. On the changed side it tells a
            // deliberate choice from a value set by the program.
            connect(picker, &QComboBox::activated, this, [this, i] { trigramPickerActivated(i); });
        }
    }
    grid->setRowStretch(3, 1);
    return page;
}

QWidget* NewWindow::buildCoinPage()
{
    // The coins stand beside the six lines they cast, with the reset and the
    // status under them: on a screen 768 pixels high the window is about
    // 700 high, and buttons under the lines fell below the visible part of
    // the form.
    auto* page = new QWidget;
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(16);
    castPreview = new CastPreview(page);
    castPreview->setObjectName(QStringLiteral("castPreview"));
    layout->addWidget(castPreview, 1);

    auto* actions = new QVBoxLayout;
    actions->addStretch();
    auto* coins = new QHBoxLayout;
    coins->setSpacing(8);
    castCoins = new CastButton(QStringLiteral("逐爻\n摇卦"), page);
    castCoins->setObjectName(QStringLiteral("castCoins"));
    castCoins->setAccessibleName(QStringLiteral("逐爻摇卦，Alt+C"));
    castCoins->setShortcut(QKeySequence(Qt::ALT | Qt::Key_C));
    instantCast = new CastButton(QStringLiteral("一键\n成卦"), page);
    instantCast->setObjectName(QStringLiteral("instantCast"));
    instantCast->setProperty("outlineAction", true);
    instantCast->setAccessibleName(QStringLiteral("一键成卦，Alt+A"));
    instantCast->setShortcut(QKeySequence(Qt::ALT | Qt::Key_A));
    for (CastButton* button : {castCoins, instantCast}) {
        // Sizes are given before the status label below adds up the widths of both buttons, since
        // no layout has placed them at that point.
        sizeCastButton(button);
        coins->addWidget(button);
    }
    actions->addLayout(coins);
    resetCastButton = new QPushButton(QStringLiteral("重新摇卦"), page);
    resetCastButton->setObjectName(QStringLiteral("resetCast"));
    resetCastButton->setAccessibleName(QStringLiteral("重新摇卦，Alt+R"));
    resetCastButton->setShortcut(QKeySequence(Qt::ALT | Qt::Key_R));
    actions->addWidget(resetCastButton, 0, Qt::AlignHCenter);
    // As wide as the coins, with room for all six lines' names, so that the
    // buttons stay where they are as the text grows.
    castStatus = new QLabel(page);
    castStatus->setObjectName(QStringLiteral("castStatus"));
    castStatus->setWordWrap(true);
    castStatus->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    castStatus->setFixedWidth(castCoins->width() + coins->spacing() + instantCast->width());
    castStatus->setMinimumHeight(3 * castStatus->fontMetrics().lineSpacing());
    actions->addWidget(castStatus);
    actions->addStretch();
    layout->addLayout(actions);
    connect(castCoins, &QPushButton::clicked, this, &NewWindow::castNextLine);
    connect(instantCast, &QPushButton::clicked, this, &NewWindow::castAllLines);
    connect(resetCastButton, &QPushButton::clicked, this, &NewWindow::resetCast);
    return page;
}

// The date line comes back from buildPreviewPlateRegion through its reference parameter. The tab
// chain needs it together with the widgets of both columns and the buttons, so the chain is set
// after all of them exist. connectResultTexts uses the judgment tabs and must come after
// buildJudgmentTabs for the same reason.
QWidget* NewWindow::buildResultPage(bool withReturn)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    QWidget* dateLine = nullptr;
    QSplitter* columns = createColumnSplitter();
    columns->setObjectName(QStringLiteral("previewColumns"));
    columns->setChildrenCollapsible(false);
    columns->addWidget(buildPreviewPlateRegion(dateLine));
    columns->addWidget(buildJudgmentTabs());
    // Later resizing is shared out 3 to 2, the ratio of the starting sizes 480 and 320, so the
    // columns keep their proportion.
    columns->setStretchFactor(0, 3);
    columns->setStretchFactor(1, 2);
    columns->setSizes({480, 320});
    layout->addWidget(columns, 1);
    connectResultTexts();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* back = new QPushButton(QStringLiteral("返回输入"));
    back->setObjectName(QStringLiteral("backToInput"));
    back->setShortcut(QKeySequence(Qt::ALT | Qt::Key_B));
    back->setAccessibleName(QStringLiteral("返回输入，Alt+B"));
    back->setVisible(withReturn);
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    cancel->setObjectName(QStringLiteral("cancelResult"));
    auto* save = new QPushButton(QStringLiteral("保存卦例"));
    save->setObjectName(QStringLiteral("saveNewRecord"));
    save->setShortcut(QKeySequence(Qt::ALT | Qt::Key_S));
    save->setAccessibleName(QStringLiteral("保存卦例，Alt+S"));
    save->setProperty("primaryAction", true);
    buttons->addWidget(back);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    // Tab reads the page as it stands, Shift+Tab retracing it: the left
    // column top to bottom (the date line, the question, the plate), the
    // texts on the right (the tab bar, the judgment), then the buttons.
    setTabChain({dateLine, previewQuestion, plate, judgmentTabs->tabBar(), previewJudgment, back, cancel, save});
    connect(back, &QPushButton::clicked, this, &NewWindow::backToInput);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(save, &QPushButton::clicked, this, [this] { saveAsCase(QString(), QString(), true, QString()); });
    return page;
}

// The left column: the date line and the question above the plate, which scrolls.
QWidget* NewWindow::buildPreviewPlateRegion(QWidget*& dateLine)
{
    plate = new Plate;
    plate->layout()->setContentsMargins(4, 12, 8, 12);
    auto* form = new QFormLayout;
    // The date label is taken out of the plate and put into the form above the scroll area, so it
    // stays in sight while the plate scrolls. The caller gets it back for the tab chain.
    dateLine = plate->takeTimeLabel(Plate::DateLineStop::OwnStop);
    form->addRow(dateLine);
    previewQuestion = questionEditor(QStringLiteral("previewQuestion"), 80);
    form->addRow(previewQuestion);
    form->addRow(questionHint(previewQuestion, QStringLiteral("previewQuestionLimit")));

    plateScroll = new QScrollArea;
    plateScroll->setObjectName(QStringLiteral("resultPlateScroll"));
    keepVerticalScrollBar(plateScroll);
    plateScroll->setWidgetResizable(true);
    plateScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plateScroll->setFocusPolicy(Qt::NoFocus);
    plateScroll->setFrameShape(QFrame::NoFrame);
    plateScroll->setMinimumWidth(220);
    plateScroll->setWidget(plate);

    auto* plateRegion = new QWidget;
    plateRegion->setObjectName(QStringLiteral("previewPlateRegion"));
    auto* regionLayout = new QVBoxLayout(plateRegion);
    regionLayout->setContentsMargins(0, 0, 0, 0);
    regionLayout->addLayout(form);
    regionLayout->addWidget(plateScroll, 1);
    return plateRegion;
}

QTabWidget* NewWindow::buildJudgmentTabs()
{
    judgmentTabs = new QTabWidget;
    judgmentTabs->setObjectName(QStringLiteral("previewJudgmentRegion"));
    judgmentTabs->tabBar()->setObjectName(QStringLiteral("recordTextTabs"));
    AccessibleTabBar::follow(judgmentTabs->tabBar());
    judgmentTabs->setAccessibleName(QStringLiteral("卦例文字"));
    judgmentTabs->setMinimumWidth(220);
    // The tab bar is the stop; the widget around it, which would hand the
    // focus on to the bar from behind the judgment, takes none (the proxy
    // goes first, as a focus policy set on a widget reaches its proxy too).
    judgmentTabs->setFocusProxy(nullptr);
    judgmentTabs->setFocusPolicy(Qt::NoFocus);
    previewJudgment = new QTextEdit;
    previewJudgment->setObjectName(QStringLiteral("previewJudgment"));
    previewJudgment->setAcceptRichText(false);
    previewJudgment->setAccessibleName(QStringLiteral("断语"));
    previewJudgment->setTabChangesFocus(true);
    setEditorText(previewJudgment, QString());
    judgmentTabs->addTab(previewJudgment, QStringLiteral("断语"));
    return judgmentTabs;
}

// F5 and a double click reach the judgment; its text is kept in the history as it is typed.
void NewWindow::connectResultTexts()
{
    auto* judgmentKey = new QShortcut(this);
    judgmentKey->setKeys({QKeySequence(Qt::Key_F5), QKeySequence(Qt::ALT | Qt::Key_J)});
    connect(judgmentKey, &QShortcut::activated, this, [this] {
        // The shortcut belongs to the whole window, so the page is tested: while the form is in
        // front the judgment is hidden and must not take the keyboard.
        if (pages->currentIndex() == 1) {
            previewJudgment->setFocus(Qt::ShortcutFocusReason);
        }
    });
    judgmentTabs->tabBar()->installEventFilter(this);
    connect(judgmentTabs->tabBar(), &QTabBar::tabBarDoubleClicked, this, [this](int index) {
        if (index == 0) {
            editJudgment();
        }
    });

    // Both timers fire once per start, after 700 and 2000 milliseconds, and lead to the same save,
    // so whichever runs out first brings it about.
    historySaveTimer.setSingleShot(true);
    historySaveTimer.setInterval(700);
    historySaveCapTimer.setSingleShot(true);
    historySaveCapTimer.setInterval(2000);
    // A save due while an import or a long read holds the program waits for its end.
    const auto saveWhenFree = [this] { WindowHold::afterHold(this, [this] { saveHistoryText(false); }); };
    connect(&historySaveTimer, &QTimer::timeout, this, saveWhenFree);
    connect(&historySaveCapTimer, &QTimer::timeout, this, saveWhenFree);
    // Connected after buildJudgmentTabs has put in the empty text, so preparing the editor does
    // not count as an edit. The question is not connected here, as the constructor's handlers
    // report it already.
    connect(previewJudgment, &QTextEdit::textChanged, this, &NewWindow::resultTextChanged);
}

void NewWindow::createShortcuts()
{
    auto* questionKey = new QShortcut(this);
    questionKey->setKeys({QKeySequence(Qt::Key_F4), QKeySequence(Qt::ALT | Qt::Key_Q)});
    connect(questionKey, &QShortcut::activated, this, [this] {
        (pages->currentIndex() == 0 ? newQuestion : previewQuestion)->setFocus(Qt::OtherFocusReason);
    });
    auto* calculateKey = new QShortcut(this);
    // Qt reports the main key as Key_Return and the one on the number pad as Key_Enter, so both
    // are listed.
    calculateKey->setKeys({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    connect(calculateKey, &QShortcut::activated, this, &NewWindow::calculate);
}

void NewWindow::pageChanged(int index)
{
    emit resultAvailable(index == 1);
    // The result needs room for two columns, so a window narrower than 1100 is widened, keeping
    // its height: 620 becomes a request for 1100, while 1200 is left alone. A maximized or
    // full-screen window keeps its size. Going back to the form does not narrow the window again.
    if (index == 1 && !isMaximized() && !isFullScreen() && width() < 1100) {
        resizeWindowForPlate(this, QSize(1100, height()), 380);
        keepWindowOnScreen(this);
    }
}

void NewWindow::refreshFolders()
{
    // Read light and beside the window: a library may hold a million folders.
    WorkWait wait(nullptr);
    // The picker keeps silent while its entries are replaced, so a refresh does not look like a
    // new choice. The chosen folder is carried over by its id, as its row may have moved; a
    // negative row from the lookup becomes row 0, which leaves no folder chosen.
    const QSignalBlocker blocker(newFolder);
    const QString remembered = newFolder->currentData().toString();
    folderChoices->read(*store, wait.callback());
    newFolder->setCurrentIndex(std::max(0, folderChoices->rowOf(remembered)));
    wait.finish();
}

// Asks for a folder in a modal dialog and returns true only when it was accepted with one chosen.
// The folder itself is not returned but selected in newFolder, so a caller reads it from there. On
// a rejected dialog this method sets nothing in that picker.
bool NewWindow::chooseSaveFolder()
{
    FolderChoiceDialog dialog(this);
    // Enter takes the chosen folder; on "未选择" it opens the list.
    DialogPicker* choice = dialog.picker();
    choice->setChoiceNeeded([choice] { return choice->currentData().toString().isEmpty(); });
    choice->setObjectName(QStringLiteral("saveFolderChoice"));
    QLabel* message = dialog.message();
    QPushButton* create = dialog.createButton();
    create->setObjectName(QStringLiteral("createSaveFolder"));
    QDialogButtonBox* box = dialog.buttons();

    auto* choices = new FolderChoices(QStringLiteral("未选择"), nullptr, choice);
    offerFolderChoices(choice, choices);
    // Serves for the first filling and again after changes of the store while the dialog is open.
    // The id is read before the entries are replaced and looked up afterwards, so the user's
    // choice survives a change of rows.
    auto fill = [this, choice, choices] {
        WorkWait wait(nullptr);
        const QSignalBlocker blocker(choice);
        const QString kept = choice->currentData().toString();
        choices->read(*store, wait.callback());
        choice->setCurrentIndex(std::max(0, choices->rowOf(kept)));
        wait.finish();
    };
    fill();
    // The dialog is the context object, so the connection ends with it. The lambdas hold
    // references to this local object, which must not be used after the method returns.
    connect(store, &Store::changed, &dialog, [&dialog, fill] {
        WindowHold::afterHold(&dialog, [&dialog, fill] { guardAction(&dialog, QStringLiteral("刷新失败"), fill); });
    });
    connect(create, &QPushButton::clicked, &dialog, [this, &dialog, choice, message] {
        const QString id = createFolder(*store, &dialog);
        // An empty id means that no new folder came back, and the choice and the message stay as
        // they were. Otherwise the new folder is selected, or row 0 if the list does not hold it,
        // and an earlier request to choose one is cleared.
        if (id.isEmpty()) {
            return;
        }
        choice->setCurrentIndex(std::max(choice->findData(id), 0));
        message->clear();
        choice->setFocus(Qt::OtherFocusReason);
    });
    connect(box, &QDialogButtonBox::accepted, &dialog, [this, &dialog, choice, message] {
        const QString id = choice->currentData().toString();
        // Without a folder the dialog stays open: the message says what is needed, the keyboard
        // goes back to the picker, and the text is announced as well, since a changed label does
        // not take the focus.
        if (id.isEmpty()) {
            message->setText(QStringLiteral("请选择分类"));
            choice->setFocus(Qt::OtherFocusReason);
            platform::announce(choice, message->text());
            return;
        }
        // newFolder has rows of its own, so the folder is looked up there by id. An index of -1
        // would leave that picker without a current entry, hence row 0 instead.
        const int index = newFolder->findData(id);
        newFolder->setCurrentIndex(index >= 0 ? index : 0);
        dialog.accept();
    });
    return dialog.exec() == QDialog::Accepted;
}

// Null while the form is in front, although the plate exists from the start, so a caller must test
// the result before using it.
Plate* NewWindow::resultPlate() const
{
    return pages->currentIndex() == 1 ? plate : nullptr;
}

bool NewWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || pages->currentIndex() != 1) {
        return QMainWindow::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    QTabBar* tabBar = judgmentTabs->tabBar();
    // Enter on the number pad carries the keypad modifier, which is masked out so that it counts
    // like the main key. With any other modifier, such as Shift, the key goes on to the base
    // class.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (watched == tabBar && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && modifiers == Qt::NoModifier) {
        // A held key repeats: the first press opens the judgment and the repeats are swallowed.
        // True is returned for both, so the tab bar does not see the key.
        if (!key->isAutoRepeat()) {
            editJudgment();
        }
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// Escape arrives here only when the focused widget has not used it up. It goes through close and
// so through closeEvent, with the same saving and questions as the window's own close button.
void NewWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void NewWindow::closeEvent(QCloseEvent* event)
{
    // Closing always works: what the history cannot take is kept in the
    // draft, and what neither can keep goes only on the user's word.
    QString historyError = writeLeftHistoryText();
    // The text on the result page is written only while that page is in front. Its error replaces
    // the earlier one, being about what the user sees; if it succeeds, an earlier error is kept
    // and not forgotten.
    if (pages->currentIndex() == 1) {
        const QString shownError = writeHistoryText();
        historyError = shownError.isEmpty() ? historyError : shownError;
    }
    QString lost;
    try {
        saveDraft();
        // A failed history write counts as a loss only if no draft holds the text either. With an
        // error and a draft id set after saveDraft, nothing is lost and the window closes without
        // this question; with the same error and an empty id, the user is asked.
        if (draftId.isEmpty()) {
            lost = historyError;
        }
    } catch (const std::exception& error) {
        // Here the draft has failed too. The history error is shown if there is one, otherwise the
        // draft's own message, so a failed draft leads to the question even when the history took
        // everything.
        lost = historyError.isEmpty() ? userMessageOf(error, QStringLiteral("草稿保存失败")) : historyError;
    }
    if (!lost.isEmpty() && !confirmDiscard(lost)) {
        event->ignore();
        return;
    }
    // Reached once nothing is lost or the user has let it go. Without a saved record the event is
    // accepted straight away; with one, ensureSavedOrDiscarded decides. An accepted close also
    // deletes the window, because of WA_DeleteOnClose.
    event->setAccepted(savedRecordId.isEmpty() || ensureSavedOrDiscarded(*store, this, savedRecordId));
}

// True means that the text may go. No is the default button, so a hasty Enter keeps the window
// open, and any answer other than Yes counts as a refusal.
bool NewWindow::confirmDiscard(const QString& cause)
{
    return QMessageBox::question(this, QStringLiteral("关闭排盘窗口？"),
                   QStringLiteral("无法保留尚未保存的内容：") + cause
                           + QStringLiteral("\n\n关闭窗口将放弃这些内容，是否仍要关闭？"),
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
}
