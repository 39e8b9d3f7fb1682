// A record round staged through the journal: while a page is staged, its
// entries are converted and their evidence rows made. Applying the round in
// the same process, from that work, leaves every row exactly as applying the
// same staged pages after a restart, when each page is parsed and converted
// again, and sets aside the same entity; a staged page changed since is read
// as it is stored now.

#include "RecordLab.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace recordlab;

namespace {

// Everything a round writes: folders, cases, notes and every metadata row
// but the outbox and the two that hold the round's id (the journal's record
// and the evidence checkpoint).
QStringList content(Lab& lab)
{
    return lab.rowsOf({QStringLiteral("SELECT id,name,payload FROM folders ORDER BY id"),
            QStringLiteral("SELECT id,folder,payload,title_key FROM records ORDER BY id"),
            QStringLiteral("SELECT id,record,content,created_at,updated_at FROM notes ORDER BY id"),
            QStringLiteral("SELECT key,value,typeof(value) FROM metadata WHERE key NOT IN "
                           "('sync.session.zeduza','sync.evidence.zeduza.checkpoint') "
                           "AND key NOT LIKE 'sync.outbox.%' ORDER BY key")});
}

// A folder, 30 cases in it, a note on the first, and a server-deleted case.
// Entries carry text and numbers whose compact form changes when read back
// (-0), and strings that need escapes.
QJsonArray roundEntries(bool badCase)
{
    QJsonArray entities{entity("folder", uuid(1), 1, folderPayload(QStringLiteral("甲")))};
    for (int n = 0; n < 30; ++n) {
        entities.append(entity("case", uuid(100 + n), 2 + n, casePayload(uuid(1), QStringLiteral("应验 %1").arg(n))));
    }
    QJsonObject note = entity("note", uuid(500), 40, notePayload(uuid(100), QStringLiteral("批注 \"引\" \\ /")));
    note.insert("fieldVersions", QJsonObject{{"content", 40}});
    entities.append(note);
    entities.append(entity("case", uuid(600), 41, {}, true));
    if (badCase) {
        QJsonObject bad = entities.at(20).toObject();
        QJsonObject payload = bad.value("payload").toObject();
        payload.insert("question", 7);
        bad.insert("payload", payload);
        entities.replace(20, bad);
    }
    QJsonArray entries;
    for (qsizetype i = 0; i < entities.size(); ++i) {
        QJsonObject entity = entities.at(i).toObject();
        if (i == 3) {
            entity.insert("conflictId", QString(QStringLiteral("冲突\u0001\u001f\"\\😀")) + QChar(0xd800));
        }
        entries.append(QJsonObject{{"key", session::syncEntityKey(entity)},
                {"version", entity.value("serverVersion")},
                {"entity", entity},
                {"sample", QJsonArray{-0.0, 0.1, 1e300, 5.0, qint64(9007199254740993)}}});
    }
    return entries;
}

// Stages the entries as pages of ten through the journal.
void stage(Lab& lab, const QJsonArray& entries)
{
    lab.w.open();
    QJsonObject request = lab.w.journal().beginPull(false);
    const qint64 through = entries.last().toObject().value("version").toInteger();
    for (qsizetype first = 0; first < entries.size(); first += 10) {
        const QJsonArray page = QJsonArray::fromVariantList(entries.toVariantList().mid(first, 10));
        const bool more = first + 10 < entries.size();
        const QJsonObject last = page.last().toObject();
        QVERIFY(lab.w.journal().stagePage(request,
                        pageReply(request, page, through, more ? last.value("version").toInteger() : through,
                                more ? last.value("key").toString() : QString(), more))
                == !more);
        request = lab.w.journal().pullRequest();
    }
}

// Applies the staged round; the fault's text, or empty.
QString apply(Lab& lab)
{
    return errorOf([&] {
        lab.w.journal().applyPages([&](QSqlDatabase& db, const QJsonObject& context, const auto& read) {
            return lab.adapter().applyPages(db, context, read);
        });
    });
}

} // namespace

class PreparedRoundTest : public QObject {
    Q_OBJECT

private slots:
    void sameRowsAsAfterRestart_data()
    {
        QTest::addColumn<bool>("badCase");
        QTest::newRow("clean round") << false;
        QTest::newRow("a case on page 3 fails its check") << true;
    }

    void sameRowsAsAfterRestart()
    {
        QFETCH(bool, badCase);
        const QJsonArray entries = roundEntries(badCase);

        Lab here;
        stage(here, entries);
        const QStringList staged = content(here);
        const QString hereError = apply(here);

        QTemporaryDir dir;
        {
            Lab before(dir.path());
            stage(before, entries);
        }
        Lab after(dir.path());
        QCOMPARE(content(after), staged);
        const QString afterError = apply(after);

        QCOMPARE(hereError, afterError);
        QCOMPARE(hereError, QString());
        QCOMPARE(content(here), content(after));
        // A case the device cannot store is set aside by itself and named; the rest of the round is stored.
        QCOMPARE(here.adapter().setAsideMessage(), after.adapter().setAsideMessage());
        QCOMPARE(here.adapter().setAsideMessage().contains(QStringLiteral("卦例")), badCase);
        QCOMPARE(here.value("SELECT count(*) FROM records WHERE id=?", uuid(119)), QString::number(badCase ? 0 : 1));
        QCOMPARE(here.value("SELECT count(*) FROM records WHERE id=?", uuid(120)), QStringLiteral("1"));
        QCOMPARE(here.keys("sync.pages.").size(), 0);
        if (!badCase) {
            QCOMPARE(here.keys("sync.evidence.zeduza.row.").size(), entries.size());
        }
    }

    void pageChangedSinceStagingIsReadAsStored()
    {
        const QJsonArray entries = roundEntries(false);
        Lab here;
        stage(here, entries);
        // The note's field version and a sample number on page 4 changed.
        const QString key = QStringLiteral("sync.pages.zeduza.page.3");
        const QString stored = here.value("SELECT value FROM metadata WHERE key=?", key);
        const QString changed = QString(stored)
                                        .replace(QStringLiteral("{\"content\":40}"), QStringLiteral("{\"content\":39}"))
                                        .replace(QStringLiteral(",0.1,"), QStringLiteral(",0.2,"));
        // Counted with its commas: other numbers and times of the page may hold "0.2" as well.
        QCOMPARE(changed.count(QStringLiteral(",0.2,")), 3);
        here.store().execute("UPDATE metadata SET value=? WHERE key=?", {changed, key});
        QCOMPARE(apply(here), QString());
        QCOMPARE(here.meta("sync.entity.zeduza.note." + uuid(500)).value("fieldVersions").toObject(),
                QJsonObject({{"content", 39}}));
        const QString evidence = "sync.evidence.zeduza.row.note:" + uuid(500);
        QCOMPARE(here.meta(evidence).value("sample").toArray().at(1).toDouble(), 0.2);
        QCOMPARE(here.meta(evidence).value("entity").toObject().value("fieldVersions").toObject(),
                QJsonObject({{"content", 39}}));
    }
};

SHIYUAN_TEST(PreparedRoundTest)
#include "PreparedRoundTest.moc"
