/*
 * Renders a case with six lines as one tall picture for sharing or saving as an image. The height
 * depends on how the texts wrap, so renderCaseImage first records all drawing into a QPicture,
 * then sizes the image from the result, paints the background and replays the recording on top.
 * CaseDrawing does the recording from top to bottom, and its steps pass the current position on in
 * y. Its draw method must work out the column geometry before the names and rows are drawn, as
 * both rely on it. Fonts, rows and columns derive from a design 375 units wide, scaled by 2.88.
 */
#include "chartview/CaseImage.h"

#include "chartview/AppIcon.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPicture>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {

// Picture pixels per design unit: 1080 = 375 × 2.88.
constexpr double unit = 2.88;
// These sizes are in picture pixels. The card leaves 16 units (46.08) on each side, since 1080 - 2
// × 46.08 = 987.84, and its text is inset by another 24 pixels. A row is 33 units high, of which
// the main cell takes 18.
constexpr double pageWidth = 1080;
constexpr double cardX = 46.08;
constexpr double cardWidth = 987.84;
constexpr double cardTextX = 70.08;
constexpr double cardTextWidth = 939.84;
constexpr double rowHeight = 95.04;
constexpr double cellHeight = 51.84;

// coloursFor fills this by position, so the order of the fields must match both of its lists.
struct Colours {
    QColor main;
    QColor secondary;
    QColor card;
    QColor bars;
    QColor hidden;
    QColor secondaryTitle;
    QColor cardBody;
};

Colours coloursFor(bool dark)
{
    if (dark) {
        return {QColor("#c7bfae"), QColor("#a99f90"), QColor("#2a2621"), QColor("#c3b195"), QColor("#cc5c4d"),
                QColor("#9d9383"), QColor("#b9b1a1")};
    }
    const QColor main("#28231f");
    const QColor secondary("#625a53");
    return {main, secondary, QColor("#fff4de"), QColor("#6b3f20"), QColor("#b0463e"), secondary, main};
}

// The size is in pixels, not points, so that text keeps its proportion to the fixed coordinates of
// the picture.
QFont applicationFont(int pixelSize, int weight)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

double lineHeight(const QFont& font)
{
    return QFontMetricsF(font).height();
}

double advanceOf(const QString& text, const QFont& font)
{
    return QFontMetricsF(font).horizontalAdvance(text);
}

// Narrows the text to the rectangle's width; never wraps, never cuts, never scales vertically.
void drawSqueezedText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
        const QColor& colour, Qt::Alignment alignment)
{
    // A text 500 wide in a rectangle of 250 gets the scale 0.5. The rectangle is then widened to
    // 500 before scaling, so the alignment still refers to the edges the caller gave.
    const double scale = std::min(1.0, rect.width() / std::max(advanceOf(text, font), 1.0));
    painter.save();
    painter.translate(rect.topLeft());
    painter.scale(scale, 1);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QRectF(0, 0, rect.width() / scale, rect.height()), static_cast<int>(alignment), text);
    painter.restore();
}

// The layout draws from the painter's origin, so callers translate to the text's top left corner
// first. The colour applies where the document sets none itself.
void drawDocument(QPainter& painter, QTextDocument& document, const QColor& colour)
{
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, colour);
    document.documentLayout()->draw(&painter, context);
}

// The drawing of one picture, top to bottom; y is the current vertical position.
class CaseDrawing {
public:
    // The painter and the content are held by reference and must outlive the drawing.
    CaseDrawing(QPainter& painter, const CaseImageContent& content, bool dark)
        : painter(painter)
        , content(content)
        , dark(dark)
        , colours(coloursFor(dark))
    {
    }

    double draw(const QImage& icon);

private:
    void drawCaseCard(const QString& title, const QString& body, bool secondary);
    void drawCentredRichLine(const QString& markup, const QFont& font, const QColor& colour);
    // Returns the bottom of the list and leaves y alone, because two lists can stand side by side.
    double drawLabelledList(const QString& line, double x);
    void drawBar(double x, double top, double width, bool yang);
    void drawNames(double primaryX, double changedX);
    void drawRows();
    void drawAdditional();
    void drawFooter(const QImage& icon);

