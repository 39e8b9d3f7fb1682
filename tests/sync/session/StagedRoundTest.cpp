// Rounds of several pages, whose entities are checked and converted on worker
// threads while the page before is written: the workspace ends up exactly as
// when the same entities are written one by one, and the fault reported is
// the first one in the round's order.

#include "RecordLab.h"
#include "support/TestRegistry.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

using namespace recordlab;

namespace {

// Every row a round writes: folders, cases (stored payload and title key),
// notes, and the version records.
QStringList content(Lab& lab)
{
    return lab.rowsOf({QStringLiteral("SELECT id,name,payload FROM folders ORDER BY id"),
            QStringLiteral("SELECT id,folder,payload,title_key FROM records ORDER BY id"),
            QStringLiteral("SELECT id,record,content,created_at,updated_at FROM notes ORDER BY id"),
            QStringLiteral("SELECT key,value FROM metadata WHERE key LIKE 'sync.entity.%' ORDER BY key")});
}

// Applies the entities as one round of pages of `size` entries.
qint64 pullPages(Lab& lab, const QJsonArray& entities, qint64 through, int size)
{
    QList<QJsonArray> pages;
    for (qsizetype i = 0; i < entities.size(); ++i) {
        if (i % size == 0) {
            pages.append(QJsonArray());
        }
        pages.last().append(QJsonObject{{"entity", entities.at(i)}});
    }
    QJsonObject context = lab.context(through);
    context.insert("pageCount", pages.size());
    qint64 cursor = -1;
    lab.store().transact([&] {
        cursor = lab.adapter().applyPages(lab.store().connection(), context, [pages](int n) { return pages.at(n); });
    }, false);
    return cursor;
}

// A folder, 120 cases in it (every tenth with a judgment of its own), a
// note on the first case, and a case deleted on the server.
QJsonArray roundEntities()
{
    QJsonArray all{entity("folder", uuid(1), 1, folderPayload(QStringLiteral("甲")))};
    for (int n = 0; n < 120; ++n) {
        all.append(entity("case", uuid(100 + n), 2 + n,
                casePayload(uuid(1), n % 10 == 0 ? QStringLiteral("应验 %1").arg(n) : QString())));
    }
    all.append(entity("note", uuid(500), 200, notePayload(uuid(100), QStringLiteral("批注"))));
    all.append(entity("case", uuid(600), 201, {}, true));
    return all;
}

} // namespace

class StagedRoundTest : public QObject {
    Q_OBJECT

private slots:
    void pagesWriteWhatSingleEntitiesWrite()
    {
        const QJsonArray all = roundEntities();
        Lab paged;
        QCOMPARE(pullPages(paged, all, 201, 25), qint64(201));
        Lab single;
        single.seed(all);
        const QStringList rows = content(paged);
        QCOMPARE(rows.size(), 1 + 120 + 1 + 123);
        QCOMPARE(rows, content(single));
        // The same entities again as one page change nothing.
        QCOMPARE(pullPages(paged, all, 201, 200), qint64(201));
        QCOMPARE(content(paged), rows);
    }

    // The first fault in the round's order is reported, whatever page the
    // workers reach first; nothing of the round stays.
    void firstFaultInOrderWins_data()
    {
        QTest::addColumn<bool>("checkFirst");
        QTest::newRow("bad entity on page 1, repeated entity on page 3") << true;
        QTest::newRow("repeated entity on page 1, bad entity on page 3") << false;
    }

    void firstFaultInOrderWins()
    {
        QFETCH(bool, checkFirst);
        QJsonArray all = roundEntities();
        QJsonObject bad = all.at(10).toObject();
        bad.insert("entityId", QStringLiteral("not-a-uuid"));
        const QJsonObject repeated = all.at(5).toObject();
        if (checkFirst) {
            all.replace(20, bad);
            all.replace(60, repeated);
        } else {
            all.replace(20, repeated);
            all.replace(60, bad);
        }
        Lab lab;
        const QStringList before = lab.rows();
        const QString error = errorOf([&] { pullPages(lab, all, 201, 25); });
        if (checkFirst) {
            QCOMPARE(error, kFailure);
        } else {
            QVERIFY(!error.isEmpty() && error != kFailure);
        }
        QCOMPARE(lab.rows(), before);
        QCOMPARE(content(lab), QStringList());
    }
};

SHIYUAN_TEST(StagedRoundTest)
#include "StagedRoundTest.moc"
