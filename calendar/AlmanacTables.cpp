/*
 * Builds the constant name lists and packed data strings of the almanac. The lists keep a fixed
 * order counted from 0, so adding, dropping or moving a name changes what the later positions
 * mean. The packed strings tie in with them: the holiday number in LegalHolidayData, for instance,
 * is a position in LegalHolidayNames. The day and hour tables are generated by packedTables
 * instead of being written out. These objects are filled during static initialisation, so an
 * initialiser in another source file cannot count on them being ready.
 */
#include "calendar/AlmanacTables.h"

#include <string_view>

namespace calendar::almanac {

namespace {

// Sixty records of one packed day or hour table; the records carry the layout only (the sexagenary day
// number, or empty activity runs) apart from the leading record given for the first table.
std::vector<std::string> packedTables(std::string_view first, bool godRecords, bool closingSeparator)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::vector<std::string> tables;
    for (int t = 0; t < 12; ++t) {
        // God tables open with a separator and also close each record with one, so every record
        // stands between two, as in ;00;01; up to ;3B; at the end.
        std::string text = godRecords ? ";" : "";
        for (int day = 0; day < 60; ++day) {
            // Day 59 becomes 3B (59 / 16 = 3, 59 % 16 = 11). The braces build a string of two
            // characters; parentheses would select the constructor that takes a count and a
            // character. An empty activity record is a lone comma between two empty runs.
            std::string record;
            if (t == 0 && day == 0)
                record = first;
            else if (godRecords)
                record = std::string{Hex[day / 16], Hex[day % 16]};
            else
                record = ",";
            text += record;
            if (godRecords || closingSeparator || day < 59)
                text += ';';
        }
        tables.push_back(text);
    }
    return tables;
}

} // namespace

// Records of 13 characters: date, rest flag (1 day off, 0 adjusted working day), holiday number and the
// signed offset in days to the holiday itself.
const std::string LegalHolidayData = "2001122900+03"
                                     "2024020401+06" "2024021011+00" "2024021111-01" "2024021211-02"
                                     "2024021311-03" "2024021411-04" "2024021511-05" "2024021611-06"
                                     "2024021711-07" "2024021801-08";

// Records differ in length, so @ marks where each starts. The first two digits are the position in
// LunarFestivalNames. A third digit of 0 is followed by month and day: 0800815 is entry 8, 中秋节, on
// 8/15. With 1 there, two more digits follow; with 2, none.
const std::string LunarFestivalData =
    "@0000101@0100115@0200202@0300303@04107@0500505@0600707@0700715@0800815@0900909@10124@1101208@122";

// Here each record has eleven digits: position in SolarFestivalNames, one digit that is 0
// throughout, month and day, then a year. 02003121979 gives entry 2, 植树节, 12 March and 1979.
const std::string SolarFestivalData = "@00001011950@01003081950@02003121979@03005011950@04005041950"
                                      "@05006011950@06007011941@07008011933@08009101985@09010011950";

const std::vector<std::string> DayGodTable = packedTables("000002300F14156869717A3F", true, true);
const std::vector<std::string> DayActivityTable = packedTables("8219000776262322200C1E1D,06292C2E1F", false, true);
// A table of empty records is 119 characters here, 60 commas and 59 separators, because nothing
// closes the last record; in DayActivityTable it is 120.
const std::vector<std::string> HourActivityTable = packedTables("0F520120,6D61", false, false);

// Read by the digit after the rest flag. 2024020401+06 has flag 0 and number 1: 4 February 2024 is
// a working day moved for 春节, which falls six days later, on the 10th.
const std::vector<std::string> LegalHolidayNames = {
    "元旦节", "春节", "清明节", "劳动节", "端午节", "中秋节", "国庆节", "国庆中秋", "抗战胜利日",
};

const std::vector<std::string> LunarFestivalNames = {
    "春节", "元宵节", "龙头节", "上巳节", "清明节", "端午节", "七夕节", "中元节", "中秋节", "重阳节", "冬至节", "腊八节",
    "除夕",
};

const std::vector<std::string> SolarFestivalNames = {
    "元旦", "三八妇女节", "植树节", "五一劳动节", "五四青年节", "六一儿童节", "建党节", "八一建军节", "教师节", "国庆节",
};

