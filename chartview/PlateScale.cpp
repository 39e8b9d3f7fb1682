/*
 * Supplies the geometry, scale and fonts that the row delegate and the hexagram names share, so
 * the names line up with the columns of the rows. Metrics are recomputed from the preferences on
 * each plateMetrics call and stay unscaled; callers multiply by currentPlateScale or scale their
 * painter.
 */
#include "chartview/PlateScale.h"

#include "chartview/PlateFonts.h"
#include "charttext/SharedPreference.h"

#include <QApplication>
#include <QJsonObject>
#include <QVariant>
#include <QWidget>

namespace {

bool preference(const char* key)
{
    return charttext::sharedPreference(QString::fromLatin1(key)).toBool();
}

// The plate font registered for exactly that weight, else the application font's family.
QString plateFamily(int weight)
{
    return plateFontFamilies().value(weight, QApplication::font().family());
}

} // namespace

PlateMetrics plateMetricsFor(bool fullLabels, bool showNaJia)
{
    PlateMetrics m;
    m.fullLabels = fullLabels;
    m.showNaJia = showNaJia;
    m.letterSpacing = fullLabels ? 3 : 2;
    m.markWidth = fullLabels ? 49 : 58;
    m.markGap = fullLabels ? 16 : 12;
    m.spiritWidth = fullLabels ? 34 : 18;
    // Three slots of 15 pixels plus spacing, one more each for full labels and showNaJia, and 4 to
    // spare: both on gives 5 × 18 + 4 = 94, both off 3 × 17 + 4 = 55.
    m.termWidth = (3 + (fullLabels ? 1 : 0) + (showNaJia ? 1 : 0)) * (m.letterSpacing + 15) + 4;
    // From here each position builds on earlier ones, so the assignments must keep this order.
    m.termX = m.spiritWidth + (fullLabels ? 20 : 16);
    m.primaryMarkX = m.termWidth + m.termX + m.markGap;
    m.shiYingX = m.primaryMarkX + m.markWidth + 4;
    m.movingX = m.shiYingX + 18 + 10;
    m.changedMarkX = m.movingX + 18 + 4;
    m.changedTermX = m.changedMarkX + m.markWidth + m.markGap;
    m.totalWidth = m.changedTermX + m.termWidth;
    return m;
}

PlateMetrics plateMetrics()
{
    return plateMetricsFor(!preference("tabletAbbreviateLabels"), preference("showNaJia"));
}

double windowPlateScale(const QWidget* widget)
{
    const double k = QApplication::font().pointSizeF() / 11.0;
    bool large = false;
    if (widget != nullptr) {
        const QWidget* window = widget->window();
        large = window->isMaximized() || window->isFullScreen();
    }
    return k * (large ? 1.3 : 1.1);
}

double currentPlateScale(const QWidget* widget)
{
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        const QVariant fit = w->property("plateFitScale");
        if (fit.isValid()) {
            return fit.toDouble();
        }
    }
    return windowPlateScale(widget);
}

QFont plateFont(const QWidget* widget, int pixelSize, int weight, double scale)
{
    QFont font(plateFamily(weight));
    const double dpi = widget != nullptr ? widget->logicalDpiY() : 96.0;
    // Converts pixels to points so that the text keeps its pixel size at any DPI: 15 at scale 1.1
    // and 96 DPI is 12.375 points, which is 16.5 pixels.
    font.setPointSizeF(pixelSize * scale * 72.0 / dpi);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}
