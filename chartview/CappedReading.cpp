#include "chartview/CappedReading.h"

#include "chartview/DesktopStyle.h"
#include "chartview/ReadingLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {

// The label scrolled inside the box. Its text keeps out of a band at the top
// and bottom of the part in view as deep as the label's margins, where the
// focus mark goes and where the lines before and after the ones in view would
// show a sliver. The application's focus mark goes round the whole label,
// whose top or bottom may be out of view; this one also goes round the part
// in view, so that the box is marked on all four sides.
class ScrolledLabel : public ReadingLabel {
public:
    using ReadingLabel::ReadingLabel;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        const QRect shown = parentWidget() == nullptr
            ? rect()
            : rect() & QRect(mapFromParent(QPoint(0, 0)), parentWidget()->size());
        if (shown == rect()) {
            ReadingLabel::paintEvent(event);
            return;
        }
        // As the label paints a plain text, within the bands.
        const QMargins margins = contentsMargins();
        QPainter painter(this);
        painter.setClipRect(shown.adjusted(0, margins.top(), 0, -margins.bottom()));
        style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()) | Qt::TextWordWrap, palette(),
                isEnabled(), text(), foregroundRole());
        painter.setClipping(false);
        if (hasFocus()) {
            drawFocusMark(&painter, shown, palette());
        }
    }
};

} // namespace

CappedReading::CappedReading(int lines, QWidget* parent)
    : QScrollArea(parent)
    , lines(std::max(lines, 1))
    , reading(new ScrolledLabel)
{
    reading->setTextFormat(Qt::PlainText);
    reading->setWordWrap(true);
    reading->setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    setWidget(reading);
    // As the label alone would stand: on the background of what holds it.
    reading->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    reading->installEventFilter(this);
    viewport()->installEventFilter(this);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, reading, qOverload<>(&QWidget::update));
}

void CappedReading::setText(const QString& text)
{
    reading->setText(text);
    verticalScrollBar()->setValue(0);
    updateGeometry();
}

int CappedReading::linesHeight(int count) const
{
    const QFontMetrics metrics(reading->font());
    const QString sample = QStringLiteral("字\n").repeated(count - 1) + QStringLiteral("字");
    return metrics.boundingRect(QRect(0, 0, 1000, 100000), Qt::AlignLeft | Qt::TextWordWrap, sample).height();
}

int CappedReading::cappedHeight(int full) const
{
    const QMargins margins = reading->contentsMargins();
    const int cap = linesHeight(lines) + margins.top() + margins.bottom() + 2 * reading->margin() + 2 * frameWidth();
    return std::min(full, cap);
}

bool CappedReading::hasHeightForWidth() const
{
    return true;
}

int CappedReading::heightForWidth(int width) const
{
    const int inner = std::max(width - 2 * frameWidth(), 1);
    return cappedHeight(reading->heightForWidth(inner) + 2 * frameWidth());
}

QSize CappedReading::sizeHint() const
{
    const QSize label = reading->sizeHint();
    return {label.width() + 2 * frameWidth(), cappedHeight(label.height() + 2 * frameWidth())};
}

QSize CappedReading::minimumSizeHint() const
{
    const QSize label = reading->minimumSizeHint();
    return {label.width() + 2 * frameWidth(), cappedHeight(label.height() + 2 * frameWidth())};
}

bool CappedReading::scrollByKey(int key)
{
    QScrollBar* bar = verticalScrollBar();
    if (bar->minimum() == bar->maximum()) {
        return false;
    }
    // By whole lines, so that the box keeps showing whole lines.
    const int line = linesHeight(2) - linesHeight(1);
    bar->setSingleStep(line);
    bar->setPageStep(lines * line);
    switch (key) {
    case Qt::Key_Up:
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        return true;
    case Qt::Key_Down:
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        return true;
    case Qt::Key_PageUp:
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        return true;
    case Qt::Key_PageDown:
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        return true;
    case Qt::Key_Home:
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        return true;
    case Qt::Key_End:
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        return true;
    default:
        return false;
    }
}

bool CappedReading::focusNextPrevChild(bool next)
{
    // Tab leaving the label keeps the lines in view where the reader left them (a scroll area
    // would bring its focused widget into view, scrolling a label taller than the box).
    return QWidget::focusNextPrevChild(next);
}

bool CappedReading::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == reading && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && scrollByKey(key->key())) {
            return true;
        }
    }
    // The label asks for a new size (a new text, font or style): the box's height follows it.
    if (watched == viewport() && event->type() == QEvent::LayoutRequest) {
        updateGeometry();
    }
    return QScrollArea::eventFilter(watched, event);
}
