// Writes the program's own pictures and sounds into a folder at build time:
//   make_resources <folder>
// desktop/app-icon.png and share/app_icon.png (the icon: a hexagram of six
// lines on a rounded square) and the four notification sounds in audio/
// (16-bit mono PCM chimes: sine tones under a soft envelope).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Renders the icon in a fixed 256-unit design space and returns it as a transparent-cornered
// square image with the given side in pixels.
QImage drawIcon(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // All coordinates below are in 256-unit space, so side 128 would halve everything, including
    // the pen width.
    painter.scale(side / 256.0, side / 256.0);
    QPainterPath square;
    square.addRoundedRect(QRectF(8, 8, 240, 240), 44, 44);
    QLinearGradient ground(0, 8, 0, 248);
    ground.setColorAt(0, QColor(0x8f, 0x4e, 0x2a));
    ground.setColorAt(1, QColor(0x6b, 0x3f, 0x20));
    painter.fillPath(square, ground);
    painter.setPen(QPen(QColor(0xd2, 0xa6, 0x5d), 4));
    painter.drawPath(square);
    // Six lines, bottom first: three whole (yang) under three broken (yin).
    const QColor ink(0xf6, 0xf2, 0xe9);
    const bool yang[6] = {true, true, true, false, false, false};
    for (int i = 0; i < 6; ++i) {
        const double y = 196 - i * 28;
        if (yang[i]) {
            painter.fillRect(QRectF(56, y, 144, 16), ink);
        } else {
            // The two halves span 56 to 118 and 138 to 200, so a broken line keeps the outer edges
            // of a whole one with a gap of 20 in the middle.
            painter.fillRect(QRectF(56, y, 62, 16), ink);
            painter.fillRect(QRectF(138, y, 62, 16), ink);
        }
    }
    return image;
}

struct Note {
    double frequency;
    double start;    // seconds
    double length;   // seconds
    double loudness; // 0..1
};

// Mixes the notes into one buffer of doubles, converts that to 16-bit samples, then puts a 44-byte
// WAV header in front. Notes may overlap, since they are added together; silence remains where
// none sounds.
QByteArray wave(const std::vector<Note>& notes, double seconds)
{
    constexpr int rate = 22050;
    const int frames = static_cast<int>(seconds * rate);
    std::vector<double> mix(static_cast<std::size_t>(frames), 0.0);
    for (const Note& note : notes) {
        const int first = static_cast<int>(note.start * rate);
        const int count = static_cast<int>(note.length * rate);
        // A note running past the end of the clip is cut off there, which also keeps the index
        // inside mix. Start times must not be negative.
        for (int i = 0; i < count && first + i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            // The 10 ms linear rise starts each note at zero, avoiding a click.
            const double attack = std::min(1.0, t / 0.01);
            // Decay is relative to the note's own length, so any note has fallen to exp(-4), about
            // 2 percent, when it stops.
            const double decay = std::exp(-4.0 * t / note.length);
            const double tone = std::sin(2 * M_PI * note.frequency * t) + 0.3 * std::sin(4 * M_PI * note.frequency * t);
            // The fundamental plus 0.3 of its octave can never exceed 1.3, so dividing by that
            // keeps a single note within its loudness.
            mix[static_cast<std::size_t>(first + i)] += note.loudness * attack * decay * tone / 1.3;
        }
    }
    QByteArray data;
    for (double sample : mix) {
        // Overlapping notes can add up beyond 1, for example 0.6 + 0.6, so the sum is clamped
        // before scaling. The 26000 peak stays below the int16_t limit of 32767.
        const auto value = static_cast<int16_t>(std::lround(std::clamp(sample, -1.0, 1.0) * 26000));
        // WAV samples are little-endian: low byte first.
        data.append(static_cast<char>(value & 0xff));
        data.append(static_cast<char>((value >> 8) & 0xff));
    }
    auto u32 = [](QByteArray& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out.append(static_cast<char>((v >> (8 * i)) & 0xff));
        }
    };
    auto u16 = [](QByteArray& out, uint16_t v) {
        out.append(static_cast<char>(v & 0xff));
        out.append(static_cast<char>(v >> 8));
    };
    QByteArray file("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data header make 36. A 0.65 s clip has 14332 frames, so 28664 data bytes and 28700 here.
    u32(file, static_cast<uint32_t>(36 + data.size()));
    file.append("WAVEfmt ");
    u32(file, 16);
    // Format 1 is uncompressed PCM; the next 1 is the channel count.
    u16(file, 1);
    u16(file, 1);
    u32(file, rate);
    // Bytes per second, then bytes per frame and bits per sample; all three must change together
    // with the sample format or channel count.
    u32(file, rate * 2);
    u16(file, 2);
    u16(file, 16);
    file.append("data");
    u32(file, static_cast<uint32_t>(data.size()));
    file.append(data);
    return file;
}

// Replaces the file at path and returns false if it cannot be opened or takes fewer bytes than
// given.
bool write(const QString& path, const QByteArray& bytes)
{
    // Drops the last path component and creates the rest, which is how the audio folder comes to
    // exist. Paths must use forward slashes.
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_resources <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // Painting needs no display.
    int fakeArgc = 3;
    // Writable arrays rather than literals, because Qt takes a non-const argv and may remove the
    // options it recognises. It also keeps a reference to the count, so these locals must outlive
    // application.
    char platform[] = "-platform";
    char offscreen[] = "offscreen";
    char* fakeArgv[] = {argv[0], platform, offscreen, nullptr};
    QGuiApplication application(fakeArgc, fakeArgv);

    QDir().mkpath(folder + "/desktop");
    QDir().mkpath(folder + "/share");
    // The && chain stops at the first failure; files written before it stay on disk.
    bool ok = drawIcon(256).save(folder + "/desktop/app-icon.png") && drawIcon(256).save(folder + "/share/app_icon.png");
    ok = ok && write(folder + "/audio/sync_complete.wav", wave({{659.3, 0, 0.35, 0.6}, {987.8, 0.12, 0.5, 0.6}}, 0.65));
    ok = ok && write(folder + "/audio/sync_attention.wav",
                     wave({{880, 0, 0.25, 0.6}, {698.5, 0.18, 0.25, 0.6}, {880, 0.36, 0.35, 0.6}}, 0.75));
    ok = ok && write(folder + "/audio/sync_failed.wav", wave({{523.3, 0, 0.35, 0.6}, {392, 0.2, 0.6, 0.6}}, 0.85));
    ok = ok && write(folder + "/audio/announcement.wav", wave({{740, 0, 0.9, 0.45}}, 0.9));
    // Exit code 1 means a write failed, 2 a wrong call, so a build step can tell them apart.
    if (!ok) {
        std::fprintf(stderr, "make_resources: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
