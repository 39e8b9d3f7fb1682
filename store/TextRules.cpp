/*
 * Cleans, measures and cuts user text. The field checks run through checkTextField, which trims,
 * counts and names a problem, and acceptedText turns that problem into an exception, so a caller
 * can either look at a refusal or let it throw. Cuts for display or for an editor go through
 * clusterStartBefore, which bounds how much text is read. Three measures must not be mixed: UTF-16
 * units for positions, grapheme clusters for limits, UTF-8 bytes for size.
 */
#include "store/TextRules.h"

#include "store/GraphemeBreak.h"

#include <stdexcept>
#include <utility>

namespace {

// isSpace leaves out U+FEFF, a format character, so it is tested by itself.
bool isTrimmedAway(QChar c)
{
    return c.isSpace() || c.unicode() == 0xFEFF;
}

// Position just after the limit-th grapheme cluster, or -1 when the text has
// no more than limit clusters.
qsizetype graphemeCut(const QString& text, int limit)
{
    int count = 0;
    for (qsizetype pos = 0; pos < text.size();) {
        pos = nextGraphemeBoundary(text, pos);
        if (++count == limit) {
            // A cut at the very end removes nothing: with limit 2, "abc" gives 2 but "ab" gives
            // -1.
            return pos < text.size() ? pos : -1;
        }
    }
    return -1;
}

bool isAcceptedUnit(char16_t unit)
{
    // The gaps are the other control characters: below 0x20, and 0x7F to 0x9F. A lone carriage
    // return inside a text is among them, since checkTextField turns only CR LF into LF.
    return unit == 0x09 || unit == 0x0A || (unit >= 0x20 && unit <= 0x7E) || unit >= 0xA0;
}

// Every unit accepted, and surrogates only in pairs: a lone one is no character, and writing the
// text as UTF-8 (the workspace, a backup, the network) would turn it into "?".
bool acceptedUnits(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate() || !isAcceptedUnit(c.unicode())) {
            return false;
        }
    }
    return true;
}

} // namespace

QString byteLimitProblem()
{
    return QStringLiteral("过长，请删去一些文字（表情、组合符号等占用较多空间）");
}

qsizetype utf8Size(QStringView text)
{
    // For example "a" adds 1, a precomposed "é" 2, "中" 3 and an emoji stored as a surrogate pair 2
    // + 2.
    qsizetype size = 0;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // A surrogate pair is four bytes, two for each of its units (a lone one is refused).
        size += unit < 0x80 ? 1 : (unit < 0x800 ? 2 : (c.isSurrogate() ? 2 : 3));
    }
    return size;
}

namespace {

// The last grapheme boundary at or before units in the text, read from the text's start only;
// within one cluster longer than that, units itself (moved off a surrogate pair's middle).
qsizetype clusterStartBefore(const QString& text, qsizetype units)
{
    if (units >= text.size()) {
        return text.size();
    }
    // A boundary depends on the characters before it and the one after it: the kept part and
    // one unit more decide every boundary up to units.
    const QStringView head = QStringView(text).left(units + 1);
    qsizetype boundary = 0;
    // With units 4 and clusters ending at 3 and 5, the loop keeps 3 and stops at 5. The end of
    // head lies at units + 1, so that artificial boundary is never returned.
    for (qsizetype next = nextGraphemeBoundary(head, 0); next <= units; next = nextGraphemeBoundary(head, next)) {
        boundary = next;
    }
    if (boundary > 0) {
        return boundary;
    }
    // No boundary fits, so the first cluster alone is longer than units; units must be at least 1
    // here.
    return text.at(units - 1).isHighSurrogate() ? units - 1 : units;
}

} // namespace

bool isCutWhenShown(const QString& text, qsizetype units)
{
    return text.size() > units;
}

QString shownText(const QString& text, qsizetype units)
{
    if (!isCutWhenShown(text, units)) {
        return text;
    }
    return text.left(clusterStartBefore(text, units)) + QStringLiteral("…");
}

QString quotedText(const QString& text)
{
    constexpr qsizetype units = 120;
    constexpr int clusters = 40;
    const qsizetype end = clusterStartBefore(text, units);
    bool cut = end < text.size();
    // singleLineText may shorten to 100 clusters without saying so, but such a line still exceeds
    // 40 and is marked as cut below.
    QString line = singleLineText(text.left(end));
    const qsizetype at = graphemeCut(line, clusters);
    if (at >= 0) {
        // Trimmed again so that no white space stands before the "…".
        line = trimmedText(line.left(at));
        cut = true;
    }
    return cut ? line + QStringLiteral("…") : line;
}

