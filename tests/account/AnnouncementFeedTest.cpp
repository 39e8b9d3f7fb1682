/*
 * Puts sample bodies, read-state files and guest cursors through the announcement functions and
 * checks what comes back. The refusal table starts from a valid two-item body that each row spoils
 * in one respect, so a failure points at a single rule. Title, paragraph and total text length are
 * tried on both sides of their limits, the accepted side in a slot of its own. The slots keep no
 * state between them.
 */
#include "account/AnnouncementFeed.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <functional>

namespace {

QJsonObject paragraph(const QString& text, const QString& style)
{
    return {{"text", text}, {"style", style}};
}

QJsonObject announcement(const QString& id, const QString& title = "维护通知")
{
    return {{"id", id},
            {"title", title},
            {"paragraphs", QJsonArray{paragraph("正文", "plain")}},
            {"signature", "蓍苑团队"},
            {"displayDate", "2024年1月1日"},
            {"destination", ""},
            {"buttonLabel", ""}};
}

// idA sorts before idB as text, so a list that starts with idB shows whether the server's order
// was kept.
const QString idA = "0b6a3c57-2a3e-4c8b-9d55-3f0a1c2b4d6e";
const QString idB = "7d1e2f30-4a5b-4c6d-8e9f-a0b1c2d3e4f5";

using Change = std::function<void(QJsonObject& body)>;

// toArray and toObject hand out copies, so the changed object has to go back into the array and
// the array back into the body; otherwise the row would test the unchanged body. The list must
// already hold an item, since position 0 is replaced.
void changeFirst(QJsonObject& body, const std::function<void(QJsonObject&)>& change)
{
    QJsonArray list = body.value("announcements").toArray();
    QJsonObject first = list.at(0).toObject();
    change(first);
    list.replace(0, first);
    body.insert("announcements", list);
}

} // namespace

// Change must be known as a metatype before it can be a column of a test table, and the macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(Change)

// The announcement rules: what a reply must hold, how one announcement is
// rendered, the read state on disk and the guest cursor.
class AnnouncementFeedTest : public QObject {
    Q_OBJECT

private slots:
    void validListKeepsTheServersOrder()
    {
        // The same UUID with and without braces counts as two ids.
        const QJsonObject body{{"announcements", QJsonArray{announcement(idB), announcement(idA),
                                                            announcement("{" + idA + "}")}}};
        const QList<QJsonObject> list = parseAnnouncements(body);
        QCOMPARE(list.size(), 3);
        QCOMPARE(list.at(0).value("id").toString(), idB);
        // Compared as a whole object: the braces in the id must come back untouched, not
        // normalised to idA.
        QCOMPARE(list.at(2), announcement("{" + idA + "}"));
        QCOMPARE(announcementsPath(148), QString("announcements?platform=windows&build=148"));
    }

