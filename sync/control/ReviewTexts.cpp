/*
 * Turns one sync review into the words a user reads: a title, a scope line and a detail text. A
 * review is a JSON object whose request holds this device's patch and operation and whose response
 * holds the cloud's payload, deletion flag and reasons for what cannot be stored. The detail first
 * tells deletions apart from changes; a change is shown by walking one table of fields and passing
 * both sides through the same value formatter. Folder names, case questions and notes come from
 * the store through queries cut to what a view shows. Absent or wrongly typed JSON gives empty or
 * fallback words, not an error.
 */
#include "sync/control/ReviewTexts.h"

#include "store/BoundedRead.h"
#include "store/FolderOrder.h"
#include "store/Store.h"
#include "store/TextRules.h"

#include <QJsonArray>
#include <QSet>
#include <QSqlQuery>
#include <QStringList>

#include <cmath>
#include <utility>

namespace synccontrol {
namespace {

// Qt returns an empty object for a missing or wrongly typed level, so a review without a request
// simply yields a patch with no keys.
QJsonObject patchOf(const QJsonObject& review)
{
    return review.value(QStringLiteral("request")).toObject().value(QStringLiteral("patch")).toObject();
}

// What the cloud holds of the entity. When it is absent the object is empty, and differs() then
// counts each key of the patch as a difference.
QJsonObject payloadOf(const QJsonObject& review)
{
    return review.value(QStringLiteral("response")).toObject().value(QStringLiteral("authoritativePayload")).toObject();
}

QString kindOf(const QJsonObject& review)
{
    return review.value(QStringLiteral("kind")).toString();
}

// Looks at this device's own operation; a deletion made in the cloud is read by cloudDeleted()
// instead.
bool isDeletion(const QJsonObject& review)
{
    return review.value(QStringLiteral("request")).toObject().value(QStringLiteral("operation")).toString()
            == QLatin1String("delete");
}

bool cloudDeleted(const QJsonObject& review)
{
    const QJsonValue deleted = review.value(QStringLiteral("response")).toObject().value(QStringLiteral("deleted"));
    // A JSON true is required: the text "true" or the number 1 does not count as deleted.
    return deleted.isBool() && deleted.toBool();
}

// The fallback stands in for a missing or non-string value; an empty string is a value and is
// returned as it is.
QString textOr(const QJsonValue& value, const QString& fallback = {})
{
    return value.isString() ? value.toString() : fallback;
}

// The patch changes key to something the payload does not hold.
bool differs(const QJsonObject& patch, const QJsonObject& payload, const QString& key)
{
    // A key the payload lacks reads as undefined, which is unequal even to null, so it counts as a
    // difference. A key that only the payload has does not.
    return patch.contains(key) && patch.value(key) != payload.value(key);
}

// Key and label of every field the detail shows, in the order shown.
const std::pair<const char*, const char*> kFields[] = {
    {"title", "卦例名称"},
    {"question", "所问何事"},
    {"folderId", "分类"},
    {"verificationStatus", "应验状态"},
    {"includeInStatistics", "统计设置"},
    {"judgment", "断语"},
    {"content", "批注"},
    {"name", "分类名称"},
    {"sortMode", "排列方式"},
    {"folderOrder", "分类顺序"},
    {"showAdditionalInformation", "显示附加信息"},
    {"showAllHiddenSpirits", "显示与播报全部伏藏爻"},
    {"showNaJia", "显示与播报爻位纳甲天干"},
    {"distinguishZiHours", "日干支区分早晚子时"},
    {"changedLineIntensity", "变卦显示强度"},
    {"detailedNarrationEnabled", "详细播报爻位内容"},
    {"changedHexagramNarrationEnabled", "朗读完整变卦内容"},
    {"includeLinePosition", "爻位名称播报"},
    {"includeLineYinYang", "爻位阴阳播报"},
    {"baziIncludeItemPrefixes", "八字播报项目前缀"},
    {"almanacLunarFirst", "万年历日期播报方式"},
    {"lineNarrationPacing", "爻位内容朗读方式"},
    {"lineNarrationSixSpiritPosition", "六神位置"},
    {"lineNarrationHiddenSpiritPosition", "伏藏位置"},
    {"lineNarrationBranchFirst", "六亲地支"},
    {"baziStartMethod", "起运折算"},
    {"shakeSoundEnabled", "摇一摇音效"},
    {"tabletAbbreviateLabels", "六神六亲显示简写"},
    {"oneShakeEnabled", "一次摇出六爻"},
};

// Fields whose lines carry no label: their values speak for themselves.
bool unlabelled(const QString& key)
{
    return key == QLatin1String("judgment") || key == QLatin1String("content") || key == QLatin1String("name")
            || key == QLatin1String("folderOrder");
}

// Scans the table in order and returns the text of the first equal code, or the fallback when none
// matches, as with an empty value. Codes are compared as Latin-1, while the texts are UTF-8
// literals and must be decoded as such.
QString fromTable(const QString& value, std::initializer_list<std::pair<const char*, const char*>> table,
        const char* fallback)
{
    for (const auto& [code, text] : table) {
        if (value == QLatin1String(code)) {
            return QString::fromUtf8(text);
        }
    }
    return QString::fromUtf8(fallback);
}

// Only a missing folder gets the substitute words; a folder whose stored name is empty gives an
// empty text.
QString folderName(const FolderNames& folders, const QString& id)
{
    return folders.nameOf(id).value_or(QStringLiteral("已不在本机的分类"));
}

// The names of the folders of an order as a device shows them, as far as a view shows them: the
// folders the order names, then those it does not name in the order they were made (an order never
// set names none). The folders beyond are not looked up.
QString folderOrderText(const FolderNames& folders, const QJsonArray& ids)
{
    QString names;
    QSet<QString> named;
    const auto add = [&names](const QString& name) {
        if (!names.isEmpty()) {
            names += QStringLiteral("、");
        }
        names += name;
    };
    for (const QJsonValue& id : ids) {
        // Tested before the next lookup, so the loop goes past the limit by one name at most and
        // the ids after it cost no query.
        if (names.size() > shownTextUnits) {
            return shownText(names);
        }
        // The id is recorded even when its folder is gone, so that the second loop leaves out
        // exactly the ids the order mentions.
        named.insert(textOr(id));
        add(folderName(folders, textOr(id)));
    }
    // Each name takes at least one unit and its separator one more.
    for (const auto& [id, name] : folders.inMadeOrder(ids.size() + shownTextUnits / 2 + 1)) {
        // At most ids.size() of the fetched folders are skipped as already named, which leaves
        // enough to fill the view. If shownTextUnits were 200 and the order named 3 ids, 104 rows
        // are asked for; 101 remain, and with one-unit names and 100 separators they make 201
        // units, just past the limit.
        if (names.size() > shownTextUnits) {
            break;
        }
        if (!named.contains(id)) {
            add(name);
        }
    }
    return shownText(names);
}

// The case's question as written, read as far as a view shows it.
QString caseQuestion(Store& store, const QString& caseId)
{
    // The id is bound as a value, and only the payload expression is put into the SQL text. A
    // missing case and a case without a question both give an empty string, which scopeOf() turns
    // into its substitute words.
    QSqlQuery row = store.execute(QStringLiteral("SELECT json_extract(%1,'$.question') FROM records r WHERE r.id=?")
                                          .arg(store::shownPayloadSql(QStringLiteral("records"), QStringLiteral("r"))),
            {caseId});
    return row.next() ? row.value(0).toString() : QString();
}

QString plainValueText(const QJsonValue& value)
{
    if (value.isBool()) {
        return value.toBool() ? QStringLiteral("开启") : QStringLiteral("关闭");
    }
    if (value.isDouble()) {
        return QString::number(value.toDouble(), 'g', 6);
    }
    const QString text = textOr(value);
    return text.isEmpty() ? QStringLiteral("空") : shownText(text);
}

// A note's review targets the note, so its case comes from the patch, or from the payload when the
// patch does not carry it. For other kinds the target itself is taken. The result may be empty,
// and the caller has to test for that.
QString caseIdOf(const QJsonObject& review)
{
    if (kindOf(review) == QLatin1String("note")) {
        const QJsonValue own = patchOf(review).value(QStringLiteral("caseId"));
        return own.isString() ? own.toString() : textOr(payloadOf(review).value(QStringLiteral("caseId")));
    }
    return textOr(review.value(QStringLiteral("targetId")));
}

} // namespace

// Stops at the first patched key other than folderOrder whose value the payload does not match. A
// patch of folderOrder alone gives false, and the title and scope then speak of the folder order.
bool hasPreferenceValueDifference(const QJsonObject& review)
{
    if (kindOf(review) != QLatin1String("preferences")) {
        return false;
    }
    const QJsonObject patch = patchOf(review);
    const QJsonObject payload = payloadOf(review);
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (it.key() != QLatin1String("folderOrder") && it.value() != payload.value(it.key())) {
            return true;
        }
    }
    return false;
}

