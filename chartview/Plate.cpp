/*
 * Shows one record as a column of labels and a list of six line rows, and leads keyboard and
 * screen reader through it. A new record passes through refresh, which fills the widgets from the
 * snapshot and ends by fitting fonts, gaps and widths to the space at hand. Events of the entries
 * arrive in one event filter, which handles copying, movement between entries and the reading of a
 * row. The entries share one Tab stop that follows the focus, unless the date line has its own.
 * The narration scope (0 whole line, 1 本卦, 2 变卦) is shared by the row keys and the row texts,
 * which must be rebuilt when it changes.
 */
#include "chartview/Plate.h"

#include "chartview/FocusEntryReport.h"
#include "chartview/PlateRows.h"
#include "chartview/PlateScale.h"
#include "chartview/ReadingLabel.h"
#include "chartview/ThemePalettes.h"
#include "charttext/DisplayLine.h"
#include "charttext/HeaderTexts.h"
#include "charttext/LineNarration.h"
#include "charttext/ShenShaLines.h"
#include "charttext/SharedPreference.h"
#include "platform/Announcement.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QJsonArray>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

int rounded(double value)
{
    return static_cast<int>(std::lround(value));
}

int ceiling(double value)
{
    // Rounding up keeps widths and row heights from falling short by a fraction: 33 * 1.1 = 36.3
    // becomes 37.
    return static_cast<int>(std::ceil(value));
}

QJsonObject snapshotOf(const QJsonObject& record)
{
    return record.value(QLatin1String("snapshot")).toObject();
}

QString idOf(const QJsonObject& record)
{
    // The id is consulted only when the caseId key is absent. A caseId that is present but not a
    // string yields an empty result.
    const QJsonValue caseId = record.value(QLatin1String("caseId"));
    return (caseId.isUndefined() ? record.value(QLatin1String("id")) : caseId).toString();
}

bool largeWindow(const QWidget* widget)
{
    const QWidget* window = widget->window();
    return window->isMaximized() || window->isFullScreen();
}

Qt::KeyboardModifiers keyModifiers(const QKeyEvent* key)
{
    // Keys of the number pad carry a modifier of their own; without this mask they would not pass
    // as plain keys.
    return key->modifiers() & ~Qt::KeypadModifier;
}

QString pillarsMarkup(const QStringList& pillars, const QString& colour)
{
    QStringList pieces;
    for (const QString& pillar : pillars) {
        // Month and day pillars get colour on all but their last character: in "甲子日" the 甲子 is
        // coloured and 日 is not. The other pillars stay plain.
        if (pillar.endsWith(QStringLiteral("月")) || pillar.endsWith(QStringLiteral("日"))) {
            pieces.append(QStringLiteral("<span style=\"color:%1\">").arg(colour) + pillar.chopped(1).toHtmlEscaped()
                    + QStringLiteral("</span>") + pillar.right(1));
        } else {
            pieces.append(pillar.toHtmlEscaped());
        }
    }
    // Rich text folds ordinary spaces into one, so the gap between pillars is made of non-breaking
    // ones.
    return pieces.join(QStringLiteral("&nbsp;&nbsp;"));
}

} // namespace

