/*
 * Draws one chart line per list item in fixed columns, with the changed line's columns added on
 * the right when there is one. sizeHint and paint take the same scale and metrics, so the reserved
 * size and the drawing agree. paint first lets the style draw the item background, then moves and
 * scales the painter so that column positions stay in unscaled units, and adds the focus mark
 * after restoring the painter.
 */
#include "chartview/PlateRows.h"

#include "chartview/AccessiblePlateRows.h"
#include "chartview/DesktopStyle.h"
#include "chartview/PlateScale.h"
#include "chartview/ThemePalettes.h"
#include "charttext/ChartTerms.h"
#include "charttext/SharedPreference.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// A text cell of a row; the painter already carries the plate scale.
void drawPlateText(QPainter& painter, const QWidget* widget, QRectF cell, const QString& text, int pixelSize,
        int weight, const QColor& colour, Qt::Alignment alignment, double spacing)
{
    QFont font = plateFont(widget, pixelSize, weight, 1.0);
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    painter.setFont(font);
    painter.setPen(colour);
    // Replaces the height the caller passed: a cell at the top is 18 high, and one further down,
    // such as the hidden spirit at y 18, is 13.
    cell.setHeight(cell.y() == 0 ? 18 : 13);
    painter.drawText(cell, static_cast<int>(alignment | Qt::AlignVCenter), text);
}

void drawLineBar(QPainter& painter, double x, bool yang, double markWidth, const QColor& colour)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const double left = x - 1;
    if (yang) {
        painter.drawRoundedRect(QRectF(left, 5, markWidth, 8), 4, 4);
        return;
    }
    // A broken line is two bars around a gap of 14 and keeps the full width: a markWidth of 58
    // gives 22 + 14 + 22.
    const double w = (markWidth - 14) / 2;
    painter.drawRoundedRect(QRectF(left, 5, w, 8), 4, 4);
    painter.drawRoundedRect(QRectF(left + w + 14, 5, w, 8), 4, 4);
}

bool isYang(const QJsonObject& line)
{
    return line.value(QLatin1String("yinYang")).toString() == QLatin1String("yang");
}

} // namespace

PlateRows::PlateRows(QWidget* parent)
    : FocusRowList(parent)
{
    AccessiblePlateRows::installFactory();
}

QSize PlateDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const double s = currentPlateScale(option.widget);
    const PlateMetrics m = plateMetrics();
    // The 16 is two margins of 8, the least left offset paint uses, and stays unscaled. With
    // abbreviated labels and showNaJia off, totalWidth is 338, so at scale 1 a row asks for 354 by
    // 33.
    return {static_cast<int>(std::ceil(s * m.totalWidth + 16)), static_cast<int>(std::ceil(s * 33))};
}

void PlateDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    // Only the copy loses these states; option keeps them for the focus test at the end.
    background.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver | QStyle::State_Selected);
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const QJsonObject line = index.data(Qt::UserRole).toJsonObject();
    const QJsonObject changed = index.data(Qt::UserRole + 1).toJsonObject();
    const QColor text = option.palette.color(QPalette::Text);
    const bool dark = isDarkPalette(option.palette);
    const QColor mark(dark ? "#c3b195" : "#6b3f20");

    const double s = currentPlateScale(widget);
    const PlateMetrics m = plateMetrics();
    // Without a changed line the row ends after the shiYing cell and is centred on that narrower
    // width. HexagramLabel computes its width and offset by the same rule; changing one alone
    // would shift the names off the columns.
    const double content = changed.isEmpty() ? m.shiYingX + 18 : m.totalWidth;
    // Translating before scaling keeps this offset in widget pixels.
    painter->translate(option.rect.left() + std::max((option.rect.width() - content * s) * 0.5, 8.0), option.rect.top());
    painter->scale(s, s);

    const QString spirit = m.fullLabels ? charttext::chartTermText(line.value(QLatin1String("sixSpirit")).toString())
                                        : charttext::sixSpiritShortText(line);
    drawPlateText(*painter, widget, QRectF(0, 0, m.spiritWidth, 18), spirit, 15, 700, text, Qt::AlignLeft,
            m.fullLabels ? 1 : 0);
    drawPlateText(*painter, widget, QRectF(m.termX, 0, m.termWidth, 18),
            charttext::lineTermText(line, m.fullLabels, m.showNaJia), 15, 600, text, Qt::AlignLeft, m.letterSpacing);

    const QJsonArray hidden = line.value(QLatin1String("hiddenSpirits")).toArray();
    if (!hidden.isEmpty()) {
        const bool missing = line.value(QLatin1String("hiddenIsMissing")).toBool();
        const QColor colour(missing ? (dark ? "#cc5c4d" : "#b0463e") : (dark ? "#91b1d0" : "#315c89"));
        drawPlateText(*painter, widget, QRectF(m.termX, 18, m.termWidth, 13),
                charttext::lineTermText(hidden.first().toObject(), m.fullLabels, false), 12, 500, colour,
                Qt::AlignLeft, 0);
    }

    drawLineBar(*painter, m.primaryMarkX, isYang(line), m.markWidth, mark);

    QFont shiYing = plateFont(widget, 13, 700, 1.0);
    shiYing.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    painter->setFont(shiYing);
    painter->setPen(dark ? option.palette.color(QPalette::PlaceholderText) : text);
    painter->drawText(QRectF(m.shiYingX, 0, 18, 18), Qt::AlignCenter, charttext::shiYingMark(line));

    if (!changed.isEmpty()) {
        const bool moving = line.value(QLatin1String("moving")).toBool();
        // A moving yang line gets a circle centred in its 18-unit cell, any other moving line an
        // X.
        if (moving && isYang(line)) {
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setBrush(Qt::NoBrush);
            painter->setPen(QPen(text, 1.05, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            painter->drawEllipse(QPointF(m.movingX + 9, 9), 4.515, 4.515);
        } else if (moving) {
            drawPlateText(*painter, widget, QRectF(m.movingX, 0, 18, 18), QStringLiteral("X"), 14, 600, text,
                    Qt::AlignHCenter, 0);
        }
        // Set after the moving mark, so it fades just the changed bar and term. A line that is not
        // moving takes the preference as a percentage: 40 gives an opacity of 0.4.
        painter->setOpacity(moving ? 1.0
                                   : charttext::sharedPreference(QStringLiteral("changedLineIntensity")).toDouble()
                                           / 100.0);
        drawLineBar(*painter, m.changedMarkX, isYang(changed), m.markWidth, mark);
        drawPlateText(*painter, widget, QRectF(m.changedTermX, 0, m.termWidth, 18),
                charttext::lineTermText(changed, m.fullLabels, m.showNaJia), 15, 600, text, Qt::AlignLeft,
                m.letterSpacing);
    }
    // Brings back the view's coordinates and full opacity, both needed before the focus mark is
    // drawn in option.rect.
    painter->restore();
    // The row the keyboard is on carries the look's focus mark (the style's
    // own focus and selection colours are left out above).
    if (option.state.testFlag(QStyle::State_HasFocus)) {
        drawFocusMark(painter, option.rect, option.palette);
    }
}