    QPainter& painter;
    const CaseImageContent& content;
    bool dark;
    Colours colours;
    // Starts at the top margin; renderCaseImage leaves the same 64 below the footer.
    double y = 64;
    bool hasChanged = false;
    // Column geometry in design units.
    double w = 0;
    // The width of a bar in both figures, while w is the width of a line's text. draw sets these
    // two and the positions after them; until then they are zero.
    double c = 0;
    double x0 = 0;
    double lineTextX = 0;
    double barX = 0;
    double markX = 0;
    double movingX = 0;
    double changedBarX = 0;
    double changedTextX = 0;
};

// The body is laid out first, since its height decides the size of the background, which must be
// painted before the text. With y at 64, a question title 60 high puts the body at 64 + 8 + 60 + 2
// = 134, and a body 54 high ends the card at 134 + 54 + 18 = 206.
void CaseDrawing::drawCaseCard(const QString& title, const QString& body, bool secondary)
{
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(applicationFont(46, 400));
    // Set as plain text, so angle brackets typed into a question or judgment appear as they are.
    document.setPlainText(body);
    document.setTextWidth(cardTextWidth);
    const QFont titleFont = secondary ? caseImageFont(16, 400) : caseImageFont(14, 500);
    const double titleHeight = lineHeight(titleFont);
    const double top = secondary ? 8 : 18;
    const double gap = secondary ? 2 : 7;
    const double bodyTop = y + top + titleHeight + gap;
    const double bottom = bodyTop + document.size().height() + 18;

    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.card);
    painter.drawRoundedRect(QRectF(cardX, y, cardWidth, bottom - y), 18, 18);
    drawSqueezedText(painter, QRectF(cardTextX, y + top, cardTextWidth, titleHeight), title, titleFont,
            secondary ? colours.secondaryTitle : colours.secondary, Qt::AlignLeft | Qt::AlignVCenter);
    painter.save();
    painter.translate(cardTextX, bodyTop);
    drawDocument(painter, document, colours.cardBody);
    painter.restore();
    y = bottom;
}

// Draws one line of HTML centred on the page and moves y below it. Wrapping is off, so a line
// wider than the card is narrowed instead: at 1200 the scale is 0.8232 and the line starts at
// 46.08, the card's left edge. The height is not scaled.
void CaseDrawing::drawCentredRichLine(const QString& markup, const QFont& font, const QColor& colour)
{
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(font);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::NoWrap);
    document.setDefaultTextOption(option);
    document.setHtml(QStringLiteral("<span style='color:") + colour.name() + QStringLiteral("'>") + markup
            + QStringLiteral("</span>"));
    document.setTextWidth(cardWidth);
    const double ideal = document.idealWidth();
    const double scale = std::min(1.0, cardWidth / std::max(ideal, 1.0));
    painter.save();
    painter.translate((pageWidth - scale * ideal) / 2, y);
    painter.scale(scale, 1);
    drawDocument(painter, document, colour);
    painter.restore();
    y += document.size().height();
}

// Draws a label followed by its items, wrapping between items and aligning later lines with the
// end of the label. A line without a full-width colon has no label and starts at x.
double CaseDrawing::drawLabelledList(const QString& line, double x)
{
    const QFont font = caseImageFont(14, 400);
    const QFontMetricsF metrics(font);
    // The width of one column. The right one starts at 557 and so ends at 1033.92, the right edge
    // of the cards.
    constexpr double maximum = 476.92;
    painter.setFont(font);
    painter.setPen(colours.main);
    const int colon = static_cast<int>(line.indexOf(QStringLiteral("：")));
    const QString head = colon < 0 ? QString() : line.left(colon + 1);
    double top = y;
    painter.drawText(QPointF(x, top + metrics.ascent()), head);
    const double indent = metrics.horizontalAdvance(head);
    QStringList parts = line.mid(head.size()).split(QStringLiteral("、"));
    // Each item but the last keeps its separator, so a wrapped line ends with the mark instead of
    // starting with it.
    for (int i = 0; i + 1 < parts.size(); ++i) {
        parts[i] += QStringLiteral("、");
    }
    double cursor = indent;
    for (const QString& part : parts) {
        const double advance = metrics.horizontalAdvance(part);
        // The first item of a line is placed even if it is too wide, which avoids an empty line.
        // With a label 100 wide and items of 150, two items reach 400 and the third would reach
        // 550, so it opens the next line.
        if (cursor > indent && cursor + advance > maximum) {
            cursor = indent;
            top += metrics.height();
        }
        painter.drawText(QPointF(x + cursor, top + metrics.ascent()), part);
        cursor += advance;
    }
    return top + metrics.height();
}