// Twelve names to a row, so 明堂 is 12. Names shared with other lists have other positions there: 白虎
// is 71 here, 2 in FourBeasts and 6 in TwelveDayStars.
const std::vector<std::string> DayGodNames = {
    "天恩", "母仓", "时阳", "生气", "益后", "青龙", "灾煞", "天火", "四忌", "八龙", "复日", "续世",
    "明堂", "月煞", "月虚", "血支", "天贼", "五虚", "土符", "归忌", "血忌", "月德", "月恩", "四相",
    "王日", "天仓", "不将", "要安", "五合", "鸣吠对", "月建", "小时", "土府", "往亡", "天刑", "天德",
    "官日", "吉期", "玉宇", "大时", "大败", "咸池", "朱雀", "守日", "天巫", "福德", "六仪", "金堂",
    "金匮", "厌对", "招摇", "九空", "九坎", "九焦", "相日", "宝光", "天罡", "死神", "月刑", "月害",
    "游祸", "重日", "时德", "民日", "三合", "临日", "天马", "时阴", "鸣吠", "死气", "地囊", "白虎",
    "月德合", "敬安", "玉堂", "普护", "解神", "小耗", "天德合", "月空", "驿马", "天后", "除神", "月破",
    "大耗", "五离", "天牢", "阴德", "福生", "天吏", "致死", "元武", "阳德", "天喜", "天医", "司命",
    "月厌", "地火", "四击", "大煞", "大会", "天愿", "六合", "五富", "圣心", "河魁", "劫煞", "四穷",
    "勾陈", "触水龙", "八风", "天赦", "五墓", "八专", "阴错", "四耗", "阳错", "四废", "三阴", "小会",
    "阴道冲阳", "单阴", "孤辰", "阴位", "行狠", "了戾", "绝阴", "纯阳", "七鸟", "岁薄", "阴阳交破", "阴阳俱错",
    "阴阳击冲", "逐阵", "阳错阴冲", "七符", "天狗", "九虎", "成日", "天符", "孤阳", "绝阳", "纯阴", "六蛇",
    "阴神", "解除", "阳破阴冲", "兵福", "兵宝", "兵吉", "天官",
};

// Combined forms such as 破屋坏垣 have places of their own beside 破屋 and 坏垣. Merging them would shift
// the names that follow.
const std::vector<std::string> ActivityNames = {
    "祭祀", "祈福", "求嗣", "开光", "塑绘", "齐醮", "斋醮", "沐浴", "酬神", "造庙", "祀灶", "焚香",
    "谢土", "出火", "雕刻", "嫁娶", "订婚", "纳采", "问名", "纳婿", "归宁", "安床", "合帐", "冠笄",
    "订盟", "进人口", "裁衣", "挽面", "开容", "修坟", "启钻", "破土", "安葬", "立碑", "成服", "除服",
    "开生坟", "合寿木", "入殓", "移柩", "普渡", "入宅", "安香", "安门", "修造", "起基", "动土", "上梁",
    "竖柱", "开井开池", "作陂放水", "拆卸", "破屋", "坏垣", "补垣", "伐木做梁", "作灶", "解除", "开柱眼", "穿屏扇架",
    "盖屋合脊", "开厕", "造仓", "塞穴", "平治道涂", "造桥", "作厕", "筑堤", "开池", "伐木", "开渠", "掘井",
    "扫舍", "放水", "造屋", "合脊", "造畜稠", "修门", "定磉", "作梁", "修饰垣墙", "架马", "开市", "挂匾",
    "纳财", "求财", "开仓", "买车", "置产", "雇庸", "出货财", "安机械", "造车器", "经络", "酝酿", "作染",
    "鼓铸", "造船", "割蜜", "栽种", "取渔", "结网", "牧养", "安碓磑", "习艺", "入学", "理发", "探病",
    "见贵", "乘船", "渡水", "针灸", "出行", "移徙", "分居", "剃头", "整手足甲", "纳畜", "捕捉", "畋猎",
    "教牛马", "会亲友", "赴任", "求医", "治病", "词讼", "起基动土", "破屋坏垣", "盖屋", "造仓库", "立券交易", "交易",
    "立券", "安机", "会友", "诸事不宜", "馀事勿取", "行丧", "断蚁", "归岫",
};