Plate::Plate(QWidget* parent)
    : QWidget(parent)
{
    // A plain QWidget subclass paints a style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    plateLayout = new QVBoxLayout(this);
    plateLayout->setContentsMargins(12, 12, 12, 12);
    plateLayout->setSpacing(0);

    timeLabel = new ReadingLabel(this);
    timeLabel->setObjectName(QStringLiteral("plateTime"));
    pillarsLabel = new ReadingLabel(this);
    pillarsLabel->setObjectName(QStringLiteral("platePillars"));
    calendarLabel = new ReadingLabel(this);
    calendarLabel->setObjectName(QStringLiteral("plateCalendarStatus"));
    namesLabel = new HexagramLabel(this);
    namesLabel->setObjectName(QStringLiteral("plateNames"));
    additionalTitle = new ReadingLabel(this);
    additionalTitle->setObjectName(QStringLiteral("plateAdditionalTitle"));
    additionalTitle->setText(QStringLiteral("附加信息"));
    additional = new AdditionalLabel(this);
    additional->setObjectName(QStringLiteral("plateAdditional"));
    // Plain text is the start for all six labels, so a "<" in a text stays a character. The header
    // update later turns the pillars and calendar labels to rich text and escapes their parts
    // itself.
    for (ReadingLabel* label : {timeLabel, pillarsLabel, calendarLabel, static_cast<ReadingLabel*>(namesLabel),
                 additionalTitle, static_cast<ReadingLabel*>(additional)}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
    }
    pillarsLabel->setAlignment(Qt::AlignCenter);
    calendarLabel->setAlignment(Qt::AlignCenter);

    // Created without a parent; adding it to the layout below makes the plate its owner.
    rows = new PlateRows;
    rows->setObjectName(QStringLiteral("plateRows"));
    // The list of the six line rows is a list to the accessibility bus; its
    // name tells a reader where the arrow keys have brought it.
    rows->setAccessibleName(QStringLiteral("六爻"));
    // Moving to another row rebuilds the texts of the rows and so removes the 本卦 or 变卦 prefix that
    // a change of scope put on the row just left.
    connect(rows, &QListWidget::currentRowChanged, this, &Plate::refreshRowNarration);
    rows->setItemDelegate(new PlateDelegate(rows));
    rows->setSelectionMode(QAbstractItemView::NoSelection);
    rows->viewport()->setAutoFillBackground(false);
    rows->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rows->setFrameShape(QFrame::NoFrame);

    // The spacers are kept in the order they are made, top to bottom. The scaling code pairs them
    // by index with its table of six heights, so a gap added here needs an entry there.
    const auto gap = [this] {
        auto* spacer = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
        spacers.append(spacer);
        plateLayout->addItem(spacer);
    };
    plateLayout->addWidget(timeLabel);
    gap();
    plateLayout->addWidget(pillarsLabel, 0, Qt::AlignHCenter);
    gap();
    plateLayout->addWidget(calendarLabel, 0, Qt::AlignHCenter);
    gap();
    plateLayout->addWidget(namesLabel);
    gap();
    plateLayout->addWidget(rows);
    gap();
    plateLayout->addWidget(additionalTitle);
    gap();
    plateLayout->addWidget(additional);
    plateLayout->addStretch();

    updateScale();
    setFocusProxy(timeLabel);

    // Qt sends the new widget its FocusIn before it emits focusChanged. During FocusIn the flag
    // therefore still tells whether the focus was in the plate before, which is what the region
    // prefix depends on.
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { focusFromInside = now != nullptr && isEntry(now); });
    // The region prefix belongs to the arrival in the plate; the next row is read without it.
    connect(rows, &QListWidget::currentRowChanged, this,
            [this] { rows->setProperty("syqReadingEntryPrefix", QString()); });

    for (QWidget* entry : entries()) {
        entry->setProperty("syqReadingEntryPrefix", QString());
        entry->setProperty("syqSuppressReadingRole", true);
        entry->setProperty("syqReadOnlyReading", true);
        // Only the date line starts as a Tab stop. The others take focus by click or from code,
        // and the stop moves once one of them is entered.
        entry->setFocusPolicy(entry == timeLabel ? Qt::StrongFocus : Qt::ClickFocus);
        entry->installEventFilter(this);
        entry->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(entry, &QWidget::customContextMenuRequested, this,
                [this, entry](QPoint position) { openEntryMenu(entry, position); });
    }
}

Plate::~Plate()
{
    // The children go after this destructor and move the focus as they go;
    // the plate must no longer hear of it.
    disconnect(qApp, nullptr, this, nullptr);
}

QList<QWidget*> Plate::entries() const
{
    // The order is that of the screen, top to bottom; Up and Down walk through this list by index.
    return {timeLabel, pillarsLabel, calendarLabel, namesLabel, rows, additionalTitle, additional};
}

bool Plate::isEntry(const QObject* object) const
{
    const QList<QWidget*> all = entries();
    return std::any_of(all.begin(), all.end(), [object](const QWidget* entry) { return entry == object; });
}

void Plate::openEntryMenu(QWidget* entry, QPoint position)
{
    QMenu menu(this);
    addCopyActions(&menu);
    // A scroll area reports the menu position in the coordinates of its viewport, while a label
    // reports it in its own.
    const QWidget* origin = entry == rows ? rows->viewport() : entry;
    // A menu asked for by keyboard may come with a negative position; it then opens 20 pixels
    // inside the entry.
    const QPoint at = position.x() < 0 ? QPoint(20, 20) : position;
    menu.exec(origin->mapToGlobal(at));
}

