/*
 * Finds which named stars fall on one pillar of a four-pillar chart, using table lookups and
 * modular arithmetic on stem and branch numbers. The entry function at the end parses the pillars
 * into a Context and then runs six stages over it in a fixed order. The stages share that
 * read-only Context and one RawStars collector, which drops repeated pairs of star and source and
 * finally folds the sources of a star into one entry. Table lookups are by stem, branch or a
 * number derived from them, so a source pillar must be tested for presence before its numbers are
 * used.
 */
#include "engine/BaziStars.h"

#include "engine/BaziAnnotationTable.h"
#include "engine/BaziCycle.h"

#include <QJsonArray>

namespace engine {

namespace {

constexpr int kYear = 0;
constexpr int kMonth = 1;
constexpr int kDay = 2;
constexpr int kHour = 3;

// stem and branch are zero-based positions in baziStems() and baziBranches(). They are valid
// indexes only while present is true, because a character that is not found leaves -1 there.
struct Pillar {
    bool present = false;
    int stem = 0;
    int branch = 0;
    QString text;
};

// A list that is too short, or a text that is not two characters long, gives a pillar with present
// false, so an empty text makes the stages skip that source.
Pillar pillarAt(const QStringList& pillars, int i)
{
    Pillar p;
    if (i >= pillars.size() || pillars.at(i).size() != 2)
        return p;
    p.text = pillars.at(i);
    p.stem = baziStems().indexOf(p.text.at(0));
    p.branch = baziBranches().indexOf(p.text.at(1));
    p.present = p.stem >= 0 && p.branch >= 0;
    return p;
}

// Collects raw entries "star（source）" once each, in order of discovery.
class RawStars {
public:
    void add(const QString& star, const QString& source)
    {
        const QString entry = star + QStringLiteral("（") + source + QStringLiteral("）");
        if (!entries_.contains(entry))
            entries_.append(entry);
    }
    QStringList grouped() const;

private:
    QStringList entries_;
};

// The first sighting of a star fixes its place in the result, and later sightings add only their
// source. 童子煞 can come from yearStars with 年柱纳音 and again from monthStars with 月令, which gives the
// single entry 童子煞（年柱纳音、月令）.
QStringList RawStars::grouped() const
{
    QStringList names;
    QList<QStringList> sources;
    for (const QString& entry : entries_) {
        const qsizetype open = entry.indexOf(QStringLiteral("（"));
        const QString name = entry.left(open);
        // The length leaves out the opening and the closing parenthesis. For 天乙（年干） the size is 6
        // and open is 2, so two characters are taken from position 3: 年干.
        const QString source = entry.mid(open + 1, entry.size() - open - 2);
        qsizetype at = names.indexOf(name);
        if (at < 0) {
            names.append(name);
            sources.append(QStringList());
            at = names.size() - 1;
        }
        if (!sources[at].contains(source))
            sources[at].append(source);
    }
    QStringList result;
    for (qsizetype i = 0; i < names.size(); ++i)
        result.append(names.at(i) + QStringLiteral("（") + sources.at(i).join(QStringLiteral("、")) + QStringLiteral("）"));
    return result;
}

// t is the pillar at index target. For targets 0 to 2 it equals year, month or day, which is why
// some stages compare the source with target before matching.
struct Context {
    Pillar year, month, day;
    int target = 0;
    Pillar t;
};

const QString& sourceStemLabel(int source)
{
    static const QString year = QStringLiteral("年干"), day = QStringLiteral("日干");
    return source == kYear ? year : day;
}

const QString& sourceBranchLabel(int source)
{
    static const QString year = QStringLiteral("年支"), day = QStringLiteral("日支");
    return source == kYear ? year : day;
}

// Stage 1: noble and literary stars by the year and day stems; salary and blade by the day stem.
void stemStars(const Context& c, RawStars& raw)
{
    // The tables are indexed by the source stem, and a hit means that the target's branch is among
    // the characters found there. A day stem 甲 is index 0, so 丑 or 未 brings 天乙, 巳 brings 文昌, 寅
    // brings 禄神 and 卯 brings 羊刃. A pillar's own stem may match its own branch, so target is not
    // skipped here.
    static const QStringList tianYi = QStringLiteral("丑未 子申 亥酉 亥酉 丑未 子申 丑未 寅午 卯巳 卯巳").split(' ');
    static const QString wenChang = QStringLiteral("巳午申酉申酉亥子寅卯");
    static const QString luShen = QStringLiteral("寅卯巳午巳午申酉亥子");
    static const QString yangRen = QStringLiteral("卯寅午巳午巳酉申子亥");
    const QChar tb = c.t.text.at(1);
    for (int source : {kYear, kDay}) {
        const Pillar& s = source == kYear ? c.year : c.day;
        if (!s.present)
            continue;
        const QString& label = sourceStemLabel(source);
        if (tianYi.at(s.stem).contains(tb))
            raw.add(QStringLiteral("天乙"), label);
        if (wenChang.at(s.stem) == tb)
            raw.add(QStringLiteral("文昌"), label);
        if (source == kDay && luShen.at(s.stem) == tb)
            raw.add(QStringLiteral("禄神"), label);
        if (source == kDay && yangRen.at(s.stem) == tb)
            raw.add(QStringLiteral("羊刃"), label);
    }
}

// Stage 2: horse, peach blossom and canopy by the branch group of the year and day branches.
void branchGroupStars(const Context& c, RawStars& raw)
{
    static const QString yiMa = QStringLiteral("寅亥申巳");
    static const QString taoHua = QStringLiteral("酉午卯子");
    static const QString huaGai = QStringLiteral("辰丑戌未");
    const QChar tb = c.t.text.at(1);
    for (int source : {kYear, kDay}) {
        const Pillar& s = source == kYear ? c.year : c.day;
        // A pillar is not measured against its own branch. Without this test a 辰 pillar would give
        // itself 华盖, as 辰 lies in group 0 and the 华盖 character of that group is 辰.
        if (!s.present || source == c.target)
            continue;
        // Branches four apart share a remainder, so the twelve fall into four groups of three.
        // Branch 午 is 6 and gives group 2, together with 寅 and 戌: 驿马 is then 申, 桃花 is 卯 and 华盖 is
        // 戌.
        const int group = s.branch % 4;
        const QString& label = sourceBranchLabel(source);
        if (yiMa.at(group) == tb)
            raw.add(QStringLiteral("驿马"), label);
        if (taoHua.at(group) == tb)
            raw.add(QStringLiteral("桃花"), label);
        if (huaGai.at(group) == tb)
            raw.add(QStringLiteral("华盖"), label);
    }
}

// Stage 3: more stem stars, then the void and the branch-group stars of another pillar.
void pillarStars(const Context& c, RawStars& raw)
{
    static const QStringList fuXing = QStringLiteral("寅子 卯丑 寅子 亥 申 未 午 巳 辰 卯丑").split(' ');
    static const QStringList taiJi =
        QStringLiteral("子午 子午 卯酉 卯酉 丑辰未戌 丑辰未戌 寅亥 寅亥 巳申 巳申").split(' ');
    static const QString jinYu = QStringLiteral("辰巳未申未申戌亥丑寅");
    static const QString guoYin = QStringLiteral("戌亥丑寅丑寅辰巳未申");
    static const QString tianChu = QStringLiteral("巳午巳午申酉亥子寅卯");
    static const QString jiangXing = QStringLiteral("子酉午卯");
    static const QString jieSha = QStringLiteral("巳寅亥申");
    static const QString wangShen = QStringLiteral("亥申巳寅");
    static const QString zaiSha = QStringLiteral("午卯子酉");
    const QChar tb = c.t.text.at(1);
    for (int source : {kYear, kDay}) {
        const Pillar& s = source == kYear ? c.year : c.day;
        if (!s.present)
            continue;
        const QString& stemLabel = sourceStemLabel(source);
        if (fuXing.at(s.stem).contains(tb))
            raw.add(QStringLiteral("福星贵人"), stemLabel);
        if (taiJi.at(s.stem).contains(tb))
            raw.add(QStringLiteral("太极贵人"), stemLabel);
        if (jinYu.at(s.stem) == tb)
            raw.add(QStringLiteral("金舆"), stemLabel);
        if (guoYin.at(s.stem) == tb)
            raw.add(QStringLiteral("国印贵人"), stemLabel);
        if (tianChu.at(s.stem) == tb)
            raw.add(QStringLiteral("天厨贵人"), stemLabel);
        // The tests above set a stem against a branch and may hold within one pillar. Those below
        // set branch against branch, so the source has to be another pillar; otherwise a 子 pillar
        // would be its own 将星.
        if (source == c.target)
            continue;
        // This is the branch of the pillar that opens the source's run of ten. Ten stems cover
        // only ten of the twelve branches, and the two left over are void. For 癸巳 the difference 5
        // - 9 = -4 becomes 8, so the void branches are 18 % 12 = 6 and 19 % 12 = 7, 午 and 未.
        const int decade = baziMod(s.branch - s.stem, 12);
        if (c.t.branch == (decade + 10) % 12 || c.t.branch == (decade + 11) % 12)
            raw.add(QStringLiteral("空亡"), source == kYear ? QStringLiteral("年柱") : QStringLiteral("日柱"));
        const int group = s.branch % 4;
        const QString& branchLabel = sourceBranchLabel(source);
        if (jiangXing.at(group) == tb)
            raw.add(QStringLiteral("将星"), branchLabel);
        if (jieSha.at(group) == tb)
            raw.add(QStringLiteral("劫煞"), branchLabel);
        if (wangShen.at(group) == tb)
            raw.add(QStringLiteral("亡神"), branchLabel);
        if (source == kYear && zaiSha.at(group) == tb)
            raw.add(QStringLiteral("灾煞"), branchLabel);
    }
}

// Stage 4: stars of the day stem and of the day pillar itself.
void dayStars(const Context& c, RawStars& raw)
{
    static const QString yangRen = QStringLiteral("卯寅午巳午巳酉申子亥");
    static const QString hongYan = QStringLiteral("午午寅未辰辰戌酉子申");
    struct DayList {
        QString name;
        QStringList pillars;
    };
    static const QList<DayList> dayLists{
        {QStringLiteral("魁罡"), QStringLiteral("戊戌 庚辰 庚戌 壬辰").split(' ')},
        {QStringLiteral("阴差阳错"),
         QStringLiteral("丙子 丙午 丁丑 丁未 戊寅 戊申 辛卯 辛酉 壬辰 壬戌 癸巳 癸亥").split(' ')},
        {QStringLiteral("十恶大败"), QStringLiteral("甲辰 乙巳 壬申 丙申 丁亥 庚辰 戊戌 癸亥 辛巳 己丑").split(' ')},
        {QStringLiteral("十灵日"), QStringLiteral("甲辰 乙亥 丙辰 丁酉 戊午 庚戌 庚寅 辛亥 壬寅 癸未").split(' ')},
        {QStringLiteral("六秀日"), QStringLiteral("丙午 丁未 戊子 戊午 己丑 己未").split(' ')},
    };
    if (!c.day.present)
        return;
    const QString label = QStringLiteral("日干");
    // 飞刃 sits opposite the blade, six branches away. Day stem 甲 has its blade at 卯, index 3, so
    // the target branch must be index 9, 酉.
    const int blade = baziBranches().indexOf(yangRen.at(c.day.stem));
    if (c.t.branch == (blade + 6) % 12)
        raw.add(QStringLiteral("飞刃"), label);
    if (hongYan.at(c.day.stem) == c.t.text.at(1))
        raw.add(QStringLiteral("红艳煞"), label);
    // The lists describe the day pillar as a whole, so they apply only when it is the target. One
    // pillar can be in several of them: 庚辰 yields both 魁罡 and 十恶大败.
    if (c.target != kDay)
        return;
    for (const DayList& list : dayLists) {
        if (list.pillars.contains(c.t.text))
            raw.add(list.name, QStringLiteral("日柱"));
    }
}

// The formula turns a stem and branch pair into its place in the sixty cycle: 丙寅 gives 12 - 10 =
// 2, and 甲戌 gives -50, which wraps to 10. The last character of the sound at that place is taken
// as its element. If the table has no text there, a null character is returned and elementSlot
// then answers -1.
QChar nayinElement(const Pillar& p)
{
    const int index = baziMod(6 * p.stem - 5 * p.branch, 60);
    const QString sound = baziAnnotationTable().value(QStringLiteral("sounds")).toArray().at(index).toString();
    return sound.isEmpty() ? QChar() : sound.back();
}

// Element order of the nayin lookups below: 金 木 水 土 火.
int elementSlot(QChar element)
{
    return QStringLiteral("金木水土火").indexOf(element);
}

// Stage 5: stars by the year pillar's nayin and the year branch.
void yearStars(const Context& c, RawStars& raw)
{
    if (!c.year.present || c.target == kYear)
        return;
    static const QString xueTang = QStringLiteral("巳亥申申寅");
    static const QString ciGuan = QStringLiteral("申寅亥亥巳");
    static const QStringList tongZi = QStringLiteral("午卯 午卯 酉戌 辰巳 酉戌").split(' ');
    static const QString guChen = QStringLiteral("巳申亥寅");
    static const QString guaSu = QStringLiteral("丑辰未戌");
    const QChar tb = c.t.text.at(1);
    const int slot = elementSlot(nayinElement(c.year));
    const QString nayin = QStringLiteral("年柱纳音");
    const QString branch = QStringLiteral("年支");
    // An element that is not found gives slot -1, which would be an invalid index. Only the nayin
    // stars are dropped in that case; the stars by year branch below are still tested.
    if (slot >= 0) {
        if (xueTang.at(slot) == tb)
            raw.add(QStringLiteral("学堂"), nayin);
        if (ciGuan.at(slot) == tb)
            raw.add(QStringLiteral("词馆"), nayin);
        if ((c.target == kDay || c.target == kHour) && tongZi.at(slot).contains(tb))
            raw.add(QStringLiteral("童子煞"), nayin);
    }
    const int yb = c.year.branch;
    const int tbi = c.t.branch;
    if (tbi == (yb + 3) % 12)
        raw.add(QStringLiteral("勾绞煞"), branch);
    // 红鸾 runs backwards from 卯 as the year branch advances, and 天喜 stays six branches away from
    // it. Year 子 gives 卯 and 酉. Year 辰 gives 3 - 4 = -1, wrapped to 11, 亥, with 天喜 at 5, 巳.
    if (tbi == baziMod(3 - yb, 12))
        raw.add(QStringLiteral("红鸾"), branch);
    if (tbi == baziMod(9 - yb, 12))
        raw.add(QStringLiteral("天喜"), branch);
    // Shifting by ten makes 寅 the start, so that three neighbouring branches share a quarter. 寅卯辰
    // give 0, while 亥子丑 become 9, 10 and 11 and give 3, hence 孤辰 at 寅 and 寡宿 at 戌.
    const int q = ((yb + 10) % 12) / 3;
    if (guChen.at(q) == tb)
        raw.add(QStringLiteral("孤辰"), branch);
    if (guaSu.at(q) == tb)
        raw.add(QStringLiteral("寡宿"), branch);
}

// Stage 6: stars by the month branch.
void monthStars(const Context& c, RawStars& raw)
{
    if (!c.month.present)
        return;
    static const QStringList deXiu = QStringLiteral("壬癸戊己丙辛甲 庚辛乙 丙丁戊癸 甲乙丁壬").split(' ');
    static const QString tianDe = QStringLiteral("巳庚丁申壬辛亥甲癸寅丙乙");
    static const QString tianDeHe = QStringLiteral("申乙壬巳丁丙寅己戊亥辛庚");
    static const QStringList tianShe = QStringLiteral("戊寅 甲午 戊申 甲子").split(' ');
    static const int yueDe[] = {8, 6, 2, 0};
    const int mb = c.month.branch;
    const int group = mb % 4;
    // Seasons are counted from 寅 as in yearStars: 0 for 寅卯辰, 1 for 巳午未, 2 for 申酉戌 and 3 for 亥子丑.
    const int season = ((mb + 10) % 12) / 3;
    const QChar ts = c.t.text.at(0);
    const QChar tb = c.t.text.at(1);
    const QString lingLabel = QStringLiteral("月令");
    const QString branchLabel = QStringLiteral("月支");
    if (deXiu.at(group).contains(ts))
        raw.add(QStringLiteral("德秀贵人"), lingLabel);
    // The table entry for a month may be a stem or a branch, so the whole pillar text is searched.
    // Month 子 asks for the branch 巳, month 丑 for the stem 庚.
    if (c.t.text.contains(tianDe.at(mb)))
        raw.add(QStringLiteral("天德贵人"), branchLabel);
    if (c.t.text.contains(tianDeHe.at(mb)))
        raw.add(QStringLiteral("天德合"), branchLabel);
    if (c.target != kMonth && c.t.branch == (mb + 11) % 12)
        raw.add(QStringLiteral("天医"), branchLabel);
    if (c.t.stem == yueDe[group])
        raw.add(QStringLiteral("月德贵人"), branchLabel);
    // The partner of a stem is five places on. Month 子 is group 0 with stem 8, 壬, and its partner
    // is 13 % 10 = 3, 丁.
    if (c.t.stem == (yueDe[group] + 5) % 10)
        raw.add(QStringLiteral("月德合"), branchLabel);
    if (c.target == kDay || c.target == kHour) {
        // Months of seasons 0 and 2 look for 寅 or 子, the other two for 卯, 未 or 辰. The label
        // differs from the one in yearStars, so both sources survive the grouping.
        const QString branches = (season == 0 || season == 2) ? QStringLiteral("寅子") : QStringLiteral("卯未辰");
        if (branches.contains(tb))
            raw.add(QStringLiteral("童子煞"), lingLabel);
    }
    if (c.target == kDay && c.t.text == tianShe.at(season))
        raw.add(QStringLiteral("天赦"), QStringLiteral("月令与日柱"));
}

} // namespace

QStringList baziStars(const QStringList& pillars, int target)
{
    Context c;
    c.year = pillarAt(pillars, kYear);
    c.month = pillarAt(pillars, kMonth);
    c.day = pillarAt(pillars, kDay);
    c.target = target;
    c.t = pillarAt(pillars, target);
    // The stages read both characters of the target's text without testing it, so a target that is
    // not present has to end here.
    if (target < kYear || target > kHour || !c.t.present)
        return {};

    // The order of these calls is visible in the result, because entries keep their order of
    // discovery. Moving a stage reorders the list and the sources inside merged entries.
    RawStars raw;
    stemStars(c, raw);
    branchGroupStars(c, raw);
    pillarStars(c, raw);
    dayStars(c, raw);
    yearStars(c, raw);
    monthStars(c, raw);
    return raw.grouped();
}

} // namespace engine