// x and width are in design units, but top is in picture pixels.
void CaseDrawing::drawBar(double x, double top, double width, bool yang)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.bars);
    // Centres the bar, 24.48 high, in the 51.84 cell.
    const double barTop = top + 25.92 - 12.24;
    if (yang) {
        painter.drawRoundedRect(QRectF(x * unit, barTop, width * unit, 24.48), 12.24, 12.24);
        return;
    }
    // A broken bar leaves a gap of 14 units, the 40.32 pixels used below. The lower limit of 24
    // that draw sets for the width keeps both halves at 5 units or more.
    const double half = (width - 14) / 2 * unit;
    painter.drawRoundedRect(QRectF(x * unit, barTop, half, 24.48), 12.24, 12.24);
    painter.drawRoundedRect(QRectF(x * unit + half + 40.32, barTop, half, 24.48), 12.24, 12.24);
}

// The anchors are the pixel positions on which the two names are centred. Names too wide for their
// places are first shrunk by one common scale, then pushed apart, then moved together into the
// page.
void CaseDrawing::drawNames(double primaryAnchor, double changedAnchor)
{
    const QFont font = caseImageFont(17, 700);
    const double height = lineHeight(font);
    const Qt::Alignment centred = Qt::AlignCenter;
    if (!hasChanged) {
        drawSqueezedText(painter, QRectF(cardX, y, cardWidth, height), content.primaryName, font, colours.main, centred);
        y += height + 14;
        return;
    }
    const double primaryAdvance = advanceOf(content.primaryName, font);
    const double changedAdvance = advanceOf(content.changedName, font);
    const double scale = std::min(1.0, 979.2 / std::max(primaryAdvance + changedAdvance, 1.0));
    const double lp = primaryAdvance * scale;
    const double lc = changedAdvance * scale;
    // The centres must be far enough apart for 34.56 between the names. Two names of 400 at 300
    // and 700 need 434.56 but have 400, so each moves outwards by 17.28.
    const double push = std::max(0.0, (lp + lc) / 2 + 34.56 - (changedAnchor - primaryAnchor)) / 2;
    primaryAnchor -= push;
    changedAnchor += push;
    // Keeps the left name from starting before 33.12 and the right one from ending after 1046.88.
    // Both move by the same amount, so the gap stays. The room between these limits is 1013.76,
    // exactly the widest pair of names (979.2) plus the gap.
    const double shift = std::max(0.0, (lp + 66.24) / 2 - primaryAnchor) - std::max(0.0, lc / 2 + changedAnchor - 1046.88);
    primaryAnchor += shift;
    changedAnchor += shift;
    drawSqueezedText(painter, QRectF(primaryAnchor - lp / 2, y, lp, height), content.primaryName, font, colours.main,
            centred);
    drawSqueezedText(painter, QRectF(changedAnchor - lc / 2, y, lc, height), content.changedName, font, colours.main,
            centred);
    y += height + 14;
}

