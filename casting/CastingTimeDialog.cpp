/*
 * Lets the user pick a casting time, either as date and time or as four stem and branch pairs, and
 * accepts it once the engine can compute a chart for it. In date mode the pickers hold the time:
 * quick input, the term list and the reset button all write to them through setDialogTime, and
 * chosenTime reads them back. In pillar mode the state lives in choice, and the pickers are
 * refilled from it after each change. The flags settingPickers and applyingQuickInput keep
 * programmatic changes from being taken for user edits.
 */
#include "casting/CastingTimeDialog.h"

#include "charttext/SharedPreference.h"
#include "chartview/ActionGuard.h"
#include "chartview/PickerCombos.h"
#include "chartview/WindowSizing.h"
#include "engine/ChartEngine.h"
#include "platform/Announcement.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

// Indexed by pillar position 0..3: year, month, day, hour.
const QString kUnits = QStringLiteral("年月日时");

QString pillarWord(const QJsonObject& pillar, int position)
{
    // Stem and branch keys overlap ("wu" is 戊 and 午): each is read as its own kind.
    return PillarChoice::stemText(pillar.value(QStringLiteral("stem")).toString())
            + PillarChoice::branchText(pillar.value(QStringLiteral("branch")).toString()) + kUnits.at(position);
}

QString previewStyle()
{
    return QStringLiteral("background: palette(base); border: 1px solid palette(mid); border-radius: 6px; padding: 8px;");
}

// Refills a picker with "—" and the offered keys (only when they changed)
// and selects the wanted key, or "—" when it is not offered.
void fillPillarChoice(QuietCombo* picker, const QStringList& keys, const QString& wanted,
        QString (*text)(const QString&))
{
    // Refilling would otherwise emit currentIndexChanged and re-enter the pillar handlers, which
    // themselves call for a refill.
    const QSignalBlocker blocker(picker);
    // Item 0 is the "—" entry, so key i sits at item i + 1 and the count is one more than the
    // keys.
    bool same = picker->count() == keys.size() + 1;
    for (int i = 0; same && i < keys.size(); ++i) {
        same = picker->itemData(i + 1).toString() == keys.at(i);
    }
    if (!same) {
        picker->clear();
        picker->addItem(QStringLiteral("—"), QString());
        picker->setItemData(0, QStringLiteral("未选择"), Qt::AccessibleTextRole);
        for (const QString& key : keys) {
            picker->addItem(text(key), key);
        }
    }
    // findData gives -1 for a key that is no longer offered; that falls back to item 0, whose data
    // is the empty string.
    const int index = wanted.isEmpty() ? 0 : picker->findData(wanted);
    picker->setCurrentIndex(index > 0 ? index : 0);
}

// What the user reads when the engine cannot cast at the chosen time and has
// no text of its own for it.
QString unusableTimeText()
{
    return QStringLiteral("所选时间无法排盘");
}

} // namespace

// The six 7s merely fill the lines field: the dialog uses this request for its calendar preview
// and for a trial calculation, not for a cast result. The distinguish preference counts as on only
// when it is stored as a boolean true, and an empty manual object is left out altogether.
QJsonObject baseChartRequest(const QDateTime& time, const QJsonObject& manual)
{
    const QJsonValue distinguish = charttext::sharedPreference(QStringLiteral("distinguishZiHours"));
    QJsonObject request{{QStringLiteral("time"), time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))},
            {QStringLiteral("lines"), QJsonArray{7, 7, 7, 7, 7, 7}},
            {QStringLiteral("distinguish"), distinguish.isBool() && distinguish.toBool()}};
    if (!manual.isEmpty()) {
        request.insert(QStringLiteral("manual"), manual);
    }
    return request;
}