const std::vector<std::string> PengZuStemTaboos = {
    "甲不开仓财物耗散", "乙不栽植千株不长", "丙不修灶必见灾殃", "丁不剃头头必生疮", "戊不受田田主不祥", "己不破券二比并亡", "庚不经络织机虚张", "辛不合酱主人不尝", "壬不泱水更难提防", "癸不词讼理弱敌强",
};

const std::vector<std::string> PengZuBranchTaboos = {
    "子不问卜自惹祸殃", "丑不冠带主不还乡", "寅不祭祀神鬼不尝", "卯不穿井水泉不香", "辰不哭泣必主重丧", "巳不远行财物伏藏", "午不苫盖屋主更张", "未不服药毒气入肠", "申不安床鬼祟入房", "酉不会客醉坐颠狂", "戌不吃犬作怪上床", "亥不嫁娶不利新郎",
};

// Seventy-two periods, three to a solar term, starting at the winter solstice. 东风解冻 is 9: 9 / 3 =
// 3 is the third term after the solstice, 立春, and 9 % 3 = 0 is 初候 in PentadNames.
const std::vector<std::string> PhenologyPeriods = {
    "蚯蚓结", "麋角解", "水泉动", "雁北乡", "鹊始巢", "雉始雊", "鸡始乳", "征鸟厉疾", "水泽腹坚", "东风解冻", "蛰虫始振", "鱼陟负冰",
    "獭祭鱼", "候雁北", "草木萌动", "桃始华", "仓庚鸣", "鹰化为鸠", "玄鸟至", "雷乃发声", "始电", "桐始华", "田鼠化为鴽", "虹始见",
    "萍始生", "鸣鸠拂其羽", "戴胜降于桑", "蝼蝈鸣", "蚯蚓出", "王瓜生", "苦菜秀", "靡草死", "麦秋至", "螳螂生", "鵙始鸣", "反舌无声",
    "鹿角解", "蜩始鸣", "半夏生", "温风至", "蟋蟀居壁", "鹰始挚", "腐草为萤", "土润溽暑", "大雨行时", "凉风至", "白露降", "寒蝉鸣",
    "鹰乃祭鸟", "天地始肃", "禾乃登", "鸿雁来", "玄鸟归", "群鸟养羞", "雷始收声", "蛰虫坯户", "水始涸", "鸿雁来宾", "雀入大水为蛤", "菊有黄花",
    "豺乃祭兽", "草木黄落", "蛰虫咸俯", "水始冰", "地始冻", "雉入大水为蜃", "虹藏不见", "天气上升地气下降", "闭塞而成冬", "鹖鴠不鸣", "虎始交", "荔挺出",
};

const std::vector<std::string> PentadNames = {
    "初候", "二候", "三候",
};

// Five names serve ten stems, as stems five apart share one: 己 is stem 5, and 5 % 5 = 0 gives 门,
// the same as 甲.
const std::vector<std::string> FetusGodByStem = {
    "门", "碓磨", "厨灶", "仓库", "房床",
};

// Six names serve twelve branches in the same way: 午 is branch 6, and 6 % 6 = 0 gives 碓, the same
// as 子.
const std::vector<std::string> FetusGodByBranch = {
    "碓", "厕", "炉", "门", "栖", "床",
};

const std::vector<std::string> FetusGodByLunarMonth = {
    "占房床", "占户窗", "占门堂", "占厨灶", "占房床", "占床仓", "占碓磨", "占厕户", "占门房", "占房床", "占灶炉", "占房床",
};

// Seven mansions belong to each quarter, in the order of FourBeasts and FourZones: 斗 is 7, and 7 /
// 7 = 1 gives 玄武 and 北. MansionAnimals runs in step with this list.
const std::vector<std::string> LunarMansions = {
    "角", "亢", "氐", "房", "心", "尾", "箕", "斗", "牛", "女", "虚", "危",
    "室", "壁", "奎", "娄", "胃", "昴", "毕", "觜", "参", "井", "鬼", "柳",
    "星", "张", "翼", "轸",
};