void CaseDrawing::drawRows()
{
    const QFont spiritFont = caseImageFont(15, 700);
    const QFont lineFont = caseImageFont(15, 600);
    const QFont hiddenFont = caseImageFont(12, 500);
    const QFont markFont = caseImageFont(13, 700);
    const QFont crossFont = caseImageFont(14, 600);
    // The intensity is a percentage, limited to 0 to 100. It fades the lines of the changed figure
    // that do not move; moving ones are drawn in full.
    const double opacity = std::min(100, std::max(content.changedLineIntensity, 0)) / 100.0;
    for (const CaseImageRow& row : content.rows) {
        const double spiritX = (hasChanged ? x0 - 4 : x0 - 2) * unit;
        drawSqueezedText(painter, QRectF(spiritX, y, cellHeight, cellHeight), row.spirit, spiritFont, colours.main,
                Qt::AlignRight | Qt::AlignVCenter);
        drawSqueezedText(painter, QRectF(lineTextX * unit, y, w * unit, cellHeight), row.lineText, lineFont,
                colours.main, Qt::AlignCenter);
        // The hidden text sits below the main cell and ends at 89.28, within the row's 95.04, so
        // it does not push the next row down.
        if (!row.hiddenText.isEmpty()) {
            drawSqueezedText(painter, QRectF(lineTextX * unit, y + cellHeight, w * unit, 37.44), row.hiddenText,
                    hiddenFont, colours.hidden, Qt::AlignCenter);
        }
        drawBar(barX, y, c, row.yang);
        drawSqueezedText(painter, QRectF(markX * unit, y, cellHeight, cellHeight), row.mark, markFont,
                colours.secondary, Qt::AlignCenter);
        if (hasChanged) {
            // A moving line is marked by its kind: a cross for a broken one, a drawn circle for a
            // solid one.
            if (row.moving && !row.yang) {
                drawSqueezedText(painter, QRectF(movingX * unit, y, cellHeight, cellHeight), QStringLiteral("X"),
                        crossFont, colours.main, Qt::AlignCenter);
            } else if (row.moving) {
                painter.setPen(QPen(colours.main, 3.024));
                painter.setBrush(Qt::NoBrush);
                painter.drawEllipse(QPointF(movingX * unit + cellHeight / 2 + 4.2048, y + cellHeight / 2), 13.0032,
                        13.0032);
            }
            painter.setOpacity(row.moving ? 1.0 : opacity);
            drawBar(changedBarX, y, c, row.changedYang);
            drawSqueezedText(painter, QRectF(changedTextX * unit, y, w * unit, cellHeight), row.changedText, lineFont,
                    colours.main, Qt::AlignCenter);
            // Must be reset here, or the next row's primary line would be faded too.
            painter.setOpacity(1.0);
        }
        y += rowHeight;
    }
    y += 24;
}

void CaseDrawing::drawAdditional()
{
    const QStringList& lines = content.additionalLines;
    if (lines.isEmpty()) {
        return;
    }
    const QFont titleFont = caseImageFont(16, 600);
    const double titleHeight = lineHeight(titleFont);
    drawSqueezedText(painter, QRectF(cardX, y, cardWidth, titleHeight), QStringLiteral("附加信息"), titleFont,
            colours.main, Qt::AlignLeft | Qt::AlignVCenter);
    y += titleHeight + 12;
    const int n = static_cast<int>(lines.size());
    // The list runs down the left column first, and the left one takes the extra line. Five lines
    // give the pairs 0 and 3, 1 and 4, then 2 alone.
    const int half = (n + 1) / 2;
    for (int i = 0; i < half; ++i) {
        double bottom = drawLabelledList(lines[i], cardX);
        if (i + half < n) {
            bottom = std::max(bottom, drawLabelledList(lines[i + half], 557));
        }
        // The next pair starts below the taller of the two lists. The last pair adds no gap, as
        // what follows brings its own.
        y = i + 1 < half ? bottom + 8 : bottom;
    }
}

