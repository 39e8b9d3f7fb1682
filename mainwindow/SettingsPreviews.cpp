/*
 * Draws the intensity comparison and hides purely visual widgets from screen readers and the
 * keyboard. markVisualPreview sets a property on a widget, takes the focus from it and its
 * children, and drops their existing accessible interfaces. Qt then asks visualPreviewFactory for
 * new ones, which report no role, no text and an invisible state.
 */
#include "mainwindow/SettingsPreviews.h"

#include <QPainter>
#include <QSlider>

#include <algorithm>

namespace {

bool insidePreview(const QWidget* widget)
{
    for (; widget != nullptr; widget = widget->parentWidget()) {
        if (widget->property("visualPreview").toBool()) {
            return true;
        }
    }
    return false;
}

// Looks at the ancestors too, so children added after the marking are covered. Returning null
// leaves other widgets to Qt's remaining factories.
QAccessibleInterface* visualPreviewFactory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget != nullptr && insidePreview(widget)) {
        return new VisualPreviewAccessibility(widget);
    }
    return nullptr;
}

// Qt keeps one interface per object, so one made before the marking would stay in use. The cast
// spares an interface that is already the silent kind.
void forgetInterface(QWidget* widget)
{
    QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(widget);
    if (existing != nullptr && dynamic_cast<VisualPreviewAccessibility*>(existing) == nullptr) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    }
}

} // namespace

IntensityPreview::IntensityPreview(QSlider* slider, QWidget* parent)
    : QWidget(parent)
    , slider(slider)
{
}

IntensityPreview::~IntensityPreview() = default;

QSize IntensityPreview::sizeHint() const
{
    return {240, fontMetrics().height() * 3};
}

void IntensityPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int h = fontMetrics().height();
    const double scale = std::clamp(h / 18.0, 1.0, 1.5);
    // At a scale of 1.5 the bar would be 132 wide, but in a widget 240 wide it is held to 120 - 16
    // = 104.
    const double barWidth = std::min(88 * scale, width() / 2.0 - 16);
    const double barHeight = 8 * scale;
    const double barTop = h + 10;
    const QColor window = palette().color(QPalette::Window);
    const QColor bar(window.lightness() < 128 ? QStringLiteral("#c3b195") : QStringLiteral("#6b3f20"));
    const double half = width() / 2.0;
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRectF(0, 0, half, h), Qt::AlignCenter, QStringLiteral("原始强度（100%）"));
    painter.drawText(QRectF(half, 0, half, h), Qt::AlignCenter, QStringLiteral("当前强度"));
    painter.setPen(Qt::NoPen);
    painter.fillRect(QRectF((half - barWidth) / 2, barTop, barWidth, barHeight), bar);
    // Set after the left bar, which has to stay at full strength; a slider at 40 paints the right
    // one at 0.4.
    painter.setOpacity(slider->value() / 100.0);
    painter.fillRect(QRectF(half + (half - barWidth) / 2, barTop, barWidth, barHeight), bar);
}

VisualPreviewAccessibility::VisualPreviewAccessibility(QWidget* widget)
    : QAccessibleWidget(widget, QAccessible::NoRole)
{
}

VisualPreviewAccessibility::~VisualPreviewAccessibility() = default;

QString VisualPreviewAccessibility::text(QAccessible::Text) const
{
    return {};
}

QAccessible::State VisualPreviewAccessibility::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.focusable = false;
    state.focused = false;
    state.invisible = true;
    return state;
}

void markVisualPreview(QObject* object)
{
    static const bool installed = [] {
        QAccessible::installFactory(visualPreviewFactory);
        return true;
    }();
    (void)installed;
    object->setProperty("visualPreview", true);
    auto* root = qobject_cast<QWidget*>(object);
    if (root == nullptr) {
        return;
    }
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : std::as_const(widgets)) {
        // The proxy goes first, because Qt passes a focus policy on to a widget's focus proxy.
        widget->setFocusProxy(nullptr);
        widget->setFocusPolicy(Qt::NoFocus);
        forgetInterface(widget);
    }
}
