/*
 * Pins the exact Chinese wording of sync status lines and of the reviews that set a local change
 * against the cloud's version. Most tests are table driven: a slot ending in _data fills the rows,
 * and QtTest then runs the slot of the same name once per row, fetching the columns by name. The
 * status tests need no store. The review tests that derive scope and detail open a workspace
 * first, because those texts look up case questions and folder names by id.
 */
#include "ControlFixture.h"
#include "support/TestRegistry.h"
#include "sync/control/ReviewTexts.h"
#include "sync/control/SyncStatusText.h"
#include "store/TextRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace synccontrol;

// A status travels as plain text: a failed reply becomes a status string, that string becomes the
// shown one, and its kind and transience are read from the characters alone. Changing a wording in
// one place only can therefore move a status into another class.
class StatusTextTest : public QObject {
    Q_OBJECT

private slots:
    void failureMessages_data()
    {
        // The values streamed into each row follow the order of these columns, and QFETCH finds
        // them by the same name and type.
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        // The first matching row wins: review and maintenance beat a 5xx status.
        QTest::newRow("review over 503") << "SYNC_REVIEW_REQUIRED" << 503 << "同步需要处理";
        QTest::newRow("maintenance over 500") << "SYNC_MAINTENANCE" << 500 << "云同步维护中";
        QTest::newRow("500") << "SERVER_ERROR" << 500 << "同步服务暂不可用";
        // Status 0 gives nothing to match, so the code alone picks this text, the same one a plain
        // 500 gets.
        QTest::newRow("storage") << "SYNC_STORAGE_ERROR" << 0 << "同步服务暂不可用";
        // The status outranks the timeout code: NETWORK_TIMEOUT with 429 reads as too many
        // requests, while with 0 in the next row it reads as a timeout.
        QTest::newRow("429 over timeout") << "NETWORK_TIMEOUT" << 429 << "同步请求过于频繁";
        QTest::newRow("timeout") << "NETWORK_TIMEOUT" << 0 << "同步连接超时";
        // "X" is a code without a text of its own, so the status decides: 408 still counts as a
        // timeout, and 499 further down falls through to the general "同步未完成".
        QTest::newRow("408") << "X" << 408 << "同步连接超时";
        QTest::newRow("offline") << "NETWORK_UNAVAILABLE" << 0 << "网络连接异常";
        QTest::newRow("499") << "X" << 499 << "同步未完成";
        // A superseded run gets no special wording and ends at the same fallback as an unknown
        // code.
        QTest::newRow("superseded") << "SYNC_SUPERSEDED" << 0 << "同步未完成";
    }
    void failureMessages()
    {
        QFETCH(QString, code);
        QFETCH(int, status);
        QFETCH(QString, text);
        // The reply's own message "m" occurs in none of the expected texts, so a reply message
        // leaking into the status line would fail here.
        QCOMPARE(syncFailureMessage(session::AccountReply{{}, code, QStringLiteral("m"), status}), text);
    }

