// Draws the application icon at build time: draw_app_icon <output.png>
// A hexagram of six lines (three whole under three broken) on a rounded
// brown square, 256 × 256.

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cstdio>

namespace {

QImage drawIcon(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // All coordinates below are on a grid of 256 by 256; the scale fits them to `side`, so a side
    // of 512 would double each length.
    painter.scale(side / 256.0, side / 256.0);
    QPainterPath square;
    square.addRoundedRect(QRectF(8, 8, 240, 240), 44, 44);
    QLinearGradient ground(0, 8, 0, 248);
    ground.setColorAt(0, QColor(0x8f, 0x4e, 0x2a));
    ground.setColorAt(1, QColor(0x6b, 0x3f, 0x20));
    painter.fillPath(square, ground);
    painter.setPen(QPen(QColor(0xd2, 0xa6, 0x5d), 4));
    painter.drawPath(square);
    const QColor ink(0xf6, 0xf2, 0xe9);
    const bool yang[6] = {true, true, true, false, false, false};
    for (int i = 0; i < 6; ++i) {
        const double y = 196 - i * 28;
        if (yang[i]) {
            painter.fillRect(QRectF(56, y, 144, 16), ink);
        } else {
            // Two bars of 62 with a gap of 20 between them (118 to 138) span the same 56 to 200 as
            // a whole line.
            painter.fillRect(QRectF(56, y, 62, 16), ink);
            painter.fillRect(QRectF(138, y, 62, 16), ink);
        }
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_app_icon <output.png>\n");
        return 2;
    }
    // The offscreen platform paints without a display. QGuiApplication keeps referring to argc and
    // argv, so both must outlive it.
    int fakeArgc = 3;
    char platform[] = "-platform";
    char offscreen[] = "offscreen";
    char* fakeArgv[] = {argv[0], platform, offscreen, nullptr};
    QGuiApplication application(fakeArgc, fakeArgv);
    if (!drawIcon(256).save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "draw_app_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