void Plate::setRecord(const QJsonObject& newRecord)
{
    // Both comparisons need the old record and so stand before the assignment.
    const bool sameSnapshot = newRecord.value(QLatin1String("snapshot")) == record.value(QLatin1String("snapshot"));
    const QString newId = idOf(newRecord);
    // Equal ids mean the same record. Two records without an id count as the same only if their
    // snapshots are equal too.
    const bool sameRecord = newId == idOf(record) && (!newId.isEmpty() || sameSnapshot);
    if (!sameRecord) {
        narrationScope = 0;
    }
    record = newRecord;
    // The record is stored in either case, but with the same id and snapshot the widgets are left
    // alone, so the current row, the scope and the reading position survive.
    if (!sameSnapshot || !sameRecord) {
        refresh();
    }
}

void Plate::setQuestionJudgment(const QString& question, const QString& judgment)
{
    // No refresh is needed: the widgets are filled from the snapshot, and these two fields lie
    // outside it.
    record.insert(QStringLiteral("question"), question);
    record.insert(QStringLiteral("judgment"), judgment);
}

QString Plate::caseId() const
{
    return idOf(record);
}

void Plate::refresh()
{
    const QJsonObject snapshot = snapshotOf(record);
    // A snapshot without exactly six lines leaves the widgets as they are; the code below counts
    // on positions 1 to 6.
    if (snapshot.value(QLatin1String("linesBottomUp")).toArray().size() != 6) {
        return;
    }
    updateHeader();
    // Clearing and refilling would send currentRowChanged for half-built contents. With the signal
    // blocked, the row narration has to be called by hand further down.
    const QSignalBlocker blocker(rows);
    const int remembered = rows->currentRow();
    rows->clear();
    // The top line comes first: row 0 holds position 6 and row 5 holds position 1.
    for (int position = 6; position >= 1; --position) {
        const QJsonObject line = charttext::displayLine(snapshot, position);
        auto* item = new QListWidgetItem(charttext::lineNarration(line, 0));
        item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
        // The narration and the Space summary read the line back from this role, so they need no
        // second look into the snapshot.
        item->setData(Qt::UserRole, line);
        item->setData(Qt::UserRole + 1, charttext::changedLineRow(snapshot, position));
        rows->addItem(item);
    }
    if (rows->count() > 0) {
        // On the first filling the remembered row is -1 and becomes 0, the top line; later the
        // keyboard stays on the same row number.
        rows->setCurrentRow(std::clamp(remembered, 0, rows->count() - 1));
    }
    // Without a changed hexagram a scope of 1 or 2 has no counterpart to set it against, so
    // reading goes back to the whole line.
    if (snapshot.value(QLatin1String("changedHexagram")).toObject().isEmpty()) {
        narrationScope = 0;
    }
    refreshRowNarration();
    additional->setText(charttext::shenShaLines(snapshot).join(QLatin1Char('\n')));
    const bool show = charttext::sharedPreference(QStringLiteral("showAdditionalInformation")).toBool();
    // Moved before the labels are hidden; otherwise Qt would pass the focus on along the Tab
    // chain, possibly out of the plate.
    if (!show && (additional->hasFocus() || additionalTitle->hasFocus())) {
        rows->setFocus(Qt::OtherFocusReason);
    }
    additionalTitle->setVisible(show);
    additional->setVisible(show);
    additional->setCurrentLine(0);
    // Comes last because the needed height depends on whether the additional heading is shown.
    updateScale();
}