const std::vector<std::string> MansionAnimals = {
    "蛟", "龙", "貉", "兔", "狐", "虎", "豹", "獬", "牛", "蝠", "鼠", "燕",
    "猪", "獝", "狼", "狗", "彘", "鸡", "乌", "猴", "猿", "犴", "羊", "獐",
    "马", "鹿", "蛇", "蚓",
};

const std::vector<std::string> FourBeasts = {
    "青龙", "玄武", "白虎", "朱雀",
};

const std::vector<std::string> ZodiacSigns = {
    "白羊", "金牛", "双子", "巨蟹", "狮子", "处女", "天秤", "天蝎", "射手", "摩羯", "水瓶", "双鱼",
};

const std::vector<std::string> DipperStars = {
    "天枢", "天璇", "天玑", "天权", "玉衡", "开阳", "摇光", "洞明", "隐元",
};

// Nine-palace order, not compass order: position plus one is the palace number, so the centre is
// the fifth entry.
const std::vector<std::string> NineDirections = {
    "北", "西南", "东", "东南", "中", "西北", "西", "东北", "南",
};

const std::vector<std::string> DogDaysPeriods = {
    "初伏", "中伏", "末伏",
};

const std::vector<std::string> DayOfficers = {
    "建", "除", "满", "平", "定", "执", "破", "危", "成", "收", "开", "闭",
};

const std::vector<std::string> PathNames = {
    "黄道", "黑道",
};

// The lucky and unlucky stars do not alternate: 黄道 covers positions 0, 1, 4, 5, 7 and 10, so
// parity cannot tell them apart.
const std::vector<std::string> TwelveDayStars = {
    "青龙", "明堂", "天刑", "朱雀", "金匮", "天德", "白虎", "玉堂", "天牢", "玄武", "司命", "勾陈",
};

const std::vector<std::string> LuckNames = {
    "吉", "凶",
};

// Generating order: each element produces the next, wrapping from 水 (4) to 木 (0), and controls the
// one two places on.
const std::vector<std::string> FiveElements = {
    "木", "火", "土", "金", "水",
};

const std::vector<std::string> NineHeavens = {
    "中天", "羡天", "从天", "更天", "睟天", "廓天", "减天", "沉天", "成天",
};

const std::vector<std::string> LunarSeasons = {
    "孟春", "仲春", "季春", "孟夏", "仲夏", "季夏", "孟秋", "仲秋", "季秋", "孟冬", "仲冬", "季冬",
};

// Six are needed: when the 1st is the last day of a week, four full weeks reach the 29th, and the
// 30th and 31st fall in a sixth.
const std::vector<std::string> WeekOfMonthNames = {
    "第一周", "第二周", "第三周", "第四周", "第五周", "第六周",
};

const std::vector<std::string> WeekOfMonthNamesCopy = {
    "第一周", "第二周", "第三周", "第四周", "第五周", "第六周",
};

const std::vector<std::string> MinorSixRenNames = {
    "大安", "留连", "速喜", "赤口", "小吉", "空亡",
};

const std::vector<std::string> NineNinesNames = {
    "一九", "二九", "三九", "四九", "五九", "六九", "七九", "八九", "九九",
};

const std::vector<std::string> NineStarNumbers = {
    "一", "二", "三", "四", "五", "六", "七", "八", "九",
};

const std::vector<std::string> MoonPhases = {
    "新月", "蛾眉月", "上弦月", "盈凸月", "满月", "亏凸月", "下弦月", "残月",
};

const std::vector<std::string> PlumRainNames = {
    "入梅", "出梅",
};

const std::vector<std::string> LunarDayNamesCopy = {
    "初一", "初二", "初三", "初四", "初五", "初六", "初七", "初八", "初九", "初十", "十一", "十二",
    "十三", "十四", "十五", "十六", "十七", "十八", "十九", "二十", "廿一", "廿二", "廿三", "廿四",
    "廿五", "廿六", "廿七", "廿八", "廿九", "三十",
};