    void displayAndKind_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("kind");
        // The kinds are passed as int because a QtTest column needs a type known to Qt's meta-type
        // system, which int is without registration.
        const int synced = int(SyncStatusKind::Synced);
        const int failure = int(SyncStatusKind::Failure);
        const int neutral = int(SyncStatusKind::Neutral);
        QTest::newRow("done") << "同步完成" << "已同步" << synced;
        QTest::newRow("review") << "同步需要处理" << "同步需要处理" << failure;
        QTest::newRow("offline") << "网络连接异常" << "网络连接异常" << failure;
        QTest::newRow("not saved") << "同步状态未能保存" << "同步状态未能保存" << failure;
        QTest::newRow("syncing") << "正在同步" << "正在同步" << neutral;
        QTest::newRow("off") << "云同步已关闭" << "云同步已关闭" << neutral;
        QTest::newRow("signed out") << "未登录" << "未登录" << neutral;
        // Matching is exact and nothing is trimmed: with one leading space the failure text is
        // shown unchanged and is no longer classed as a failure.
        QTest::newRow("padded failure") << " 同步未完成" << " 同步未完成" << neutral;
    }
    void displayAndKind()
    {
        QFETCH(QString, status);
        QFETCH(QString, shown);
        QFETCH(int, kind);
        QCOMPARE(displayedSyncStatus(status), shown);
        // The kind is taken from the shown text, not from the raw status, so displayedSyncStatus
        // has to be applied first.
        QCOMPARE(int(syncStatusKind(shown)), kind);
        // The raw "同步完成" is not itself a success colour: only the shown form is.
        QCOMPARE(syncStatusKind(QStringLiteral("同步完成")), SyncStatusKind::Neutral);
    }

    // Filters all 17 texts and keeps their order, so a missing, extra or moved text fails the
    // comparison. "同步需要处理" is a failure by kind but not a transient one. The seven are the other
    // texts that failureMessages expects, plus "同步状态未能保存".
    void transientFailuresAreExactlySeven()
    {
        const QStringList all{"云同步已关闭", "自动同步已开启", "手动同步已开启", "等待自动同步", "有待同步内容",
                "正在同步", "同步完成", "同步需要处理", "未登录", "同步状态未能保存", "云同步维护中",
                "同步服务暂不可用", "同步请求过于频繁", "同步连接超时", "网络连接异常", "同步未完成", "已同步"};
        QStringList transient;
        for (const QString& text : all) {
            if (isTransientSyncFailure(text)) {
                transient.append(text);
            }
        }
        QCOMPARE(transient, (QStringList{"同步状态未能保存", "云同步维护中", "同步服务暂不可用", "同步请求过于频繁",
                                    "同步连接超时", "网络连接异常", "同步未完成"}));
    }

    void lastSyncLineDropsSecondsInLocalTime()
    {
        // An invalid QDateTime stands for no sync so far and must not be formatted as a date.
        QCOMPARE(lastSyncLine(QDateTime()), QStringLiteral("尚未同步"));
        // One millisecond before the next minute, to tell cutting from rounding: at UTC+8 this
        // must read 16:00, where rounding would give 16:01.
        const QDateTime utc(QDate(2024, 5, 1), QTime(8, 0, 59, 999), Qt::UTC);
        const QString local = utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        QCOMPARE(lastSyncLine(utc), QStringLiteral("上次同步：") + local);
        QVERIFY(local.endsWith(QLatin1String(":00")));
    }
};