void Plate::updateHeader()
{
    const QJsonObject snapshot = snapshotOf(record);
    // A change of palette can call this before a record has been set.
    if (snapshot.isEmpty()) {
        return;
    }
    const QString date = charttext::chartDateText(snapshot);
    timeLabel->setText(date);
    // A reference time of hand-entered pillars carries its own label.
    timeLabel->setAccessibleName(date.startsWith(QStringLiteral("参考时间：")) ? date : QStringLiteral("日期：") + date);

    // The colours are written into the markup, so a new palette means building the texts again,
    // not just repainting.
    const bool dark = isDarkPalette(palette());
    const QString pillarColour = dark ? QStringLiteral("#c44b51") : QStringLiteral("#a83931");
    const QString markColour = isPaperPalette(palette()) ? QStringLiteral("#8f493e")
            : dark                                        ? QStringLiteral("#983f4a")
                                                          : QStringLiteral("#a83931");

    const QStringList pillars = charttext::pillarTexts(snapshot);
    pillarsLabel->setTextFormat(Qt::RichText);
    pillarsLabel->setText(pillarsMarkup(pillars, pillarColour));
    // The label's text is markup, so the accessible name gets the same pillars as plain text.
    pillarsLabel->setAccessibleName(pillars.join(QLatin1Char(' ')));

    const QString voids = charttext::voidBranchesText(snapshot);
    const QString monthBreak = charttext::monthBreakText(snapshot);
    QStringList voidCharacters;
    // Split into characters only to space them out on screen; the accessible name below keeps them
    // together.
    for (const QChar character : voids) {
        voidCharacters.append(QString(character).toHtmlEscaped());
    }
    const QString span = QStringLiteral("<span style=\"color:%1;font-weight:700\">").arg(markColour);
    calendarLabel->setTextFormat(Qt::RichText);
    calendarLabel->setText(QStringLiteral("旬空：") + span + voidCharacters.join(QStringLiteral("&nbsp;&nbsp;"))
            + QStringLiteral("</span>") + QStringLiteral("；月破：") + span + monthBreak + QStringLiteral("</span>"));
    calendarLabel->setAccessibleName(QStringLiteral("旬空：") + voids + QStringLiteral("；月破：") + monthBreak);

    const QJsonObject primaryHexagram = snapshot.value(QLatin1String("primaryHexagram")).toObject();
    const QJsonObject changedHexagram = snapshot.value(QLatin1String("changedHexagram")).toObject();
    const QString primary = charttext::palaceText(primaryHexagram, false);
    const QString changed = charttext::palaceText(changedHexagram, false);
    namesLabel->setText(primary + QStringLiteral("  ") + changed);
    // The label also gets the two names apart, as properties. Since a property does not repaint,
    // update is called at the end.
    namesLabel->setProperty("primary", primary);
    namesLabel->setProperty("changed", changed);
    QString name = QStringLiteral("本卦： ") + charttext::palaceText(primaryHexagram, true);
    if (!changed.isEmpty()) {
        name += QStringLiteral("；变卦： ") + charttext::palaceText(changedHexagram, true);
    }
    namesLabel->setAccessibleName(name);
    namesLabel->update();
}

int Plate::neededHeight(double scale) const
{
    // A label is its font's line and the padding the look gives it around the text.
    const auto labelHeight = [this](const QWidget* label, int pixelSize, int weight, double at) {
        // Measured with the font the label would have at that scale, not its present one, so
        // scales can be tried without touching the widgets.
        const QMargins padding = label->contentsMargins();
        return QFontMetrics(plateFont(this, pixelSize, weight, at)).height() + padding.top() + padding.bottom();
    };
    const QMargins margins = plateLayout->contentsMargins();
    // As updateScale lays the plate out at that scale: the gaps, the six rows and the labels above them.
    int need = margins.top() + margins.bottom() + rounded(4 * scale) + rounded(20 * scale) + rounded(12 * scale)
            + 6 * ceiling(33 * scale) + labelHeight(pillarsLabel, 18, 700, scale)
            + labelHeight(calendarLabel, 18, 400, scale) + labelHeight(namesLabel, 17, 700, scale);
    if (!headerless) {
        // The date line is measured at the window's scale, since that is the font it gets,
        // whatever the fitted scale.
        need += rounded(20 * scale) + labelHeight(timeLabel, 14, 500, windowPlateScale(this));
    }
    // The heading of the additional information stands whole above the fold; its lines may scroll.
    if (!additionalTitle->isHidden()) {
        need += rounded(20 * scale) + labelHeight(additionalTitle, 16, 500, scale);
    }
    return need;
}