CastingTimeDialog::CastingTimeDialog(QWidget* parent, bool pillars, const QDateTime& castTime,
        std::function<QDateTime()> clock)
    : QDialog(parent)
    , pillars(pillars)
    , clock(std::move(clock))
    , table(SolarTermTable::load())
{
    setObjectName(pillars ? QStringLiteral("pillarDialog") : QStringLiteral("timeDialog"));
    setWindowTitle(pillars ? QStringLiteral("选择干支") : QStringLiteral("选择日期时间"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    // A stack makes room for its largest page, so the page not in use gets an ignored vertical
    // policy below and adds no height.
    stack = new QStackedWidget(this);
    // Both pages are needed in both modes: pillar mode still sends the time held by the date
    // pickers, and refreshPillarChoices below fills the pillar pickers regardless of mode.
    QWidget* datePage = buildDatePage();
    QWidget* pillarPage = buildPillarPage();
    stack->addWidget(datePage);
    stack->addWidget(pillarPage);
    (pillars ? datePage : pillarPage)->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    stack->setCurrentIndex(pillars ? 1 : 0);
    layout->addWidget(stack, 1);

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    auto* extra = new QPushButton(pillars ? QStringLiteral("重置") : QStringLiteral("回到当前"), this);
    extra->setObjectName(pillars ? QStringLiteral("resetPillars") : QStringLiteral("resetTime"));
    footer->addWidget(extra);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    box->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    footer->addWidget(box);
    layout->addLayout(footer);

    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(box, &QDialogButtonBox::accepted, this, &CastingTimeDialog::applyTimeDialog);
    if (pillars) {
        connect(extra, &QPushButton::clicked, this, &CastingTimeDialog::resetPillars);
        QWidget* previous = stemPickers[0];
        for (int j = 0; j < 4; ++j) {
            for (QWidget* next : {static_cast<QWidget*>(stemPickers[j]), static_cast<QWidget*>(branchPickers[j])}) {
                // The walk starts at the first stem picker, which must not be placed after itself.
                if (next != previous) {
                    setTabOrder(previous, next);
                    previous = next;
                }
            }
        }
        setTabOrder(previous, extra);
    } else {
        connect(extra, &QPushButton::clicked, this, [this] {
            // Clearing goes first, because it reruns the quick-date parse through textChanged; the
            // time set next then has the last word.
            quickDate->clear();
            // this->clock is the member; the constructor parameter of the same name has been moved
            // from. The clock is read at the click, not when the dialog opens.
            setDialogTime(this->clock());
        });
        QWidget* previous = quickDate;
        for (QWidget* next : {static_cast<QWidget*>(year), static_cast<QWidget*>(month), static_cast<QWidget*>(day),
                     static_cast<QWidget*>(hour), static_cast<QWidget*>(minute), static_cast<QWidget*>(solarTerm),
                     static_cast<QWidget*>(extra)}) {
            setTabOrder(previous, next);
            previous = next;
        }
    }
    // The box's buttons follow in the box's own order.
    setTabOrder(extra, box);

    // Needs both pages built. It also fills the term list and the preview, while the pillar
    // pickers stay empty until the next call.
    setDialogTime(castTime);
    refreshPillarChoices();
    resizeWindowToScreen(this, pillars ? QSize(340, 270) : QSize(355, 330));
    (pillars ? static_cast<QWidget*>(stemPickers[0]) : static_cast<QWidget*>(quickDate))->setFocus(Qt::OtherFocusReason);
}

// The caption is 1.5 points smaller than the dialog font but at least 7: 9 gives 7.5 and 8 gives
// 7. The buddy ties the label to its picker. The label has no parent until a layout takes it.
QLabel* CastingTimeDialog::caption(const QString& text, QWidget* buddy)
{
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setBuddy(buddy);
    QFont small = font();
    small.setPointSizeF(std::max(small.pointSizeF() - 1.5, 7.0));
    label->setFont(small);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

DialogPicker* CastingTimeDialog::picker(const QString& name, const QString& accessibleName)
{
    auto* combo = new DialogPicker;
    combo->setObjectName(name);
    combo->setAccessibleName(accessibleName);
    combo->setMinimumHeight(30);
    combo->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return combo;
}

// Pickers are filled before their signals are connected, so the handlers, which read all five of
// them, do not run on a half-built page.
QWidget* CastingTimeDialog::buildDatePage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    quickDate = new QLineEdit(page);
    quickDate->setObjectName(QStringLiteral("quickDate"));
    quickDate->setAccessibleName(QStringLiteral("日期时间快速输入"));
    quickDate->setPlaceholderText(QStringLiteral("输入年月日时分（数字）"));
    quickDate->setToolTip(QStringLiteral("支持4、6、8、10或12位数字；未输入的部分保持不变。"));
    quickDate->setMinimumHeight(36);
    layout->addWidget(quickDate);
    quickDateError = new QLabel(page);
    quickDateError->setObjectName(QStringLiteral("quickDateError"));
    quickDateError->hide();
    layout->addWidget(quickDateError);
    preview = new QLabel(page);
    preview->setObjectName(QStringLiteral("timeCalendarPreview"));
    preview->setWordWrap(true);
    preview->setTextInteractionFlags(Qt::NoTextInteraction);
    preview->setStyleSheet(previewStyle());
    layout->addWidget(preview);

    year = picker(QStringLiteral("year"), QStringLiteral("年"));
    month = picker(QStringLiteral("month"), QStringLiteral("月"));
    day = picker(QStringLiteral("day"), QStringLiteral("日"));
    hour = picker(QStringLiteral("hour"), QStringLiteral("时"));
    minute = picker(QStringLiteral("minute"), QStringLiteral("分"));
    solarTerm = picker(QStringLiteral("solarTerm"), QStringLiteral("节气"));
    solarTerm->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Values are stored as integer item data, which chosenTime and setDialogTime rely on; the
    // shown text is not parsed back.
    const struct {
        QuietCombo* combo;
        int first;
        int last;
    } ranges[] = {{year, 1900, 2100}, {month, 1, 12}, {day, 1, 31}, {hour, 0, 23}, {minute, 0, 59}};
    for (const auto& range : ranges) {
        for (int value = range.first; value <= range.last; ++value) {
            range.combo->addItem(QString::number(value), value);
        }
    }
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    const QuietCombo* order[] = {year, month, day, hour, minute, solarTerm};
    for (int i = 0; i < 6; ++i) {
        auto* combo = const_cast<QuietCombo*>(order[i]);
        // Captions take the even rows and pickers the odd ones: i = 4, the minute, has its caption
        // at row 2, column 1 and its picker at row 3.
        grid->addWidget(caption(combo->accessibleName(), combo), (i / 3) * 2, i % 3);
        grid->addWidget(combo, (i / 3) * 2 + 1, i % 3);
    }
    for (int column = 0; column < 3; ++column) {
        grid->setColumnStretch(column, 1);
    }
    layout->addLayout(grid);
    layout->addStretch();

    // Must be connected before pickerEdited below, since Qt calls slots in connection order. Going
    // from 31 January to February, the day list is cut first; otherwise the preview would see 31
    // February, an invalid date, and stay unchanged.
    connect(year, &QComboBox::currentIndexChanged, this, &CastingTimeDialog::fitDayChoices);
    connect(month, &QComboBox::currentIndexChanged, this, &CastingTimeDialog::fitDayChoices);
    for (QuietCombo* combo : {year, month, day, hour, minute}) {
        connect(combo, &QComboBox::currentIndexChanged, this, &CastingTimeDialog::pickerEdited);
    }
    connect(quickDate, &QLineEdit::textChanged, this, &CastingTimeDialog::announceQuickDate);
    // activated fires on a user's choice alone, so the selection that updateTimePreview makes in
    // this list does not count as a jump.
    connect(solarTerm, &QComboBox::activated, this, &CastingTimeDialog::jumpToTerm);
    return page;
}

// Creates the pickers empty; refreshPillarChoices fills them later with signals blocked, so
// connecting them here sets off no handler.
QWidget* CastingTimeDialog::buildPillarPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    pillarSummary = new QLabel(page);
    pillarSummary->setObjectName(QStringLiteral("pillarSummary"));
    pillarSummary->setWordWrap(true);
    pillarSummary->setAlignment(Qt::AlignCenter);
    pillarSummary->setStyleSheet(previewStyle());
    layout->addWidget(pillarSummary);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    for (int j = 0; j < 4; ++j) {
        const QString unit = kUnits.at(j);
        stemPickers[j] = picker(QStringLiteral("pillarStem%1").arg(j), unit + QStringLiteral("干"));
        branchPickers[j] = picker(QStringLiteral("pillarBranch%1").arg(j), unit + QStringLiteral("支"));
        grid->addWidget(caption(stemPickers[j]->accessibleName(), stemPickers[j]), 0, j);
        grid->addWidget(stemPickers[j], 1, j);
        grid->addWidget(caption(branchPickers[j]->accessibleName(), branchPickers[j]), 2, j);
        grid->addWidget(branchPickers[j], 3, j);
        grid->setColumnStretch(j, 1);
        // Enter on the picker the check would point at opens its list rather than being refused again.
        stemPickers[j]->setChoiceNeeded([this, j] { return pillarNeeded(j, false); });
        branchPickers[j]->setChoiceNeeded([this, j] { return pillarNeeded(j, true); });
        connect(stemPickers[j], &QComboBox::currentIndexChanged, this, [this, j] { pillarStemChanged(j); });
        connect(branchPickers[j], &QComboBox::currentIndexChanged, this, [this, j] { pillarBranchChanged(j); });
    }
    layout->addLayout(grid);
    pillarNotice = new QLabel(page);
    pillarNotice->setObjectName(QStringLiteral("pillarNotice"));
    pillarNotice->setWordWrap(true);
    layout->addWidget(pillarNotice);
    layout->addStretch();
    return page;
}

// UTC keeps the picked fields as they are: in a local zone, an hour skipped by daylight saving
// would be invalid. The seconds have no picker and come from the last setDialogTime, or are 0
// after a manual edit.
QDateTime CastingTimeDialog::chosenTime() const
{
    const QDate date(year->currentData().toInt(), month->currentData().toInt(), day->currentData().toInt());
    return QDateTime(date, QTime(hour->currentData().toInt(), minute->currentData().toInt(), seconds), Qt::UTC);
}

// Expects a year from 1900 to 2100. For another year findData gives -1, no year is selected,
// chosenTime is invalid and the preview is left alone.
void CastingTimeDialog::setDialogTime(const QDateTime& time)
{
    // Turns five possible picker changes into a single preview update. fitDayChoices ignores this
    // flag and still has to run.
    settingPickers = true;
    seconds = time.time().second();
    // Year and month go before the day, because they resize the day list: moving from 28 February
    // to 31 March, item 31 exists only after the month has changed.
    year->setCurrentIndex(year->findData(time.date().year()));
    month->setCurrentIndex(month->findData(time.date().month()));
    day->setCurrentIndex(day->findData(time.date().day()));
    hour->setCurrentIndex(hour->findData(time.time().hour()));
    minute->setCurrentIndex(minute->findData(time.time().minute()));
    // Has to be cleared before the call below, which returns at once while it is set.
    settingPickers = false;
    updateTimePreview();
}

// Trims or extends the day list to the chosen month and keeps the day where possible: 31 January
// turned to April leaves 30 items and selects 30. With no year or month selected the date is
// invalid and the list stays as it is.
void CastingTimeDialog::fitDayChoices()
{
    const QDate first(year->currentData().toInt(), month->currentData().toInt(), 1);
    if (!first.isValid()) {
        return;
    }
    const int days = first.daysInMonth();
    // Removing the selected item changes the selection, which would otherwise reach pickerEdited
    // in the middle of the resize.
    const QSignalBlocker blocker(day);
    const int previous = day->currentData().toInt();
    while (day->count() > days) {
        day->removeItem(day->count() - 1);
    }
    while (day->count() < days) {
        day->addItem(QString::number(day->count() + 1), day->count() + 1);
    }
    // Item i holds day i + 1, hence the final minus 1. An empty selection reads as 0 and is raised
    // to day 1.
    day->setCurrentIndex(std::min(std::max(previous, 1), days) - 1);
}

// Runs for changes made in the pickers by hand. The guards let setDialogTime and quick input move
// the pickers without wiping the typed text or the seconds.
void CastingTimeDialog::pickerEdited()
{
    if (settingPickers || applyingQuickInput) {
        return;
    }
    // Set before the text is cleared, since clearing it triggers a parse that is given these
    // seconds.
    seconds = 0;
    quickDate->clear();
    updateTimePreview();
}

void CastingTimeDialog::updateTimePreview()
{
    if (settingPickers) {
        return;
    }
    const QDateTime t = chosenTime();
    if (!t.isValid()) {
        return;
    }
    // The term list depends on the chosen year, so it is rebuilt at each update and the term in
    // force at the chosen time is selected.
    const std::vector<SolarTerm> terms = table.around(t.date().year());
    {
        const QSignalBlocker blocker(solarTerm);
        solarTerm->clear();
        for (const SolarTerm& term : terms) {
            solarTerm->addItem(term.name, term.time);
            // The role Qt::UserRole - 1 holds the item flags in the combo's standard model, and 0
            // disables the entry. The year picker starts at 1900, so an earlier term could not be
            // shown there; jumpToTerm applies the same limit.
            if (term.year() < 1900) {
                solarTerm->setItemData(solarTerm->count() - 1, 0, Qt::UserRole - 1);
            }
        }
        solarTerm->setCurrentIndex(terms.empty() ? -1 : termInForce(terms, t));
    }
    // Without term data the preview keeps its previous text.
    if (terms.empty()) {
        return;
    }
    const SolarTerm& term = terms.at(static_cast<std::size_t>(termInForce(terms, t)));
    // An exception replaces the preview text with a message, while the term list updated above
    // stays. The dialog remains usable; applyTimeDialog repeats the calculation before it accepts.
    try {
        const QJsonObject calendar =
                engine::computeChart(baseChartRequest(t, QJsonObject())).value(QStringLiteral("calendar")).toObject();
        QStringList words;
        for (int i = 0; i < 4; ++i) {
            words << pillarWord(calendar.value(pillarKeys().at(i)).toObject(), i);
        }
        const QString pillarText = words.join(QStringLiteral("  "));
        const QString when = t.toString(QStringLiteral("yyyy年M月d日 HH:mm"));
        const int dayNumber = termDay(term, t.date());
        // The pillar text is escaped before its double spaces become " &nbsp;", because the
        // ampersand would otherwise be escaped too. The entity is needed since rich text collapses
        // runs of spaces.
        preview->setText(QStringLiteral("%1<br><span style=\"color:%2\">%3</span>第%4天<br>%5")
                                 .arg(when.toHtmlEscaped(), palette().color(QPalette::Link).name(),
                                         term.name.toHtmlEscaped(), QString::number(dayNumber),
                                         pillarText.toHtmlEscaped().replace(QStringLiteral("  "), QStringLiteral(" &nbsp;"))));
        // Screen readers get the same content without markup, with line feeds in place of the br
        // tags.
        preview->setAccessibleName(when + QLatin1Char('\n') + term.name + QStringLiteral("第") + QString::number(dayNumber)
                + QStringLiteral("天\n") + pillarText);
    } catch (const std::exception& error) {
        preview->setTextFormat(Qt::PlainText);
        preview->setText(userMessageOf(error, unusableTimeText()));
        preview->setTextFormat(Qt::AutoText);
    }
}

// Reads the typed digits, with the current picker values and seconds passed along for parts not
// typed. A valid time moves the pickers at once, even while typing. final goes to shownError,
// which decides what error text appears: false for each text change, true on OK.
bool CastingTimeDialog::parseQuickDate(bool final)
{
    const QuickDateFields fields{year->currentData().toInt(), month->currentData().toInt(), day->currentData().toInt(),
            hour->currentData().toInt(), minute->currentData().toInt()};
    // The leading :: is required: inside the class the member of the same name hides the free
    // function.
    const QuickDate parsed = ::parseQuickDate(quickDate->text(), fields, seconds);
    const QString shown = parsed.shownError(final);
    quickDateError->setText(shown);
    quickDateError->setVisible(!shown.isEmpty());
    quickDate->setAccessibleDescription(shown);
    if (parsed.time.isValid()) {
        // Keeps pickerEdited from clearing the text that the user is still typing.
        applyingQuickInput = true;
        setDialogTime(parsed.time);
        applyingQuickInput = false;
    }
    return parsed.valid();
}

void CastingTimeDialog::announceQuickDate()
{
    // The parse comes first because it sets the error text that the narration reads next.
    parseQuickDate(false);
    const QString spoken = narration.next(quickDate->text(), quickDateError->text());
    if (!spoken.isEmpty()) {
        platform::announce(quickDate, spoken);
    }
}

void CastingTimeDialog::jumpToTerm(int index)
{
    // The moment is copied out before setDialogTime, which rebuilds this list and its item data.
    // An entry without a readable time gives an invalid moment and nothing happens.
    const QDateTime t = SolarTerm{solarTerm->itemData(index).toString(), QString()}.moment();
    if (!t.isValid() || t.date().year() < 1900) {
        return;
    }
    quickDate->clear();
    // Keeps the moment's seconds, unlike a manual edit. A term starting at 10:20:35 and cut to
    // 10:20:00 would lie before its own start.
    setDialogTime(t);
}

// Copies choice into all eight pickers and the summary, since the keys offered in one picker may
// depend on what is chosen in another. The pickers send nothing back while this runs.
void CastingTimeDialog::refreshPillarChoices()
{
    for (int j = 0; j < 4; ++j) {
        fillPillarChoice(stemPickers[j], choice.stemChoices(j), choice.stem(j), &PillarChoice::stemText);
        fillPillarChoice(branchPickers[j], choice.branchChoices(j), choice.branch(j), &PillarChoice::branchText);
    }
    pillarSummary->setText(choice.summary());
}

// The change goes from the picker into choice and back to the pickers, so a selection that choice
// does not keep is corrected on screen. Picking "—" passes an empty key.
void CastingTimeDialog::pillarStemChanged(int pillar)
{
    const QString notice = choice.chooseStem(pillar, stemPickers[pillar]->currentData().toString());
    refreshPillarChoices();
    pillarNotice->setText(notice);
    if (!notice.isEmpty()) {
        platform::announce(pillarNotice, notice);
    }
}

void CastingTimeDialog::pillarBranchChanged(int pillar)
{
    choice.chooseBranch(pillar, branchPickers[pillar]->currentData().toString());
    refreshPillarChoices();
    // Removes the notice left by an earlier stem change, which may no longer apply.
    pillarNotice->clear();
}

// True for the single picker that check currently points at. If it reports pillar 2 with
// branchPicker false, stemPickers[2] alone answers true; an empty text means nothing is missing.
bool CastingTimeDialog::pillarNeeded(int pillar, bool branch) const
{
    const PillarChoice::Check check = choice.check();
    return !check.text.isEmpty() && check.pillar == pillar && check.branchPicker == branch;
}

void CastingTimeDialog::resetPillars()
{
    // choice is reset before the refill, because the pickers take their content from it.
    choice.reset();
    refreshPillarChoices();
    pillarNotice->clear();
    stemPickers[0]->setFocus(Qt::OtherFocusReason);
}

// Validates in two steps, first the input of the current mode and then a trial calculation. A
// failure in either tells the user why and returns with the dialog still open, and input errors
// also move the focus to the field concerned.
void CastingTimeDialog::applyTimeDialog()
{
    QJsonObject manual;
    if (pillars) {
        const PillarChoice::Check check = choice.check();
        if (!check.text.isEmpty()) {
            QMessageBox::information(this, QStringLiteral("提示"), check.text);
            (check.branchPicker ? branchPickers : stemPickers)[check.pillar]->setFocus(Qt::OtherFocusReason);
            return;
        }
        // In date mode manual stays empty, so the request carries no manual entry and the stored
        // pillars are empty as well.
        manual = choice.pillars();
    } else if (!parseQuickDate(true)) {
        quickDate->setFocus(Qt::OtherFocusReason);
        platform::announce(quickDate, quickDateError->text());
        return;
    }
    try {
        // The result is dropped; what matters is whether the engine throws. In pillar mode the
        // time sent is still the castTime given to the constructor.
        engine::computeChart(baseChartRequest(chosenTime(), manual));
    } catch (const std::exception& error) {
        QMessageBox::warning(this, QStringLiteral("提示"), userMessageOf(error, unusableTimeText()));
        return;
    }
    // Stored after the trial has passed, so a refused attempt leaves the earlier value untouched.
    pillarsObject = manual;
    accept();
}