// The operation is tested before the kind, so a deletion of a folder, case or note gets the same
// title. A kind with no branch here falls through to the general title at the end.
QString reviewTitle(const QJsonObject& review)
{
    const QString kind = kindOf(review);
    const QJsonObject patch = patchOf(review);
    const QJsonObject payload = payloadOf(review);
    if (isDeletion(review)) {
        return QStringLiteral("删除差异");
    }
    if (kind == QLatin1String("group_name")) {
        return QStringLiteral("卦例组名称差异");
    }
    if (kind == QLatin1String("preferences")) {
        return hasPreferenceValueDifference(review) ? QStringLiteral("设置差异") : QStringLiteral("分类顺序差异");
    }
    if (kind == QLatin1String("folder")) {
        return differs(patch, payload, QStringLiteral("name")) ? QStringLiteral("分类名称差异")
                                                               : QStringLiteral("分类设置差异");
    }
    if (kind == QLatin1String("membership")) {
        return QStringLiteral("卦例组归属差异");
    }
    if (kind == QLatin1String("case")) {
        // The judgment wins when several fields differ: a patch that changes both title and
        // judgment is titled as a judgment difference.
        return differs(patch, payload, QStringLiteral("judgment")) ? QStringLiteral("断语内容差异")
                                                                   : QStringLiteral("卦例内容差异");
    }
    if (kind == QLatin1String("note")) {
        return QStringLiteral("批注内容差异");
    }
    return QStringLiteral("同步差异");
}