double Plate::fittedScale(double k, const PlateMetrics& m, int width, int height) const
{
    const double hMargins = plateLayout->contentsMargins().left() + plateLayout->contentsMargins().right() + 16;
    const double hs = (height - 600) / 180.0;
    const double ws = (width - 480) / 160.0;
    // The tighter direction decides: a viewport 690 high and 600 wide gives 0.5 and 0.75, so t is
    // 0.5 and the scale starts at 1.2. At 780 by 640 and above it starts at 1.3.
    const double t = std::clamp(std::min(hs, ws), 0.0, 1.0);
    // The caller multiplies the result by k, so the window's scale is divided by it here to serve
    // as a lower bound.
    double s = std::max(1.1 + 0.2 * t, windowPlateScale(this) / k);
    s = std::min(s, std::max((width - hMargins) / m.totalWidth, 0.6));
    // Shrinks in steps of 0.01 until the height suffices. At 0.6 it gives up, and the rest is left
    // to scrolling.
    while (s > 0.6 && neededHeight(s * k) > height) {
        s = std::max(s - 0.01, 0.6);
    }
    return s;
}

void Plate::updateScale()
{
    // The sizes are meant for an 11 point application font: 11 points give 1, 16.5 points give
    // 1.5.
    const double k = QApplication::font().pointSizeF() / 11.0;
    const double hMargins = plateLayout->contentsMargins().left() + plateLayout->contentsMargins().right() + 16;
    const PlateMetrics m = plateMetrics();
    // A scroll area holds its widget inside a viewport, so the area itself is the grandparent.
    QScrollArea* area = parentWidget() != nullptr ? qobject_cast<QScrollArea*>(parentWidget()->parentWidget()) : nullptr;
    double s = 0;
    int width = 0;
    // This method runs at each resize, hence the unique connection, which keeps repeated calls
    // from stacking up.
    if (area != nullptr) {
        // Scrolling moves the painted pixels: a line that comes whole into sight is painted anew.
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, additional, qOverload<>(&QWidget::update),
                Qt::UniqueConnection);
        const QSize viewport = area->viewport()->size();
        width = viewport.width();
        s = fittedScale(k, m, viewport.width(), viewport.height());
    } else {
        // Outside a scroll area there is no viewport to fit into. The width stays 0, which also
        // skips the limit below.
        s = largeWindow(this) ? 1.3 : 1.1;
    }
    s *= k;
    if (width > 0) {
        // The fitted scale respected the width before k was applied and never went under 0.6. This
        // limit holds for the final value: with 300 pixels left and a total width of 600, 0.6
        // drops to 0.5.
        s = std::min(s, std::max((width - hMargins) / m.totalWidth, 0.1));
    }
    setProperty("plateFitScale", s);

    timeLabel->setFont(plateFont(this, 14, 500, windowPlateScale(this)));
    pillarsLabel->setFont(plateFont(this, 18, 700, s));
    calendarLabel->setFont(plateFont(this, 18, 400, s));
    namesLabel->setFont(plateFont(this, 17, 700, s));
    namesLabel->setMinimumHeight(QFontMetrics(namesLabel->font()).height());
    rows->setFont(plateFont(this, 15, 600, s));
    additionalTitle->setFont(plateFont(this, 16, 500, s));
    additional->setFont(plateFont(this, 14, 500, s));

    // The extra 16 is the one counted in hMargins above; the two must stay equal for the width
    // limit to hold.
    const int w = ceiling(s * m.totalWidth + 16);
    pillarsLabel->setFixedWidth(w);
    calendarLabel->setFixedWidth(w);
    rows->setMinimumWidth(w);
    // Exactly six rows high, so the list itself need not scroll; at scale 1.1 that is 6 * 37 =
    // 222.
    rows->setFixedHeight(6 * ceiling(33 * s));

    static constexpr double gaps[6] = {20, 4, 20, 12, 20, 6};
    for (int i = 0; i < spacers.size(); ++i) {
        // The first gap separates the date line from the pillars and closes when that line has
        // been taken away.
        const int height = i == 0 && headerless ? 0 : rounded(gaps[i] * s);
        spacers[i]->changeSize(0, height, QSizePolicy::Minimum, QSizePolicy::Fixed);
    }
    // A spacer already in a layout takes its new size only once the layout is invalidated.
    plateLayout->invalidate();
    rows->doItemsLayout();
}