    void badBodiesAreRefusedWhole_data()
    {
        QTest::addColumn<Change>("change");
        // Turns a change to one announcement into a change to the body. The inner lambda captures
        // by value because the rows are used after this function has returned.
        const auto first = [](std::function<void(QJsonObject&)> change) {
            return Change([change](QJsonObject& body) { changeFirst(body, change); });
        };
        QTest::newRow("101 announcements") << Change([](QJsonObject& body) {
            QJsonArray list;
            // Fresh ids keep the duplicate rule out of play, so the count is what gets refused.
            for (int i = 0; i < 101; ++i)
                list.append(announcement(QUuid::createUuid().toString(QUuid::WithoutBraces)));
            body.insert("announcements", list);
        });
        QTest::newRow("not an array") << Change([](QJsonObject& body) { body.insert("announcements", QJsonObject()); });
        QTest::newRow("element not an object")
            << Change([](QJsonObject& body) { body.insert("announcements", QJsonArray{1}); });
        QTest::newRow("title of 81") << first([](QJsonObject& a) { a.insert("title", QString(81, u'告')); });
        QTest::newRow("blank title") << first([](QJsonObject& a) { a.insert("title", "   "); });
        QTest::newRow("null uuid") << first([](QJsonObject& a) { a.insert("id", QUuid().toString()); });
        QTest::newRow("duplicate id") << Change([](QJsonObject& body) {
            body.insert("announcements", QJsonArray{announcement(idA), announcement(idA, "另一条")});
        });
        QTest::newRow("missing signature") << first([](QJsonObject& a) { a.remove("signature"); });
        QTest::newRow("label of 101") << first([](QJsonObject& a) { a.insert("buttonLabel", QString(101, 'x')); });
        QTest::newRow("destination settings") << first([](QJsonObject& a) { a.insert("destination", "settings"); });
        QTest::newRow("no paragraphs") << first([](QJsonObject& a) { a.insert("paragraphs", QJsonArray()); });
        QTest::newRow("paragraph of 2001") << first([](QJsonObject& a) {
            a.insert("paragraphs", QJsonArray{paragraph(QString(2001, u'文'), "plain")});
        });
        // Six paragraphs of 2000 make 12000 and the seventh adds 1. Each is within the limit for a
        // single paragraph; the total is what goes over.
        QTest::newRow("paragraphs summing to 12001") << first([](QJsonObject& a) {
            QJsonArray paragraphs;
            for (int i = 0; i < 6; ++i)
                paragraphs.append(paragraph(QString(2000, u'文'), "plain"));
            paragraphs.append(paragraph("x", "plain"));
            a.insert("paragraphs", paragraphs);
        });
        QTest::newRow("paragraph without style")
            << first([](QJsonObject& a) { a.insert("paragraphs", QJsonArray{QJsonObject{{"text", "正文"}}}); });
    }
    void badBodiesAreRefusedWhole()
    {
        QFETCH(Change, change);
        // In the rows that change just the first item the second stays valid, so the throw shows
        // that one bad announcement costs the whole list.
        QJsonObject body{{"announcements", QJsonArray{announcement(idA), announcement(idB)}}};
        change(body);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, parseAnnouncements(body));
    }

    void limitsThemselvesAreAccepted()
    {
        // Title 80, paragraph 2000 and total 12000 are each one below a value the table above
        // refuses.
        QJsonObject item = announcement(idA, QString(80, u'告'));
        QJsonArray paragraphs;
        for (int i = 0; i < 6; ++i)
            paragraphs.append(paragraph(QString(2000, u'文'), "indent"));
        item.insert("paragraphs", paragraphs);
        item.insert("signature", QString(100, 's'));
        QCOMPARE(parseAnnouncements({{"announcements", QJsonArray{item}}}).size(), 1);
    }

    void renderingEscapesAndNumbers()
    {
        QJsonObject item = announcement(idA, "<b>");
        // Numbering follows runs of neighbouring "number" paragraphs: the first two get 1 and 2,
        // the plain one ends the run, and the next starts at 1 again. The line feed must become a
        // line-break tag that is not itself escaped.
        item.insert("paragraphs", QJsonArray{paragraph("一\n二", "number"), paragraph("b & \"c\"", "number"),
                                             paragraph("平", "plain"), paragraph("三", "number"),
                                             paragraph("缩", "indent")});
        item.insert("signature", "");
        QCOMPARE(announcementHtml(item),
                 QString("<h2>&lt;b&gt;</h2><p>1. 一<br>二</p><p>2. b &amp; &quot;c&quot;</p><p>平</p><p>1. 三</p>"
                         "<p style='white-space: pre-wrap'>\u3000\u3000缩</p><p align='right'>2024年1月1日</p>"));
        item.insert("displayDate", "");
        QVERIFY(!announcementHtml(item).contains("align='right'"));
    }

    void readStateSurvivesAndIgnoresWhatItCannotUse()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("announcements-read.json");
        QVERIFY(loadReadState(path).isEmpty());
        QVERIFY(saveReadState(path, {idA, idB}));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        file.close();
        QVERIFY(!bytes.contains('\n'));
        QCOMPARE(QJsonDocument::fromJson(bytes).object().keys(), QStringList{"read"});
        QCOMPARE(loadReadState(path), (QSet<QString>{idA, idB}));

        const auto write = [&](const QByteArray& content) {
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
            file.close();
        };
        // Entries that are not strings are skipped one by one and the unknown member is ignored,
        // so idA survives.
        write("{\"read\":[1,\"" + idA.toLatin1() + "\",null],\"other\":2}");
        QCOMPARE(loadReadState(path), QSet<QString>{idA});
        write("{\"read\":[");
        QVERIFY(loadReadState(path).isEmpty());
        // Over 1 MiB the whole file is ignored, although it parses.
        QByteArray big = "{\"read\":[\"" + idA.toLatin1() + "\"]}";
        // Trailing spaces are valid JSON, so size is the one thing wrong with these 1048577 bytes.
        big.append(QByteArray(1024 * 1024 + 1 - big.size(), ' '));
        write(big);
        QVERIFY(loadReadState(path).isEmpty());
        // One byte less is 1048576, exactly 1 MiB, which is still read.
        big.chop(1);
        write(big);
        QCOMPARE(loadReadState(path), QSet<QString>{idA});
        // A write that cannot happen leaves the previous file.
        QVERIFY(!saveReadState(dir.filePath("missing/announcements-read.json"), {idB}));
    }

    void guestCursorRules()
    {
        const QString hex(64, 'a');
        const auto reply = [](const QJsonValue& version, const QJsonValue& cursor) {
            return QJsonObject{{"protocolVersion", version}, {"cursor", cursor}};
        };
        QVERIFY(isAcceptedGuestCursor(reply(1, QJsonObject{{"announcements", hex}})));
        QVERIFY(!isAcceptedGuestCursor(reply(2, QJsonObject{{"announcements", hex}})));
        QVERIFY(!isAcceptedGuestCursor(reply("1", QJsonObject{{"announcements", hex}})));
        QVERIFY(!isAcceptedGuestCursor(reply(1, QJsonObject{{"announcements", QString(63, 'a')}})));
        QVERIFY(!isAcceptedGuestCursor(reply(1, QJsonObject{{"announcements", QString(64, 'A')}})));
        // A pattern ending in $ could match before a final line feed; this case holds the check to
        // exactly 64 characters.
        QVERIFY(!isAcceptedGuestCursor(reply(1, QJsonObject{{"announcements", hex + "\n"}})));
        // A guest cursor names announcements and nothing else; a well-formed sync member beside it
        // is enough for a refusal.
        QVERIFY(!isAcceptedGuestCursor(reply(1, QJsonObject{{"announcements", hex}, {"sync", hex}})));
        QVERIFY(!isAcceptedGuestCursor(reply(1, QJsonObject())));
        QList<int> waits;
        // The delay doubles from 2000 ms: 4 failures give 2000 × 16 = 32000, 5 would give 64000
        // and is cut to 60000.
        for (int failures = 0; failures < 7; ++failures)
            waits.append(guestRetryDelayMs(failures));
        QCOMPARE(waits, (QList<int>{2000, 4000, 8000, 16000, 32000, 60000, 60000}));
    }
};

SHIYUAN_TEST(AnnouncementFeedTest)
#include "AnnouncementFeedTest.moc"
