#include "chartview/GlyphIcon.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace {

class GlyphIconEngine : public QIconEngine {
public:
    explicit GlyphIconEngine(const QIcon& shape)
        : shape(shape)
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, ratio));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // The base icon's disabled and selected renderings only change its
        // colours; the shape is the normal one.
        QPixmap glyph = shape.pixmap(size, scale, QIcon::Normal, state);
        if (glyph.isNull()) {
            return glyph;
        }
        const QPalette::ColorGroup group = mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active;
        QPainter painter(&glyph);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(glyph.rect(), QGuiApplication::palette().color(group, QPalette::ButtonText));
        return glyph;
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return shape.actualSize(size, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return shape.availableSizes(mode, state);
    }

    QString key() const override { return QStringLiteral("GlyphIconEngine"); }

    QIconEngine* clone() const override { return new GlyphIconEngine(shape); }

private:
    QIcon shape;
};

} // namespace

QIcon glyphIcon(const QIcon& shape)
{
    return shape.isNull() ? shape : QIcon(new GlyphIconEngine(shape));
}