// Draws at y without moving it. The second text ends at 89.28 + 48.96 = 138.24, the footer height
// that renderCaseImage adds. The icon and that text both end at 1033.92, the right edge of the
// cards.
void CaseDrawing::drawFooter(const QImage& icon)
{
    painter.setOpacity(dark ? 0.72 : 1.0);
    QFont name = caseImageFont(20, 600);
    name.setLetterSpacing(QFont::AbsoluteSpacing, 2.88);
    drawSqueezedText(painter, QRectF(688.32, y, 253.44, 74.88), QStringLiteral("蓍苑"), name, colours.main,
            Qt::AlignRight | Qt::AlignVCenter);
    drawSqueezedText(painter, QRectF(688.32, y + 89.28, 345.6, 48.96), QStringLiteral("专注排盘，用心记录"),
            caseImageFont(12, 400), colours.secondary, Qt::AlignRight | Qt::AlignVCenter);
    const QRectF iconRect(959.04, y, 74.88, 74.88);
    QPainterPath clip;
    clip.addRoundedRect(iconRect, 20.16, 20.16);
    // The saved state confines the rounded clip to the icon.
    painter.save();
    painter.setClipPath(clip);
    painter.drawImage(iconRect, icon);
    painter.restore();
    painter.setOpacity(1.0);
}

// Draws everything and returns the top of the footer, not its bottom. An empty question still gets
// a card with a placeholder, whereas an empty judgment gets none.
double CaseDrawing::draw(const QImage& icon)
{
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    const QString question = compactCardText(content.question);
    drawCaseCard(content.timeText, question.isEmpty() ? QStringLiteral("未填写") : question, true);

    y += 26;
    drawCentredRichLine(content.pillarsText, caseImageFont(18, 700), colours.main);
    y += 9;
    drawCentredRichLine(content.calendarText, caseImageFont(18, 400), dark ? colours.secondary : colours.main);
    y += 24;

    hasChanged = !content.changedName.isEmpty();
    const QFont lineFont = caseImageFont(15, 600);
    // The same pixel size and weight as the font drawRows uses for hidden texts, since 12 units
    // round to 35. A change to one needs the same change to the other.
    const QFont hiddenFont = applicationFont(35, 500);
    w = hasChanged ? 52 : 0;
    for (const CaseImageRow& row : content.rows) {
        w = std::max({w, advanceOf(row.lineText, lineFont) / unit + 1, advanceOf(row.changedText, lineFont) / unit + 1});
        // Hidden texts widen the column only in a single figure. Beside a changed figure they are
        // squeezed into the width of the line texts.
        if (!hasChanged) {
            w = std::max(w, advanceOf(row.hiddenText, hiddenFont) / unit + 1);
        }
    }
    double rowWidth = 0;
    if (hasChanged) {
        // The bars share what the texts leave of the card's 343 units; 84 is the sum of the fixed
        // gaps. With w at 52 the bars reach their limit of 57, the row is 104 + 114 + 84 = 302
        // wide and x0 is 36.5. With w at 100 the bars shrink to 29.5 and the row fills all 343.
        c = std::max(24.0, std::min(57.0, (259 - 2 * w) / 2));
        rowWidth = 2 * w + 2 * c + 84;
    } else {
        c = std::max(24.0, std::min(61.0, 293 - w));
        // The fixed part is 50 here: the gaps of 24, 6 and 2, and the 18 of the mark's cell.
        rowWidth = w + c + 50;
    }
    x0 = (375 - rowWidth) / 2;
    lineTextX = x0 + 24;
    barX = lineTextX + w + 6;
    markX = barX + c + 2;
    movingX = markX + 26;
    changedBarX = movingX + 20;
    changedTextX = changedBarX + c + 6;

    // Each name is anchored in the middle of the 6-unit gap between the text and the bar of its
    // figure.
    drawNames((barX - 3) * unit, (changedTextX - 3) * unit);
    drawRows();
    drawAdditional();
    const QString judgment = compactCardText(content.judgment);
    if (!judgment.isEmpty()) {
        y += 24;
        drawCaseCard(QStringLiteral("断语"), judgment, false);
    }
    y += 103.68;
    drawFooter(icon);
    return y;
}