QString acceptedStart(const QString& text, int limit)
{
    const QString head = text.left(clusterStartBefore(text, shownTextUnits));
    qsizetype end = 0;
    qsizetype bytes = 0;
    int count = 0;
    for (qsizetype next = nextGraphemeBoundary(head, 0); next > end && count < limit;
         next = nextGraphemeBoundary(head, next)) {
        bytes += utf8Size(QStringView(head).mid(end, next - end));
        // Tested before the cluster is kept: at 40958 bytes a 3-byte cluster would make 40961, so
        // it is left out whole.
        if (bytes > textByteLimit) {
            break;
        }
        end = next;
        ++count;
    }
    return head.left(end);
}

int graphemeCount(const QString& text)
{
    int count = 0;
    for (qsizetype pos = 0; pos < text.size(); pos = nextGraphemeBoundary(text, pos)) {
        ++count;
    }
    return count;
}

QString withoutSplitCharacters(const QString& text)
{
    // Judged on the original text, not on the result: in high, high, low only the first high is
    // split, and the pair after it stays.
    const auto split = [&text](qsizetype i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            return i + 1 == text.size() || !text.at(i + 1).isLowSurrogate();
        }
        return c.isLowSurrogate() && (i == 0 || !text.at(i - 1).isHighSurrogate());
    };
    qsizetype first = 0;
    while (first < text.size() && !split(first)) {
        ++first;
    }
    if (first == text.size()) {
        return text;
    }
    QString whole = text.left(first);
    for (qsizetype i = first + 1; i < text.size(); ++i) {
        if (!split(i)) {
            whole.append(text.at(i));
        }
    }
    return whole;
}

QString trimmedText(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmedAway(text.at(begin))) {
        ++begin;
    }
    while (end > begin && isTrimmedAway(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

QString singleLineText(const QString& text)
{
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QString joined;
    joined.reserve(lines.size());
    bool inRun = false;
    for (const QChar c : lines) {
        const bool breaks = c == QLatin1Char('\t') || c == QLatin1Char('\n');
        if (breaks) {
            // A run of breaks and tabs gives one space, so "a", tab, CR LF, "b" becomes "a b";
            // ordinary spaces beside the run are kept.
            if (!inRun) {
                joined.append(QLatin1Char(' '));
            }
            inRun = true;
            continue;
        }
        inRun = false;
        joined.append(c);
    }
    QString result = trimmedText(joined);
    const qsizetype cut = graphemeCut(result, 100);
    if (cut >= 0) {
        result.truncate(cut);
    }
    return result;
}

TextFieldCheck checkTextField(QString value, const QString& label, int limit, bool allowEmpty, bool byteLimited)
{
    value.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    TextFieldCheck check;
    check.text = trimmedText(value);
    check.length = graphemeCount(check.text);
    // Later tests overwrite earlier ones, so an unsupported character is reported even when the
    // text is also too long. The text and length are filled in for a refused value as well.
    QString problem;
    if (!allowEmpty && check.text.isEmpty()) {
        problem = QStringLiteral("不能为空");
    }
    if (check.length > limit) {
        problem = QStringLiteral("不能超过%1个字符").arg(limit);
    } else if (byteLimited && utf8Size(check.text) > textByteLimit) {
        problem = byteLimitProblem();
    }
    if (!acceptedUnits(check.text)) {
        problem = QStringLiteral("包含不支持的控制字符");
    }
    if (!problem.isEmpty()) {
        check.refusal = label + problem;
    }
    return check;
}

QString acceptedText(TextFieldCheck check)
{
    if (!check.refusal.isEmpty()) {
        throw std::invalid_argument(check.refusal.toStdString());
    }
    // A member is not moved implicitly on return, hence the std::move.
    return std::move(check.text);
}

QString validateTextField(QString value, const QString& label, int limit, bool allowEmpty)
{
    return acceptedText(checkTextField(std::move(value), label, limit, allowEmpty));
}

QString validateGroupName(const QString& name, bool byteLimited)
{
    // Tested on the untrimmed name: a tab or line feed is refused even at the ends, where
    // checkTextField would trim it away, and inside, where it would accept it.
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control) {
            throw std::invalid_argument("卦例组名称不能包含换行或控制字符");
        }
    }
    return acceptedText(checkTextField(name, QStringLiteral("卦例组名称"), 100, false, byteLimited));
}

TextFieldCheck checkQuestion(const QString& question)
{
    return checkTextField(question, QStringLiteral("所问何事"), questionLimit, true);
}

QString validateQuestion(const QString& question)
{
    return acceptedText(checkQuestion(question));
}

QString validateJudgment(const QString& judgment)
{
    return validateTextField(judgment, QStringLiteral("断语"), longTextLimit, true);
}
