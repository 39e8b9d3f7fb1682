#include "chartview/ReadingLabel.h"

#include "chartview/AccessibleReading.h"
#include "chartview/PlateScale.h"
#include "platform/Announcement.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollArea>

#include <algorithm>
#include <cmath>

namespace {

int rounded(double value)
{
    return static_cast<int>(std::lround(value));
}

void drawCentredText(QPainter& painter, double centre, int baseline, const QString& text)
{
    const int advance = painter.fontMetrics().horizontalAdvance(text);
    painter.drawText(QPointF(centre - advance / 2.0, baseline), text);
}

} // namespace

ReadingLabel::ReadingLabel(QWidget* parent)
    : QLabel(parent)
{
    AccessibleReading::installFactory();
}

void ReadingLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
    }
    QLabel::mousePressEvent(event);
}

void ReadingLabel::focusInEvent(QFocusEvent* event)
{
    QLabel::focusInEvent(event);
    // Qt reports a label that takes the keyboard by setFocus itself (Tab, a
    // click, a shortcut): a report of our own beside it was heard twice. The
    // focus back from a closed popup comes without one. Plate entries (which
    // carry a prefix) are read by the plate's own navigation; they are
    // announced again only when their window comes back or a popup closes.
    const bool plateEntry = property("syqReadingEntryPrefix").isValid();
    const bool fromPopup = event->reason() == Qt::PopupFocusReason;
    const bool comesBack = event->reason() == Qt::ActiveWindowFocusReason || fromPopup;
    if (plateEntry ? comesBack : fromPopup) {
        platform::postAccessibleEvent(this, QAccessible::Focus);
    }
}

void HexagramLabel::paintEvent(QPaintEvent*)
{
    const double s = currentPlateScale(this);
    const PlateMetrics m = plateMetrics();
    const QString primary = property("primary").toString();
    const QString changed = property("changed").toString();
    const bool changedEmpty = changed.isEmpty();

    const double width = changedEmpty ? m.shiYingX + 18 : m.totalWidth;
    QPainter painter(this);
    painter.translate(std::max((this->width() - width * s) * 0.5, 8.0), 0);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));

    const double primaryCentre = changedEmpty ? width / 2 : (m.termWidth + m.termX + m.primaryMarkX - 1) / 2;
    const double changedCentre = (m.markWidth + m.changedMarkX - 1 + m.changedTermX) / 2;
    const QFontMetrics metrics(font());
    const int baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    drawCentredText(painter, primaryCentre * s, baseline, primary);
    drawCentredText(painter, changedCentre * s, baseline, changed);
}

QStringList AdditionalLabel::entries() const
{
    return text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int AdditionalLabel::layoutLines(QPainter* painter, int width) const
{
    const QStringList lines = entries();
    const int half = (static_cast<int>(lines.size()) + 1) / 2;
    const double s = currentPlateScale(this);
    // Inside a band round the edge where the focus mark goes, clear of the
    // text (the label paints itself: its margins alone are not kept).
    const QMargins margins = contentsMargins();
    const QMargins room(std::max(margins.left(), 6), std::max(margins.top(), 3), std::max(margins.right(), 6),
                        std::max(margins.bottom(), 3));
    const int inner = std::max(width - room.left() - room.right(), 1);
    const int content = std::min(inner, rounded(600 * s));
    const int gap = rounded(16 * s);
    const int rowGap = rounded(6 * s);
    const int colWidth = std::max((content - gap) / 2, 1);
    const int left = room.left() + (inner - content) / 2;
    const int columnX[2] = {left, left + colWidth + gap};
    int cursor[2] = {room.top(), room.top()};
    const QFontMetrics metrics(font());
    lineRects.clear();

    for (int i = 0; i < lines.size(); ++i) {
        const int column = i < half ? 0 : 1;
        const int x0 = columnX[column];
        const int start = cursor[column];
        int y = start;
        const QString& line = lines[i];
        const int colon = line.indexOf(QStringLiteral("："));
        const QString heading = colon < 0 ? QString() : line.left(colon + 1);
        const QStringList items = line.mid(heading.size()).split(QStringLiteral("、"));
        const int indent = x0 + metrics.horizontalAdvance(heading);
        if (painter != nullptr) {
            painter->drawText(x0, y + metrics.ascent(), heading);
        }
        int x = indent;
        for (int j = 0; j < items.size(); ++j) {
            const QString piece = j + 1 < items.size() ? items[j] + QStringLiteral("、") : items[j];
            const int advance = metrics.horizontalAdvance(piece);
            if (x > indent && x + advance > x0 + colWidth) {
                x = indent;
                y += metrics.height();
            }
            if (painter != nullptr) {
                painter->drawText(x, y + metrics.ascent(), piece);
            }
            x += advance;
        }
        lineRects.append(QRect(x0, start, colWidth, metrics.height() + y - start));
        cursor[column] = y + metrics.height() + rowGap;
    }
    const int height = std::max(cursor[0], cursor[1]) - rowGap;
    return height <= room.top() ? 0 : height + room.bottom();
}

void AdditionalLabel::setCurrentLine(int index)
{
    const QStringList lines = entries();
    if (lines.isEmpty()) {
        return;
    }
    currentLine = std::clamp(index, 0, static_cast<int>(lines.size()) - 1);
    const bool changed = accessibleName() != lines[currentLine];
    setAccessibleName(lines[currentLine]);
    layoutLines(nullptr, width());

    const QRect line = currentLine < lineRects.size() ? lineRects[currentLine] : QRect();
    for (QWidget* ancestor = parentWidget(); ancestor != nullptr; ancestor = ancestor->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(ancestor);
        if (area == nullptr || area->widget() == nullptr || !area->widget()->isAncestorOf(this)) {
            continue;
        }
        const QPoint centre = mapTo(area->widget(), line.center());
        area->ensureVisible(centre.x(), centre.y(), 0, line.height() / 2 + 12);
    }
    if (hasFocus() && changed) {
        platform::postAccessibleEvent(this, QAccessible::Focus);
    }
}

QSize AdditionalLabel::sizeHint() const
{
    return {400, layoutLines(nullptr, 400)};
}

QSize AdditionalLabel::minimumSizeHint() const
{
    return {0, 0};
}

int AdditionalLabel::heightForWidth(int width) const
{
    return layoutLines(nullptr, width);
}

void AdditionalLabel::paintEvent(QPaintEvent*)
{
    // A line is shown whole or not at all: the edge of the area that scrolls the plate would
    // otherwise cut through its characters. The scroll bar tells that more lines follow.
    // A label grabbed while hidden has no visible region and is drawn whole.
    QPainter painter(this);
    if (isVisible()) {
        layoutLines(nullptr, width());
        const QRect shown = visibleRegion().boundingRect();
        QRegion whole;
        for (const QRect& line : std::as_const(lineRects)) {
            if (line.top() >= shown.top() && line.bottom() <= shown.bottom()) {
                whole += QRect(0, line.top(), width(), line.height());
            }
        }
        painter.setClipRegion(whole);
    }
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    layoutLines(&painter, width());
}