QWidget* Plate::takeTimeLabel(DateLineStop stop)
{
    plateLayout->removeWidget(timeLabel);
    // The caller now has to place and own the label, but the plate goes on using it for text,
    // font, focus and keys. It must therefore live as long as the plate.
    timeLabel->setParent(nullptr);
    headerless = true;
    if (stop == DateLineStop::OwnStop) {
        dateLineOwnStop = true;
        timeLabel->setFocusPolicy(Qt::StrongFocus);
        // The date line keeps a stop of its own, so if the plate's shared stop stood on it, that
        // stop passes to the pillars.
        if (focusProxy() == timeLabel) {
            pillarsLabel->setFocusPolicy(Qt::StrongFocus);
            setFocusProxy(pillarsLabel);
        }
    }
    updateScale();
    return timeLabel;
}

void Plate::setTabNeighbours(QWidget* previous, QWidget* next)
{
    // Stored even when not yet usable: a Tab order can be set only within one window, and
    // showEvent calls this again once the plate is in its window.
    previousNeighbour = previous;
    nextNeighbour = next;
    QWidget* proxy = focusProxy() != nullptr ? focusProxy() : timeLabel;
    if (previous != nullptr && previous->window() == window()) {
        QWidget::setTabOrder(previous, proxy);
    }
    if (next != nullptr && next->window() == window()) {
        QWidget::setTabOrder(proxy, next);
    }
}

void Plate::refreshRowNarration()
{
    for (int i = 0; i < rows->count(); ++i) {
        QListWidgetItem* item = rows->item(i);
        // The whole text is replaced, which also wipes a prefix set by a change of scope.
        item->setData(Qt::AccessibleTextRole,
                charttext::lineNarration(item->data(Qt::UserRole).toJsonObject(), narrationScope));
    }
}

void Plate::setNarrationScope(int scope)
{
    // End pressed at scope 2 or Home at scope 0 ends here and is not read again.
    if (scope == narrationScope) {
        return;
    }
    narrationScope = scope;
    // Must come before the prefix is added, since it writes the texts of all rows anew.
    refreshRowNarration();
    if (QListWidgetItem* item = rows->currentItem()) {
        const QString prefix = scope == 1 ? QStringLiteral("本卦 ") : scope == 2 ? QStringLiteral("变卦 ") : QString();
        item->setData(Qt::AccessibleTextRole, prefix + item->data(Qt::AccessibleTextRole).toString());
        // The row stays the same object with a new name: a reader that keeps the names it read
        // learns of the new one before it hears the row again.
        QAccessibleEvent renamed(rows, QAccessible::NameChanged);
        renamed.setChild(rows->row(item));
        platform::postInterfaceEvent(rows, renamed);
    }
    // The line with the keyboard is heard anew, by its new name.
    reportFocusChild(rows);
}

void Plate::focusEntry(QWidget* entry)
{
    entry->setFocus(Qt::OtherFocusReason);
}

void Plate::enteredEntry(QWidget* entry)
{
    if (dateLineOwnStop && entry == timeLabel) {
        // A stop of its own: the plate's stop stays where the keyboard left it.
        return;
    }
    for (QWidget* other : entries()) {
        // One entry is the Tab stop at a time, so Tab leaves the plate instead of visiting each
        // label. The date line remains a second stop if it was given its own.
        const bool stop = other == entry || (dateLineOwnStop && other == timeLabel);
        other->setFocusPolicy(stop ? Qt::StrongFocus : Qt::ClickFocus);
    }
    setFocusProxy(entry);
    // The chain is tied again around the new stop, so Tab and Shift+Tab lead from it to the
    // neighbours.
    if (previousNeighbour) {
        QWidget::setTabOrder(previousNeighbour, entry);
    }
    if (nextNeighbour) {
        QWidget::setTabOrder(entry, nextNeighbour);
    }
    // Goes up through all ancestors, as scroll areas may be nested, and keeps 12 pixels free above
    // and below the entry.
    for (QWidget* ancestor = entry->parentWidget(); ancestor != nullptr; ancestor = ancestor->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(ancestor)) {
            area->ensureWidgetVisible(entry, 0, 12);
        }
    }
    if (entry == additional) {
        additional->setCurrentLine(additional->current());
    }
}