void paintBackground(QPainter& painter, double height, double k, bool dark)
{
    // The painter is already scaled by k, so 1 / k is one image pixel. The extra pixel covers the
    // last column and row, which the rounded-up image size may leave partly outside the page.
    const QRectF page(0, 0, pageWidth + 1 / k, height + 1 / k);
    if (dark) {
        painter.fillRect(page, QColor("#1d1b18"));
        return;
    }
    QLinearGradient gradient(0, 0, pageWidth, 0);
    gradient.setColorAt(0, QColor("#ead4a8"));
    gradient.setColorAt(0.13, QColor("#f7ebd1"));
    gradient.setColorAt(0.87, QColor("#f7ebd1"));
    gradient.setColorAt(1, QColor("#ead4a8"));
    painter.fillRect(page, gradient);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(113, 91, 61, 18));
    for (int r = 0; 19 + 37 * r < height; ++r) {
        for (int j = 0;; ++j) {
            // Each row of dots is shifted by 29 against the one above, and the pattern repeats
            // after seven rows. The first row has dots at 28, 201 and so on up to 893; the next
            // would be at 1066, beyond the limit that leaves 28 on the right as well.
            const double x = 28 + 29 * (r % 7) + 173 * j;
            if (x >= 1052) {
                break;
            }
            painter.drawEllipse(QPointF(x, 19 + 37 * r), 0.8, 0.8);
        }
    }
}

} // namespace

QFont caseImageFont(int size, int weight)
{
    // Rounded to whole pixels: 14 units are 40.32 and become 40, 12 are 34.56 and become 35.
    return applicationFont(static_cast<int>(std::lround(size * unit)), weight);
}

// Keeps a text of up to twelve lines as it is, blank ones included. A longer one becomes a single
// paragraph: thirteen lines with three blank ones give ten pieces joined by spaces. A text of
// white space alone comes back empty, which draw tests for.
QString compactCardText(const QString& text)
{
    QString normal = text;
    // Pairs must be replaced before single carriage returns, or each pair would count as two line
    // breaks.
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    normal = normal.trimmed();
    const QStringList lines = normal.split(QLatin1Char('\n'));
    if (lines.size() <= 12) {
        return normal;
    }
    QStringList kept;
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) {
            kept.append(trimmed);
        }
    }
    return kept.join(QLatin1Char(' '));
}

// Returns a null image when there are not exactly six rows, when the icon is missing or when the
// image cannot be allocated.
QImage renderCaseImage(const CaseImageContent& content, bool dark)
{
    if (content.rows.size() != 6) {
        return {};
    }
    const QImage icon = applicationIcon();
    if (icon.isNull()) {
        return {};
    }
    QPicture picture;
    double bottom = 0;
    {
        // The block ends the recorder before the picture is replayed; the recording is complete
        // only then.
        QPainter recorder(&picture);
        CaseDrawing drawing(recorder, content, dark);
        bottom = drawing.draw(icon);
    }
    const int total = static_cast<int>(std::ceil(bottom + 138.24 + 64));
    // Limits the height to 8192 pixels by shrinking the whole picture evenly. A total of 16384
    // gives 0.5 and an image of 540 by 8192.
    const double k = std::min(1.0, 8192.0 / total);
    QImage image(static_cast<int>(std::ceil(pageWidth * k)), static_cast<int>(std::ceil(total * k)), QImage::Format_RGB32);
    if (image.isNull()) {
        return {};
    }
    // Gives the image the logical resolution of the recording, so that both devices agree when the
    // text is replayed. 96 dots per inch become 3780 per metre.
    image.setDotsPerMeterX(static_cast<int>(std::lround(picture.logicalDpiX() / 0.0254)));
    image.setDotsPerMeterY(static_cast<int>(std::lround(picture.logicalDpiY() / 0.0254)));
    QPainter painter(&image);
    painter.scale(k, k);
    // A new QImage has undefined pixels, so the background must cover all of it, and must come
    // before the recording.
    paintBackground(painter, total, k, dark);
    painter.drawPicture(0, 0, picture);
    return image;
}