// In a review, request.patch holds the local side and response.authoritativePayload the cloud's.
// The kind and the patched keys choose the title, the scope names the item concerned, and the
// detail sets 本机 lines against 云端 lines.
class ReviewTextsTest : public QObject {
    Q_OBJECT

private slots:
    // The rows rely on what the test slot stores: case C with the question "问财运" and folder F
    // named "默认". The ids "gone" and "missing" are deliberately absent, to reach the fallback
    // texts.
    void titlesScopesAndDetails_data()
    {
        QTest::addColumn<QByteArray>("review");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("detail");
        QTest::newRow("judgment")
                << QByteArray(R"({"kind":"case","targetId":"C","request":{"patch":{"judgment":"乙"}},
                        "response":{"authoritativePayload":{"judgment":"甲"}}})")
                << "断语内容差异" << "问财运" << "本机：乙\n云端：甲";
        // The judgment is the same on both sides and gets no line. With the question in the patch
        // the title becomes the general one for cases, and each line carries its field's label,
        // unlike the row with a judgment alone.
        QTest::newRow("question")
                << QByteArray(R"({"kind":"case","targetId":"C","request":{"patch":{"question":"新","judgment":"同"}},
                        "response":{"authoritativePayload":{"question":"旧","judgment":"同"}}})")
                << "卦例内容差异" << "问财运" << "所问何事 · 本机：新\n所问何事 · 云端：旧";
        QTest::newRow("intensity")
                << QByteArray(R"({"kind":"preferences","request":{"patch":{"changedLineIntensity":80}},
                        "response":{"authoritativePayload":{"changedLineIntensity":100}}})")
                << "设置差异" << "应用设置" << "变卦显示强度 · 本机：80%\n变卦显示强度 · 云端：100%";
        // A patch of nothing but folderOrder has its own title and scope instead of the settings
        // ones. Ids are turned into names one by one, so F reads "默认" and the unknown id still
        // keeps its place in the list.
        QTest::newRow("folder order only")
                << QByteArray(R"({"kind":"preferences","request":{"patch":{"folderOrder":["F","gone"]}},
                        "response":{"authoritativePayload":{"folderOrder":["F"]}}})")
                << "分类顺序差异" << "全部分类" << "本机：默认、已不在本机的分类\n云端：默认";
        QTest::newRow("case moved to a folder not here")
                << QByteArray(R"({"kind":"case","targetId":"C","request":{"patch":{"folderId":"F"}},
                        "response":{"authoritativePayload":{"folderId":"gone"}}})")
                << "卦例内容差异" << "问财运" << "分类 · 本机：默认\n分类 · 云端：已不在本机的分类";
        // The deleted flag replaces the usual pair of lines, and the local note text follows so
        // the user sees what is at stake. There is no targetId, so the scope is found through the
        // payload's caseId.
        QTest::newRow("cloud deleted whatever the kind")
                << QByteArray(R"({"kind":"note","request":{"patch":{"content":"x"}},
                        "response":{"deleted":true,"authoritativePayload":{"caseId":"C"}}})")
                << "批注内容差异" << "问财运" << "本机：保留修改\n云端：已删除\n本机批注：x";
        QTest::newRow("note of a case not here")
                << QByteArray(R"({"kind":"note","request":{"patch":{"content":"x"}},
                        "response":{"authoritativePayload":{"caseId":"missing","content":"y"}}})")
                << "批注内容差异" << "已不在本机的卦例" << "本机：x\n云端：y";
        QTest::newRow("deletion without title or name")
                << QByteArray(R"({"kind":"case","request":{"operation":"delete"},
                        "response":{"authoritativePayload":{}}})")
                << "删除差异" << "已删除的数据" << "本机：已删除\n云端：保留记录";
        // The title is a number and is passed over, so the scope falls to the name.
        QTest::newRow("deletion of a folder")
                << QByteArray(R"({"kind":"folder","request":{"operation":"delete"},
                        "response":{"authoritativePayload":{"title":5,"name":"旧分类"}}})")
                << "删除差异" << "旧分类" << "本机：已删除\n云端：保留记录";
        // A deletion is shown with the cloud's texts it would take: the entity's own, and what
        // another device added under it that this device never held, the first ones named.
        QTest::newRow("deletion of a case the cloud wrote on")
                << QByteArray(R"({"kind":"case","targetId":"C","request":{"operation":"delete"},
                        "response":{"authoritativePayload":{"title":"问财运","judgment":"乙的断语"},
                        "unseen":[{"entityType":"note","entityId":"N","payload":{"caseId":"C","content":"乙的批注"}}]}})")
                << "删除差异" << "问财运" << "本机：已删除\n云端：保留记录\n云端断语：乙的断语\n云端新增批注：乙的批注";
        // For a deletion the payload's caseId is not used for the scope: case C is in the store,
        // yet the general text for deleted data appears.
        QTest::newRow("deletion of a note")
                << QByteArray(R"({"kind":"note","request":{"operation":"delete"},
                        "response":{"authoritativePayload":{"caseId":"C","content":"乙改的批注"}}})")
                << "删除差异" << "已删除的数据" << "本机：已删除\n云端：保留记录\n云端批注：乙改的批注";
        // Of nine unseen entries the first seven are named. They take eight lines, since the first
        // case also brings its judgment while the second has none. The remaining 9 - 7 = 2 are
        // only counted in the last line.
        QTest::newRow("deletion of a folder with many new cases")
                << QByteArray(R"({"kind":"folder","request":{"operation":"delete"},
                        "response":{"authoritativePayload":{"name":"旧分类"},"unseen":[
                        {"entityType":"case","entityId":"1","payload":{"question":"问一","judgment":"断一"}},
                        {"entityType":"case","entityId":"2","payload":{"question":"问二"}},
                        {"entityType":"note","entityId":"3","payload":{"content":"注三"}},
                        {"entityType":"note","entityId":"4","payload":{"content":"注四"}},
                        {"entityType":"note","entityId":"5","payload":{"content":"注五"}},
                        {"entityType":"note","entityId":"6","payload":{"content":"注六"}},
                        {"entityType":"note","entityId":"7","payload":{"content":"注七"}},
                        {"entityType":"note","entityId":"8","payload":{"content":"注八"}},
                        {"entityType":"note","entityId":"9","payload":{"content":"注九"}}]}})")
                << "删除差异" << "旧分类"
                << "本机：已删除\n云端：保留记录\n云端新增卦例：问一\n云端断语：断一\n云端新增卦例：问二\n"
                   "云端新增批注：注三\n云端新增批注：注四\n云端新增批注：注五\n云端新增批注：注六\n"
                   "云端新增批注：注七\n另有2项云端内容本机尚未见过";
        // An empty patch means the case belongs to no group locally. The cloud's group name is
        // read from the nested group object.
        QTest::newRow("membership left every group")
                << QByteArray(R"({"kind":"membership","targetId":"C","request":{"patch":{}},
                        "response":{"authoritativePayload":{"group":{"name":"组一"}}}})")
                << "卦例组归属差异" << "问财运" << "本机：未加入卦例组\n云端：组一";
        QTest::newRow("group name")
                << QByteArray(R"({"kind":"group_name","request":{"patch":{"name":"新组"}},
                        "response":{"authoritativePayload":{"name":"旧组"}}})")
                << "卦例组名称差异" << "新组" << "本机：新组\n云端：旧组";
        // When both sides carry a name, the local new one is the scope. The next row patches no
        // name, so there the cloud's name is used.
        QTest::newRow("folder rename")
                << QByteArray(R"({"kind":"folder","request":{"patch":{"name":"甲"}},
                        "response":{"authoritativePayload":{"name":"乙"}}})")
                << "分类名称差异" << "甲" << "本机：甲\n云端：乙";
        // An unknown sort mode reads as the default order instead of showing the raw value.
        QTest::newRow("folder setting")
                << QByteArray(R"({"kind":"folder","request":{"patch":{"sortMode":"title_asc"}},
                        "response":{"authoritativePayload":{"name":"乙","sortMode":"odd"}}})")
                << "分类设置差异" << "乙" << "排列方式 · 本机：名称正序\n排列方式 · 云端：默认排列";
        // A key missing in the cloud is not treated alike for every switch: the almanac one reads
        // as if false, the sound one as empty. The lines also differ from the order written here,
        // which QJsonObject does not preserve, as it sorts its keys.
        QTest::newRow("switch missing in the cloud")
                << QByteArray(R"({"kind":"preferences","request":{"patch":{"shakeSoundEnabled":true,"almanacLunarFirst":true}},
                        "response":{"authoritativePayload":{}}})")
                << "设置差异" << "应用设置"
                << "万年历日期播报方式 · 本机：农历在前\n万年历日期播报方式 · 云端：公历在前\n"
                   "摇一摇音效 · 本机：开启\n摇一摇音效 · 云端：空";
        // An unknown kind still finds its case through targetId, and a key without a label adds no
        // line, which leaves the detail empty.
        QTest::newRow("unknown kind")
                << QByteArray(R"({"kind":"tarot","targetId":"C","request":{"patch":{"unlisted":1}},
                        "response":{"authoritativePayload":{}}})")
                << "同步差异" << "问财运" << "";
    }
    void titlesScopesAndDetails()
    {
        QFETCH(QByteArray, review);
        QFETCH(QString, title);
        QFETCH(QString, scope);
        QFETCH(QString, detail);
        // A new workspace for each row, so the fixed ids below cannot collide with those of an
        // earlier row.
        controlfix::Workspace workspace;
        Store& store = workspace.store();
        const QString folder = store.addFolder(QStringLiteral("默认"));
        // The folder gets the fixed id the rows refer to before the record is inserted under it.
        store.execute(QStringLiteral("UPDATE folders SET id='F' WHERE id=?"), {folder});
        store.execute(QStringLiteral("INSERT INTO records(id,folder,payload) SELECT 'C','F',"
                                     "json_object('id','C','question','问财运')"));
        const QJsonObject object = QJsonDocument::fromJson(review).object();
        // A typing error in a row's JSON parses to an empty object. Stopping here reports that,
        // instead of a misleading difference in the texts.
        QVERIFY(!object.isEmpty());
        QCOMPARE(reviewTitle(object), title);
        QCOMPARE(reviewScopeText(object, store), scope);
        QCOMPARE(reviewDetailText(object, store), detail);
    }

    // A case's question and a value of megabytes (stored or sent by an older version) are shown
    // by their start with the views' mark, and so is a folder order of very many folders.
    void hugeTextsAreShownByTheirStart()
    {
        controlfix::Workspace workspace;
        Store& store = workspace.store();
        const QString folder = store.addFolder(QStringLiteral("默认"));
        // This character is a single UTF-16 unit, so left() below counts whole characters and the
        // cut cannot split one.
        const QString question = QString(QStringLiteral("问")).repeated(3000000);
        store.execute(QStringLiteral("INSERT INTO records(id,folder,payload) VALUES('H',?,json_object('id','H',"
                                     "'question',?))"),
                {folder, question});
        const QString judgment = QString(QStringLiteral("断")).repeated(2000000);
        // Uncut, the names would take 100000 × 2 units plus 99999 separators, 299999 in all.
        QJsonArray order;
        for (int i = 0; i < 100000; ++i) {
            order.append(folder);
        }
        const QJsonObject review{{"kind", "case"}, {"targetId", "H"},
                {"request", QJsonObject{{"patch", QJsonObject{{"judgment", judgment}}}}},
                {"response", QJsonObject{{"authoritativePayload", QJsonObject{{"judgment", "短"}}}}}};
        const QString scope = reviewScopeText(review, store);
        // The scope is cut at the row limit, while the detail below uses the limit for shown text.
        // That limit applies to the value alone, so the "本机：" prefix does not count towards it.
        QCOMPARE(scope, question.left(rowTextUnits) + QStringLiteral("…"));
        QCOMPARE(reviewDetailText(review, store),
                QStringLiteral("本机：") + judgment.left(shownTextUnits) + QStringLiteral("…\n云端：短"));
        const QString names = reviewValueText(FolderNames(store), QStringLiteral("folderOrder"), order);
        QVERIFY(names.startsWith(QStringLiteral("默认、默认、")));
        QVERIFY(names.endsWith(QStringLiteral("…")));
        // The extra unit is the ellipsis. Where exactly the list is cut is left open, only the
        // upper bound is fixed.
        QVERIFY(names.size() <= shownTextUnits + 1);
    }

    void valueTexts_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("unverified reads as not come true") << "verificationStatus" << QByteArray("\"unverified\"") << "未应验";
        QTest::newRow("fulfilled") << "verificationStatus" << QByteArray("\"fulfilled\"") << "已应验";
        QTest::newRow("odd status") << "verificationStatus" << QByteArray("3") << "未知";
        // Only a JSON boolean counts as true here: the number 1 reads as not included.
        QTest::newRow("statistics non-bool") << "includeInStatistics" << QByteArray("1") << "不计入统计";
        QTest::newRow("pacing") << "lineNarrationPacing" << QByteArray("\"continuous\"") << "平铺直叙";
        QTest::newRow("spirit position") << "lineNarrationHiddenSpiritPosition" << QByteArray("\"beforeChanged\"") << "变卦前";
        QTest::newRow("spirit position odd") << "lineNarrationSixSpiritPosition" << QByteArray("null") << "空";
        QTest::newRow("bazi seconds") << "baziStartMethod" << QByteArray("\"seconds\"") << "按秒折算";
        QTest::newRow("branch first") << "lineNarrationBranchFirst" << QByteArray("true") << "地支在前";
        // A fraction is not rounded: QJsonValue::toInt gives 0 for a number that is not whole.
        // Negative values are not clamped either, as the next row shows.
        QTest::newRow("intensity fraction") << "changedLineIntensity" << QByteArray("80.5") << "0%";
        QTest::newRow("intensity negative") << "changedLineIntensity" << QByteArray("-20") << "-20%";
        // A number under an unlisted key is shown with six significant digits.
        QTest::newRow("six digits") << "unlisted" << QByteArray("3.14159265") << "3.14159";
        QTest::newRow("object") << "title" << QByteArray("{}") << "空";
        QTest::newRow("empty text") << "title" << QByteArray("\"\"") << "空";
        // An empty folder order gives an empty string, unlike an empty title, which reads "空".
        QTest::newRow("empty order") << "folderOrder" << QByteArray("[]") << "";
    }
    void valueTexts()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, value);
        QFETCH(QString, text);
        // QJsonDocument parses an array or object at the top level, not a bare value, so each
        // value is wrapped in brackets and taken out again.
        const QJsonValue parsedValue = QJsonDocument::fromJson("[" + value + "]").array().at(0);
        QCOMPARE(reviewValueText(FolderNames{}, key, parsedValue), text);
    }
};

SHIYUAN_TEST(StatusTextTest)
SHIYUAN_TEST(ReviewTextsTest)

#include "TextsTest.moc"