void Plate::announceRowSummary()
{
    QListWidgetItem* item = rows->currentItem();
    if (item == nullptr) {
        return;
    }
    const QJsonObject line = item->data(Qt::UserRole).toJsonObject();
    const QJsonObject changedSide = line.value(QLatin1String("presentationChanged")).toObject();
    QStringList parts;
    const QString position = charttext::positionWord(line);
    if (!position.isEmpty()) {
        parts.append(position);
    }
    // In scope 0 a moving line is told as its own word, 变 and the word it turns into; a line at
    // rest gets its own word alone. The other scopes name one side and say which it is.
    if (narrationScope == 0) {
        QString word = charttext::yinYangWord(line, true);
        if (!changedSide.isEmpty() && line.value(QLatin1String("moving")).toBool()) {
            word += QStringLiteral("变") + charttext::yinYangWord(changedSide, false);
        }
        parts.append(word);
    } else if (narrationScope == 1) {
        parts.append(charttext::yinYangWord(line, true));
        parts.append(QStringLiteral("本卦"));
    } else if (!changedSide.isEmpty()) {
        parts.append(charttext::yinYangWord(changedSide, false));
        parts.append(QStringLiteral("变卦"));
    }
    platform::announce(rows, parts.join(QLatin1Char(' ')), true);
}

bool Plate::filterRowKey(QKeyEvent* key)
{
    switch (key->key()) {
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Right: {
        QListWidgetItem* item = rows->currentItem();
        const bool hasChange = item != nullptr
                && !item->data(Qt::UserRole).toJsonObject().value(QLatin1String("presentationChanged")).toObject().isEmpty();
        // Right leads from 0 to 1 to 2 and stops there, Left leads back, and Home and End jump to
        // 0 and 2. Without a changed side the keys are still used up, so the list does not jump to
        // its first or last row.
        if (hasChange) {
            const int scope = key->key() == Qt::Key_Home ? 0
                    : key->key() == Qt::Key_End          ? 2
                    : key->key() == Qt::Key_Right        ? std::min(narrationScope + 1, 2)
                                                         : std::max(narrationScope - 1, 0);
            setNarrationScope(scope);
        }
        return true;
    }
    case Qt::Key_Space:
        // A held Space speaks once; its repeats are swallowed.
        if (!key->isAutoRepeat()) {
            announceRowSummary();
        }
        return true;
    default:
        return false;
    }
}

bool Plate::filterAdditionalKey(QKeyEvent* key)
{
    const int n = static_cast<int>(additional->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
    const int half = (n + 1) / 2;
    const int j = additional->current();
    int target = 0;
    switch (key->key()) {
    case Qt::Key_Down:
        target = j + 1;
        break;
    case Qt::Key_Up:
        target = j - 1;
        break;
    case Qt::Key_Left:
        target = j >= half ? j - half : j;
        break;
    case Qt::Key_Right:
        target = j < half ? std::min(j + half, n - 1) : j;
        break;
    default:
        return false;
    }
    // Up on the first line is not used here, so the caller moves on to the entry above.
    if (target < 0) {
        return false;
    }
    additional->setCurrentLine(target);
    return true;
}

void Plate::moveToEntry(QWidget* from, bool down)
{
    const QList<QWidget*> all = entries();
    const int start = static_cast<int>(all.indexOf(from));
    for (int i = start + (down ? 1 : -1); i >= 0 && i < all.size(); i += down ? 1 : -1) {
        QWidget* entry = all[i];
        // Asks for an explicit hide, which is how the additional labels are switched off. If no
        // shown entry follows, the focus stays where it is.
        if (entry->isHidden()) {
            continue;
        }
        // The list is entered at its near end: the top row from above, the bottom row from below.
        // The row is set before the focus, so the arrival already finds the right one.
        if (entry == rows && rows->count() > 0) {
            rows->setCurrentRow(down ? 0 : rows->count() - 1);
        }
        if (entry == additional) {
            additional->setCurrentLine(0);
        }
        focusEntry(entry);
        return;
    }
}

bool Plate::filterEntryKey(QWidget* entry, QKeyEvent* key)
{
    const Qt::KeyboardModifiers modifiers = keyModifiers(key);
    // The row keys come first and only without modifiers, so Ctrl+Home and Ctrl+End still reach
    // the branch for the whole plate.
    if (entry == rows && modifiers == Qt::NoModifier && filterRowKey(key)) {
        return true;
    }
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
        const bool back = key->key() == Qt::Key_Backtab || modifiers.testFlag(Qt::ShiftModifier);
        QWidget* neighbour = back ? previousNeighbour.data() : nextNeighbour.data();
        // Without a neighbour the key is not consumed and Qt's own Tab order applies.
        if (neighbour != nullptr) {
            neighbour->setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
            return true;
        }
    }
    if (modifiers == Qt::ControlModifier && (key->key() == Qt::Key_Home || key->key() == Qt::Key_End)) {
        if (key->key() == Qt::Key_Home) {
            focusEntry(timeLabel);
        } else if (!additional->isHidden()) {
            additional->setCurrentLine(std::numeric_limits<int>::max());
            focusEntry(additional);
        } else if (rows->count() > 0) {
            rows->setCurrentRow(rows->count() - 1);
            focusEntry(rows);
        }
        return true;
    }
    if (modifiers != Qt::NoModifier) {
        return false;
    }
    if (entry == additional && filterAdditionalKey(key)) {
        return true;
    }
    if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
        const bool down = key->key() == Qt::Key_Down;
        // The list moves within its rows by itself. Up on row 0 and Down on the last row leave it,
        // and an empty list is passed through, as its current row is -1.
        if (entry == rows && ((!down && rows->currentRow() > 0) || (down && rows->currentRow() < rows->count() - 1))) {
            return false;
        }
        moveToEntry(entry, down);
        return true;
    }
    return false;
}