namespace {

// Returns the name uncut; reviewScopeText() does the cutting. Kinds without a branch of their own,
// membership among them, are named by the question of the case they belong to.
QString scopeOf(const QJsonObject& review, Store& store)
{
    const QString kind = kindOf(review);
    const QJsonObject patch = patchOf(review);
    const QJsonObject payload = payloadOf(review);
    if (isDeletion(review)) {
        // The entity was deleted on this device, so its name is taken from the cloud's payload:
        // title first, then name.
        const QJsonValue title = payload.value(QStringLiteral("title"));
        if (title.isString()) {
            return title.toString();
        }
        return textOr(payload.value(QStringLiteral("name")), QStringLiteral("已删除的数据"));
    }
    if (kind == QLatin1String("preferences")) {
        return hasPreferenceValueDifference(review) ? QStringLiteral("应用设置") : QStringLiteral("全部分类");
    }
    if (kind == QLatin1String("folder") || kind == QLatin1String("group_name")) {
        // This device's new name is preferred; the cloud's is used when the patch leaves the name
        // alone.
        const QJsonValue own = patch.value(QStringLiteral("name"));
        return own.isString() ? own.toString() : textOr(payload.value(QStringLiteral("name")));
    }
    const QString caseId = caseIdOf(review);
    // No query is made without an id. An id that finds no case, or a case with no question, ends
    // in the same substitute words.
    const QString question = caseId.isEmpty() ? QString() : caseQuestion(store, caseId);
    return question.isEmpty() ? QStringLiteral("已不在本机的卦例") : question;
}

// A line of a text the cloud keeps, when it is not empty.
void addCloudText(QStringList& lines, const char* label, const QJsonValue& value)
{
    // The label decides whose text the line claims to be, since callers also pass texts held on
    // this device. Empty and non-string values add no line and so take none of the detail's room.
    const QString text = textOr(value);
    if (!text.isEmpty()) {
        lines.append(QString::fromUtf8(label) + shownText(text, rowTextUnits));
    }
}

// A case or note under a deletion that this device set aside: named by what it could store of it
// (a case's question, a note's text), and why it cannot store the rest.
QString unstorableLine(const QJsonObject& entity, bool changed)
{
    const bool isCase = entity.value(QStringLiteral("entityType")) == QJsonValue(QStringLiteral("case"));
    // The label depends on both tests: a changed case, a new case, a changed note or a new note.
    // Anything whose entityType is not "case" is worded as a note.
    const char* label = isCase ? (changed ? "云端改动卦例：" : "云端新增卦例：") : (changed ? "云端改动批注：" : "云端新增批注：");
    const QJsonObject held = entity.value(QStringLiteral("payload")).toObject();
    const QString name = textOr(held.value(isCase ? QStringLiteral("question") : QStringLiteral("content")));
    // With a name the line reads label, name, separator, reason; without one the separator is left
    // out too, so the reason follows the label directly.
    return QString::fromUtf8(label) + (name.isEmpty() ? QString() : shownText(name, rowTextUnits) + QStringLiteral(" · "))
            + QStringLiteral("无法存入本机（%1）").arg(shownText(entity.value(QStringLiteral("unstorable")).toString()));
}

// The room for named items. The details open with two lines for the two sides, hence the tests
// against namedAtMost + 2, which is 10 lines. The test comes before an item is added, and an item
// may add more than one line: at 9 lines a cloud case with question and judgment still goes in and
// makes 11.
constexpr qsizetype namedAtMost = 8;

// The texts this device holds of a case, which go with it: its judgment (unless the cloud's line
// shows the same text) and its notes, read as far as a row shows them. Lines beyond the detail's
// room are counted.
void addHeldTexts(QStringList& lines, qsizetype& others, Store& store, const QString& caseId, const QString& shownJudgment)
{
    // The leading 0 or 1 tells a judgment from a note once the two queries are joined. One
    // character more than a row shows is read, so a longer text still arrives longer than the row
    // while the rest of it stays unread. The numbered parameters let one bound id and one length
    // serve both halves.
    QSqlQuery rows = store.execute(
            QStringLiteral("SELECT 0,substr(json_extract(%1,'$.judgment'),1,?2) FROM records r WHERE r.id=?1 UNION ALL "
                           "SELECT 1,substr(content,1,?2) FROM (SELECT content FROM notes WHERE record=?1 "
                           "ORDER BY created_at,id) ")
                    .arg(store::shownPayloadSql(QStringLiteral("records"), QStringLiteral("r"))),
            {caseId, rowTextUnits + 1});
    while (rows.next()) {
        const bool note = rows.value(0).toInt() == 1;
        const QString text = rows.value(1).toString();
        // Both judgments are compared as cut for a row. The local one was read only that far, so
        // comparing it with the cloud's full text would make two equal long judgments look
        // different.
        if (text.isEmpty() || (!note && shownText(text, rowTextUnits) == shownText(shownJudgment, rowTextUnits))) {
            continue;
        }
        // The count goes back to the caller through the reference, since the caller adds up
        // several sources before it writes one closing line.
        if (lines.size() >= namedAtMost + 2) {
            ++others;
        } else {
            addCloudText(lines, note ? "本机批注：" : "本机断语：", text);
        }
    }
}

// What taking the cloud's deletion removes here: this device's texts of the entity, and of a
// folder the cases in it with theirs.
QString cloudDeletionDetail(const QJsonObject& review, Store& store)
{
    QStringList lines{QStringLiteral("本机：保留修改"), QStringLiteral("云端：已删除")};
    qsizetype others = 0;
    const QString kind = kindOf(review);
    const QString target = textOr(review.value(QStringLiteral("targetId")));
    if (kind == QLatin1String("case")) {
        addHeldTexts(lines, others, store, target, QString());
    } else if (kind == QLatin1String("note")) {
        // The target id of a note review is the note itself, so at most one row comes back.
        QSqlQuery row = store.execute(QStringLiteral("SELECT substr(content,1,?) FROM notes WHERE id=?"),
                {rowTextUnits + 1, target});
        // When the note's row is no longer here, the content in the patch stands in for it, so the
        // user still sees what this device had written.
        addCloudText(lines, "本机批注：",
                row.next() ? QJsonValue(row.value(0).toString()) : patchOf(review).value(QStringLiteral("content")));
    } else if (kind == QLatin1String("folder")) {
        QSqlQuery rows = store.execute(
                QStringLiteral("SELECT r.id,substr(json_extract(%1,'$.question'),1,?2) FROM records r WHERE r.folder=?1 "
                               "ORDER BY r.seq")
                        .arg(store::shownPayloadSql(QStringLiteral("records"), QStringLiteral("r"))),
                {target, rowTextUnits + 1});
        // The cases are copied out and the query finished before the loop below, because
        // addHeldTexts() runs a query of its own for each case.
        QList<std::pair<QString, QString>> cases;
        while (rows.next()) {
            cases.append({rows.value(0).toString(), rows.value(1).toString()});
        }
        rows.finish();
        for (const auto& [id, question] : cases) {
            if (lines.size() >= namedAtMost + 2) {
                ++others;
            } else {
                addCloudText(lines, "本机卦例：", question);
            }
            // Runs even when the detail is full, so that the judgments and notes of the later
            // cases still enter the count.
            addHeldTexts(lines, others, store, id, QString());
        }
    }
    if (others > 0) {
        lines.append(QStringLiteral("另有%1项本机内容").arg(others));
    }
    return lines.join(QLatin1Char('\n'));
}

// What keeping a deletion takes with it: the cloud's texts of the entity, and what the cloud holds
// under it that this device never held (another device's new cases and notes, and those it changed
// or moved in there), a few named and the others counted, with what this device holds of those
// cases (the texts it wrote in a case it shows elsewhere, or as the start-up repair's stand-in).
QString deletionDetail(const QJsonObject& review, Store& store)
{
    const QJsonObject payload = payloadOf(review);
    // A cloud side this device cannot store is named with why.
    const QJsonValue unstorable = review.value(QStringLiteral("response")).toObject().value(QStringLiteral("unstorable"));
    QStringList lines{QStringLiteral("本机：已删除"),
            unstorable.isString()
                    ? QStringLiteral("云端：保留记录 · 无法存入本机（%1）").arg(shownText(unstorable.toString()))
                    : QStringLiteral("云端：保留记录")};
    addCloudText(lines, "云端断语：", payload.value(QStringLiteral("judgment")));
    if (kindOf(review) == QLatin1String("note")) {
        addCloudText(lines, "云端批注：", payload.value(QStringLiteral("content")));
    }
    const QJsonArray unseen = review.value(QStringLiteral("response")).toObject().value(QStringLiteral("unseen")).toArray();
    qsizetype others = 0;
    for (const QJsonValue& value : unseen) {
        const QJsonObject entity = value.toObject();
        const QJsonObject held = entity.value(QStringLiteral("payload")).toObject();
        // Only a JSON true marks the entity as changed; a missing flag words it as new.
        const bool changed = entity.value(QStringLiteral("changed")) == QJsonValue(true);
        if (lines.size() >= namedAtMost + 2) {
            // An entity met after the room is used up counts as one, and what this device holds of
            // it is not read.
            ++others;
        } else if (entity.value(QStringLiteral("unstorable")).isString()) {
            // Tested before the entity type, because the reason has to be shown for a case and a
            // note alike.
            lines.append(unstorableLine(entity, changed));
        } else if (entity.value(QStringLiteral("entityType")) == QJsonValue(QStringLiteral("case"))) {
            addCloudText(lines, changed ? "云端改动卦例：" : "云端新增卦例：", held.value(QStringLiteral("question")));
            addCloudText(lines, "云端断语：", held.value(QStringLiteral("judgment")));
            // The cloud's judgment is passed along so that an equal local one is not listed a
            // second time.
            addHeldTexts(lines, others, store, textOr(entity.value(QStringLiteral("entityId"))),
                    textOr(held.value(QStringLiteral("judgment"))));
        } else {
            addCloudText(lines, changed ? "云端改动批注：" : "云端新增批注：", held.value(QStringLiteral("content")));
        }
    }
    if (others > 0) {
        lines.append(QStringLiteral("另有%1项云端内容本机尚未见过").arg(others));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// The cut is made here once for all branches of scopeOf(), some of which return a title or name of
// any length.
QString reviewScopeText(const QJsonObject& review, Store& store)
{
    // A line of the list of differences.
    return shownText(scopeOf(review, store), rowTextUnits);
}

// Hits and misses are both cached, so an id met on both sides of a difference costs one lookup.
// The cache lasts as long as the object: a folder renamed meanwhile keeps its old name here, so
// make a new object for each text, as reviewDetailText() does.
std::optional<QString> FolderNames::nameOf(const QString& id) const
{
    if (store == nullptr) {
        return std::nullopt;
    }
    auto found = known.find(id);
    if (found == known.end()) {
        const QJsonObject folder = store->folder(id);
        found = known.insert(id, folder.isEmpty() ? std::nullopt
                                                  : std::optional(folder.value(QStringLiteral("name")).toString()));
    }
    return found.value();
}

// The names read here do not enter the cache of nameOf(). The count must not be negative, since
// SQLite takes a negative LIMIT as no limit at all.
QList<std::pair<QString, QString>> FolderNames::inMadeOrder(qsizetype count) const
{
    QList<std::pair<QString, QString>> folders;
    if (store == nullptr) {
        return folders;
    }
    QSqlQuery rows = store->execute(QStringLiteral("SELECT id,name FROM folders %1 LIMIT ?")
                                            .arg(QLatin1String(folderMadeOrder)),
            {count});
    while (rows.next()) {
        folders.append({rows.value(0).toString(), rows.value(1).toString()});
    }
    return folders;
}

// Chooses the wording by key, and keys without a branch go to plainValueText(). Most branches also
// give words for a missing or unknown value: an absent includeInStatistics reads as not counted. A
// field added to kFields with coded values needs a branch here, or its raw code is shown.
QString reviewValueText(const FolderNames& folders, const QString& key, const QJsonValue& value)
{
    if (key == QLatin1String("folderOrder")) {
        return folderOrderText(folders, value.toArray());
    }
    if (key == QLatin1String("folderId")) {
        return folderName(folders, textOr(value));
    }
    if (key == QLatin1String("verificationStatus")) {
        // "unverified": the case did not come true, as the statistics count it.
        return fromTable(textOr(value),
                {{"unknown", "未知"}, {"verified", "已应验"}, {"failed", "未应验"}, {"fulfilled", "已应验"},
                        {"unfulfilled", "未应验"}, {"unverified", "未应验"}},
                "未知");
    }
    if (key == QLatin1String("includeInStatistics")) {
        return value.toBool(false) ? QStringLiteral("计入统计") : QStringLiteral("不计入统计");
    }
    if (key == QLatin1String("sortMode")) {
        return fromTable(textOr(value),
                {{"time_desc", "时间从新到旧"}, {"time_asc", "时间从旧到新"}, {"title_asc", "名称正序"},
                        {"title_desc", "名称倒序"}},
                "默认排列");
    }
    if (key == QLatin1String("lineNarrationPacing")) {
        // Any value other than "continuous", a missing one included, reads as the pausing style.
        return value == QJsonValue(QStringLiteral("continuous")) ? QStringLiteral("平铺直叙") : QStringLiteral("逐句停顿");
    }
    if (key == QLatin1String("lineNarrationSixSpiritPosition") || key == QLatin1String("lineNarrationHiddenSpiritPosition")) {
        return fromTable(textOr(value),
                {{"afterYinYang", "爻位阴阳后"}, {"beforePrimary", "本卦前"}, {"afterPrimary", "本卦后"},
                        {"beforeChanged", "变卦前"}, {"afterChanged", "变卦后"}},
                "空");
    }
    if (key == QLatin1String("baziStartMethod")) {
        return value == QJsonValue(QStringLiteral("seconds")) ? QStringLiteral("按秒折算") : QStringLiteral("按时辰折算");
    }
    if (key == QLatin1String("almanacLunarFirst")) {
        return value.toBool(false) ? QStringLiteral("农历在前") : QStringLiteral("公历在前");
    }
    if (key == QLatin1String("lineNarrationBranchFirst")) {
        return value.toBool(false) ? QStringLiteral("地支在前") : QStringLiteral("六亲在前");
    }
    if (key == QLatin1String("changedLineIntensity")) {
        const double number = value.toDouble(0.0);
        // Only a finite whole number below 2^53 in size is converted, because casting a double
        // beyond the integer's range is undefined. So 60 reads 60%, while 60.5 or a text reads 0%.
        const bool integral = value.isDouble() && std::isfinite(number) && std::floor(number) == number
                && std::fabs(number) < 9.007199254740992e15;
        return QString::number(integral ? static_cast<qint64>(number) : 0) + QLatin1Char('%');
    }
    return plainValueText(value);
}

// The cloud's deletion is tested first, so a review deleted on both sides is told from the cloud's
// side. Membership and group names have fixed layouts; the other kinds go through the field table.
QString reviewDetailText(const QJsonObject& review, Store& store)
{
    const QString kind = kindOf(review);
    const QJsonObject patch = patchOf(review);
    const QJsonObject payload = payloadOf(review);
    const QString pair = QStringLiteral("本机：%1\n云端：%2");
    if (cloudDeleted(review)) {
        return cloudDeletionDetail(review, store);
    }
    if (isDeletion(review)) {
        return deletionDetail(review, store);
    }
    if (kind == QLatin1String("membership")) {
        const QString none = QStringLiteral("未加入卦例组");
        // Both names are passed in one arg() call, which fills the two places together. With
        // chained calls, a group name containing "%2" would be taken for the second place.
        return pair.arg(shownText(textOr(patch.value(QStringLiteral("group")).toObject().value(QStringLiteral("name")), none)),
                shownText(textOr(payload.value(QStringLiteral("group")).toObject().value(QStringLiteral("name")), none)));
    }
    if (kind == QLatin1String("group_name")) {
        return pair.arg(shownText(textOr(patch.value(QStringLiteral("name")))),
                shownText(textOr(payload.value(QStringLiteral("name")))));
    }
    // One object serves the whole detail, so both sides share its looked-up names.
    const FolderNames folders(store);
    // The cloud's side of a review the device cannot store is told by its reason.
    const QJsonValue unstorable = review.value(QStringLiteral("response")).toObject().value(QStringLiteral("unstorable"));
    QStringList lines;
    for (const auto& [field, label] : kFields) {
        const QString key = QString::fromLatin1(field);
        // Normally only differing fields are listed; with an unstorable cloud side there is
        // nothing to compare, so the patched fields are all listed. For a patch of title A and
        // judgment B against a payload of title A and judgment C, the title is skipped and the
        // judgment gives two lines, B for this device and C for the cloud.
        if (unstorable.isString() ? !patch.contains(key) : !differs(patch, payload, key)) {
            continue;
        }
        const QString prefix = unlabelled(key) ? QString() : QString::fromUtf8(label) + QStringLiteral(" · ");
        lines.append(prefix + QStringLiteral("本机：") + reviewValueText(folders, key, patch.value(key)));
        lines.append(prefix + QStringLiteral("云端：")
                + (unstorable.isString() ? QStringLiteral("无法存入本机（%1）").arg(shownText(unstorable.toString()))
                                         : reviewValueText(folders, key, payload.value(key))));
    }
    // Patched keys that kFields does not know add no line, so a review made up of such keys gives
    // an empty text.
    return lines.join(QLatin1Char('\n'));
}

} // namespace synccontrol