const std::vector<std::string> LunarMonthNamesCopy = {
    "正月", "二月", "三月", "四月", "五月", "六月", "七月", "八月", "九月", "十月", "十一月", "十二月",
};

const std::vector<std::string> SevenLuminaries = {
    "日", "月", "火", "水", "木", "金", "土",
};

// The lunar date picks the entry as (month + day - 2) % 6: 8/15 gives 21 % 6 = 3, 佛灭. 大安 and 赤口
// have other positions in MinorSixRenNames.
const std::vector<std::string> SixDayCycle = {
    "先胜", "友引", "先负", "佛灭", "大安", "赤口",
};

const std::vector<std::string> ThreeEras = {
    "上元", "中元", "下元",
};

const std::vector<std::string> HalfYearNames = {
    "上半年", "下半年",
};

const std::vector<std::string> QuarterNames = {
    "第一季度", "第二季度", "第三季度", "第四季度",
};

// Thirty sounds cover the sixty-day cycle, two neighbouring pairs to each: 丙寅 is 2 and 丁卯 is 3,
// and both halve to 1, 炉中火.
const std::vector<std::string> NaYinSounds = {
    "海中金", "炉中火", "大林木", "路旁土", "剑锋金", "山头火", "涧下水", "城头土", "白蜡金", "杨柳木", "泉中水", "屋上土",
    "霹雳火", "松柏木", "长流水", "砂中金", "山下火", "平地木", "壁上土", "金箔金", "覆灯火", "天河水", "大驿土", "钗钏金",
    "桑柘木", "大溪水", "沙中土", "天上火", "石榴木", "大海水",
};

const std::vector<std::string> DecadeHeads = {
    "甲子", "甲戌", "甲申", "甲午", "甲辰", "甲寅",
};

// Position is twice the step from the day stem's element in FiveElements order, plus one if the
// polarity differs. For 甲 against 辛, wood to metal is 3 steps and the polarity differs: 3 * 2 + 1
// = 7, 正官.
const std::vector<std::string> TenStars = {
    "比肩", "劫财", "食神", "伤官", "偏财", "正财", "七杀", "正官", "偏印", "正印",
};

const std::vector<std::string> TwelveLifeStages = {
    "长生", "沐浴", "冠带", "临官", "帝旺", "衰", "病", "死", "墓", "绝", "胎", "养",
};

const std::vector<std::string> NinePeriods = {
    "一运", "二运", "三运", "四运", "五运", "六运", "七运", "八运", "九运",
};

const std::vector<std::string> WeekdayNames = {
    "日", "一", "二", "三", "四", "五", "六",
};

// In branch order, starting from 子. For a year, (2024 - 4) % 12 = 4 gives 龙.
const std::vector<std::string> ZodiacAnimals = {
    "鼠", "牛", "虎", "兔", "龙", "蛇", "马", "羊", "猴", "鸡", "狗", "猪",
};

const std::vector<std::string> FourZones = {
    "东", "北", "西", "南",
};

const std::vector<std::string> MonthNumerals = {
    "一", "二", "三", "四", "五", "六", "七", "八", "九", "十", "十一", "十二",
};

const std::vector<std::string> TibetanMonthNames = {
    "神变月", "苦行月", "具香月", "萨嘎月", "作净月", "明净月", "具醉月", "具贤月", "天降月", "持众月", "庄严月", "满意月",
};

// Keyed by the branch character, with one to three stems each and the main one first, so the inner
// order matters. The map itself is unordered, so iterating it does not follow the branch cycle.
const std::unordered_map<std::string, std::vector<std::string>> HiddenStems = {
    {"子", {"癸"}}, {"丑", {"己", "癸", "辛"}}, {"寅", {"甲", "丙", "戊"}}, {"卯", {"乙"}},
    {"辰", {"戊", "乙", "癸"}}, {"巳", {"丙", "庚", "戊"}}, {"午", {"丁", "己"}}, {"未", {"己", "丁", "乙"}},
    {"申", {"庚", "壬", "戊"}}, {"酉", {"辛"}}, {"戌", {"戊", "辛", "丁"}}, {"亥", {"壬", "甲"}},
};

const std::map<int, std::vector<std::int32_t>> ReservedNumberLists;

} // namespace calendar::almanac