bool Plate::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // The scale depends on the window's state and on the size of the viewport around the plate, so
    // both are watched besides the entries.
    if ((type == QEvent::WindowStateChange && watched == window())
            || (type == QEvent::Resize && watched == parentWidget())) {
        updateScale();
        update();
    }
    if (!isEntry(watched)) {
        return QWidget::eventFilter(watched, event);
    }
    auto* entry = static_cast<QWidget*>(watched);
    if (type == QEvent::KeyPress || type == QEvent::FocusOut) {
        entry->setProperty("syqReadingEntryPrefix", QString());
    } else if (type == QEvent::FocusIn) {
        // "卦盘区 " is set only when the focus comes from outside the plate; the first key or the
        // loss of focus clears it.
        entry->setProperty("syqReadingEntryPrefix", focusFromInside ? QString() : QStringLiteral("卦盘区 "));
    }
    // Takes the 本卦 or 变卦 prefix off the current row, so that a later return reads it without.
    if (type == QEvent::FocusOut && entry == rows) {
        refreshRowNarration();
    }
    if (type == QEvent::KeyPress || type == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = keyModifiers(key);
        const bool copyModifiers = modifiers == Qt::ControlModifier || modifiers == Qt::ShiftModifier
                || modifiers == (Qt::ControlModifier | Qt::ShiftModifier);
        if (key->key() == Qt::Key_C && copyModifiers) {
            // Accepting the shortcut override makes Qt deliver the combination as a key press here
            // instead of firing a shortcut of the window. The copy itself waits for that press and
            // ignores repeats.
            key->accept();
            if (type == QEvent::KeyPress && !key->isAutoRepeat()) {
                if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
                    copyImage();
                } else {
                    // Ctrl+C passes true and Shift+C false; both together copy the image above.
                    copyChartText(modifiers == Qt::ControlModifier);
                }
            }
            return true;
        }
    }
    if (type == QEvent::FocusIn) {
        enteredEntry(entry);
        // The event is not consumed, since the widget must still handle its own FocusIn.
        return false;
    }
    if (type == QEvent::KeyPress && filterEntryKey(entry, static_cast<QKeyEvent*>(event))) {
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void Plate::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Window and parent may differ from one showing to the next, so the filter is installed here
    // and not in the constructor. Installing it again on the same object does not double it.
    window()->installEventFilter(this);
    if (parentWidget() != nullptr) {
        parentWidget()->installEventFilter(this);
    }
    updateScale();
    setTabNeighbours(previousNeighbour.data(), nextNeighbour.data());
}

void Plate::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The header's colours sit inside its markup and have to be written again for the new palette.
    if (event->type() == QEvent::PaletteChange) {
        updateHeader();
    } else if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
        updateScale();
    }
}

void Plate::contextMenuEvent(QContextMenuEvent* event)
{
    // Serves the free space between the entries, which open their menus through their own signal.
    QMenu menu(this);
    addCopyActions(&menu);
    menu.exec(event->globalPos());
}
