/*
 * Checks the rules folders obey in the store: which names are accepted, in what order folders are
 * listed, how damaged rows are shown, and what goes when a folder is removed. Apart from the name
 * rule, each test makes its own workspace, so no test relies on rows left by another. Rows come in
 * either through the store's own calls or, where those calls would not write such data, by SQL run
 * through the store. Results are then read back by the whole read, the light read and plain SQL,
 * and have to agree. Where a write may be skipped, the changed signal and the metadata row show
 * whether it happened.
 */
#include "StoreFixtures.h"
#include "support/TestRegistry.h"

#include "store/FolderCaseCounts.h"
#include "store/FolderHeads.h"
#include "store/FolderName.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QtTest>

#include <algorithm>
#include <stdexcept>

namespace {

// Keeps the order in which the store lists the folders, so tests compare order and content in one
// step.
QStringList folderIds(Store& store)
{
    QStringList ids;
    for (const QJsonValue& folder : store.folders()) {
        ids.append(folder.toObject().value(QStringLiteral("id")).toString());
    }
    return ids;
}

// Folder ids as a backup may bring them, each with what a JSON text must escape or encode.
QStringList oddIds()
{
    // The places in this list matter: storedOrderWritten_data builds its reversed order by index
    // and spells out the same four ids by hand in one stored text, so a change here must be
    // carried over there.
    return {QStringLiteral("q\"uote"), QStringLiteral("back\\slash"), QStringLiteral("tab\tline\n\x01"),
            QStringLiteral("文/é")};
}

} // namespace

// QtTest runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. As the class with Q_OBJECT sits in a .cpp file, the moc output has to be included at
// the end of it.
class FoldersTest : public QObject {
    Q_OBJECT

private slots:
    void folderNameRule_data()
    {
        QTest::addColumn<QString>("name");
        // Holds either the name as it should be returned or the message of the expected refusal;
        // plain literals streamed into this column become QString from UTF-8.
        QTest::addColumn<QString>("result");
        const QString fifty = QString(50, QChar(0x5366));
        QTest::newRow("fifty characters") << fifty << fifty;
        QTest::newRow("fifty-one characters") << fifty + QChar(0x5366) << "分类名称须为1至50个字符";
        // 49 ideographs, an e and a combining accent are 51 UTF-16 units but 50 characters as a
        // reader sees them, so the rule cannot simply use the length of the string.
        QTest::newRow("combining mark counts once")
                << QString(49, QChar(0x5366)) + QStringLiteral("e\u0301") << QString(49, QChar(0x5366)) + QStringLiteral("e\u0301");
        // Outer white space goes, the ideographic space U+3000 included.
        QTest::newRow("trimmed") << QStringLiteral("  默认分类 \u3000") << QStringLiteral("默认分类");
        QTest::newRow("tab inside") << QStringLiteral("a\tb") << "分类名称不能包含换行或控制字符";
        // A line break at the end is refused, not trimmed away like the spaces in the row above.
        QTest::newRow("trailing line break") << QStringLiteral("ab\n") << "分类名称不能包含换行或控制字符";
        QTest::newRow("C1 control") << QStringLiteral("a\u0085") << "分类名称不能包含换行或控制字符";
        // Nothing remains after trimming, so this gets the message about length and not one of its
        // own.
        QTest::newRow("ideographic spaces only") << QStringLiteral("\u3000\u3000") << "分类名称须为1至50个字符";
        QTest::newRow("empty") << QString() << "分类名称须为1至50个字符";
        // Fifty characters, the last a letter with accents, at the byte limit of every text a
        // local save writes and a byte past it.
        const QString accents(20406, QChar(0x0301));
        const QString atLimit = QString(49, QChar(0x5366)) + u'e' + accents;
        QTest::newRow("fifty characters at the byte limit") << atLimit << atLimit;
        QTest::newRow("fifty characters a byte past it") << QString(49, QChar(0x5366)) + QChar(0xE9) + accents
                                                         << "分类名称过长，请删去一些文字（表情、组合符号等占用较多空间）";
    }

    void folderNameRule()
    {
        QFETCH(QString, name);
        QFETCH(QString, result);
        // Both outcomes are compared with the same column, so a bad name that is accepted fails
        // too: the returned name is not the expected message.
        try {
            QCOMPARE(validateFolderName(name), result);
        } catch (const std::invalid_argument& error) {
            QCOMPARE(QString::fromUtf8(error.what()), result);
        }
    }

    void addRenameAndNames()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        QSignalSpy changed(&store, &Store::changed);
        const QString a = store.addFolder(QStringLiteral(" 甲 "));
        QCOMPARE(changed.count(), 1);
        // The signal's first argument is empty when a folder is added.
        QCOMPARE(changed.at(0).at(0).toString(), QString());
        const QJsonObject row = store.folders().at(0).toObject();
        QCOMPARE(row.value(QStringLiteral("name")).toString(), QStringLiteral("甲"));
        // Two missing values would also compare equal; the key list checked next proves that both
        // times are there.
        QCOMPARE(row.value(QStringLiteral("createdAt")), row.value(QStringLiteral("updatedAt")));
        // QJsonObject gives its keys sorted, so the list is alphabetical. It also shows that a new
        // folder carries neither the unreadable mark nor a statistics flag.
        QCOMPARE(row.keys(), (QStringList{"createdAt", "id", "name", "updatedAt"}));
        // The first folder was given with spaces around its name, so the clash is found against
        // the trimmed name.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, store.addFolder(QStringLiteral("甲")));
        const QString b = store.addFolder(QStringLiteral("Abc"));
        store.addFolder(QStringLiteral("abc")); // letter case makes another name
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, store.renameFolder(b, QStringLiteral("甲")));
        // The check for a name already in use must leave out the folder being renamed, or saving
        // an unchanged name would fail.
        store.renameFolder(a, QStringLiteral("甲")); // its own name
        store.renameFolder(a, QStringLiteral("乙"));
        QCOMPARE(store.folders().at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("乙"));
        store.renameFolder(QStringLiteral("gone"), QStringLiteral("丙")); // unknown id: silently nothing
        QCOMPARE(store.folders().size(), 3);
    }

    // A folder whose stored data the reader cannot take is still listed, in
    // its place, by its id and name, with the statistics flag the database
    // reads; the other folders as ever.
    void unreadableFolderKeepsItsPlace_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<bool>("counted");
        // 1e999 is well-formed JSON but too large for a double, so Qt's parser refuses the whole
        // text while the database can still look up single keys in it.
        QTest::newRow("number beyond the reader") << R"({"createdAt":"x","note":1e999})" << true;
        QTest::newRow("left out of the statistics") << R"({"includeInStatistics":false,"note":1e999})" << false;
        // Valid JSON that is not an object: it has no flag to look up, so the folder counts as
        // included.
        QTest::newRow("an array") << "[1]" << true;
    }

    void unreadableFolderKeepsItsPlace()
    {
        QFETCH(QString, payload);
        QFETCH(bool, counted);
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString a = store.addFolder(QStringLiteral("甲"));
        const QString b = store.addFolder(QStringLiteral("乙"));
        // Puts the folder to be damaged second, against the order of making, so keeping its place
        // cannot be mistaken for the default order.
        store.setFolderOrder({b, a});
        // Only the payload is overwritten; the name column still holds the name the listing must
        // show.
        store.execute(QStringLiteral("UPDATE folders SET payload=? WHERE id=?"), {payload, a});
        const QJsonArray folders = store.folders();
        QCOMPARE(folderIds(store), (QStringList{b, a}));
        const QJsonObject damaged = folders.at(1).toObject();
        QCOMPARE(damaged.value(QStringLiteral("name")).toString(), QStringLiteral("甲"));
        QVERIFY(damaged.value(QStringLiteral("unreadable")).toBool());
        // A missing key would read as false here, so a damaged folder must carry the flag outright
        // even when it is true.
        QCOMPARE(damaged.value(QStringLiteral("includeInStatistics")).toBool(), counted);
        QVERIFY(!folders.at(0).toObject().contains(QStringLiteral("unreadable")));
        QVERIFY(folders.at(0).toObject().contains(QStringLiteral("createdAt")));

        // The root's light listing and the read of one folder say the same of every row.
        const QList<FolderHead> heads = folderHeads(store);
        QCOMPARE(heads.size(), folders.size());
        for (qsizetype i = 0; i < heads.size(); ++i) {
            const QJsonObject whole = folders.at(i).toObject();
            QCOMPARE(heads.at(i).id, whole.value(QStringLiteral("id")).toString());
            QCOMPARE(heads.at(i).name, whole.value(QStringLiteral("name")).toString());
            QCOMPARE(heads.at(i).unreadable, whole.value(QStringLiteral("unreadable")).toBool());
            // A healthy folder may have no flag at all, which means included; hence the default of
            // true.
            QCOMPARE(heads.at(i).excluded, !whole.value(QStringLiteral("includeInStatistics")).toBool(true));
            QCOMPARE(store.folder(heads.at(i).id), whole);
        }
        // The loop only shows that the reads agree with each other; this ties the light one to the
        // expected flag.
        QVERIFY(heads.at(1).excluded != counted);
        QVERIFY(store.folder(QStringLiteral("no such folder")).isEmpty());
    }

    // The stored order as written by any client: each listed id once, in its place, ids it does
    // not know skipped, then the folders it leaves out as they were stored; an order that is not
    // an array of ids places nothing. Both the whole read and the root's light one.
    void storedOrderTexts_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << R"(["c","a","b"])" << "c a b";
        QTest::newRow("spaces and lines") << "\n [ \"b\" ,\r\n\t\"c\" ] \n" << "b c a";
        // x matches no folder, b is placed once and its repeat dropped, then a and c follow as
        // stored.
        QTest::newRow("part, an unknown id and a repeat") << R"(["x","b","b"])" << "b a c";
        QTest::newRow("escaped") << R"(["\u0063","a"])" << "c a b";
        QTest::newRow("beyond ASCII") << R"(["文","b"])" << "文 b a c";
        // The a inside the nested array does not count as listed, so a comes after b with the
        // folders left out.
        QTest::newRow("not only strings") << R"(["c",1,null,["a"],"b"])" << "c b a";
        QTest::newRow("empty") << "[]" << "a b c";
        // From here to the nesting limit, one flaw anywhere voids the whole order: c and b stand
        // readable at the front, yet neither is placed.
        QTest::newRow("cut short") << QStringLiteral("[\"c\",\"b\"") << "a b c";
        QTest::newRow("trailing text") << R"(["c","b"]x)" << "a b c";
        QTest::newRow("an object") << R"({"c":1})" << "a b c";
        QTest::newRow("an unclosed string") << QStringLiteral("[\"c") << "a b c";
        // JSON allows no leading zero, so 01 spoils the text even though a well-formed number
        // would merely be skipped.
        QTest::newRow("a number of no form") << QStringLiteral("[\"c\",01,\"b\"]") << "a b c";
        QTest::newRow("a raw tab in an id") << QStringLiteral("[\"c\",\"a\tb\"]") << "a b c";
        // With the outer array the nesting is 1101 deep, and the text is dropped although its
        // brackets match.
        QTest::newRow("nested past the limit")
            << QStringLiteral("[\"c\",") + QString(1100, u'[') + QString(1100, u']') + QStringLiteral("]") << "a b c";
        QTest::newRow("nested within it") << QStringLiteral("[\"c\",[[{\"k\":[1.5e-3,true]}]],\"b\"]") << "c b a";
    }

    void storedOrderTexts()
    {
        QFETCH(QString, order);
        QFETCH(QString, expected);
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        for (const char* id : {"a", "b", "c"}) {
            // The payload has no time of making, and ids and names are the same, so the folders
            // left out come as a, b, c.
            store.execute(QStringLiteral("INSERT INTO folders(id,name,payload) VALUES(?,?,'{}')"),
                    {QString::fromLatin1(id), QString::fromLatin1(id)});
        }
        if (expected.startsWith(QStringLiteral("文"))) {
            store.execute(QStringLiteral("INSERT INTO folders(id,name,payload) VALUES('文','文','{}')"));
        }
        // Written straight into the table, because most of these texts are ones setFolderOrder
        // would not produce.
        store.execute(QStringLiteral("INSERT INTO metadata(key,value) VALUES('folderOrder',?)"), {order});
        QCOMPARE(folderIds(store).join(u' '), expected);
        QStringList light;
        for (const FolderHead& head : folderHeads(store)) {
            light.append(head.id);
        }
        QCOMPARE(light.join(u' '), expected);
    }

    // A large library's folders read beside the window's thread: the same rows in the same order
    // as read in line (damaged rows, left-out rows and the stored order included), the same case
    // counts, while the waiting thread reads the workspace itself; a failure of the wait stops the
    // read and reaches the caller, and the store goes on.
    void folderReadAside()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        // The first matching case wins, so the kinds of damage mix in a fixed way: 77 is divisible
        // by 11 and 7 and gets the unreadable number, 91 by 13 and 7 and gets the array.
        store.execute(QStringLiteral(
                "INSERT INTO folders(id,name,payload) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n "
                "WHERE i<19999) SELECT printf('f%06d',i),printf('分类%d',i),CASE WHEN i%11=0 THEN "
                "'{\"includeInStatistics\":false,\"n\":1e999}' WHEN i%13=0 THEN '[1]' WHEN i%7=0 THEN "
                "'{\"includeInStatistics\":false}' ELSE '{}' END FROM n"));
        // Lists a third of the folders, last made first, so the read has to join a long stored
        // order with many folders left out of it.
        store.execute(QStringLiteral("INSERT INTO metadata(key,value) SELECT 'folderOrder',json_group_array(id) "
                                     "FROM (SELECT id FROM folders WHERE seq%3=0 ORDER BY seq DESC)"));
        const QString counted = store.addFolder(QStringLiteral("有卦例"));
        store.addRecord(fixtures::newRecord(counted), {}, {}, false, {});

        const QList<FolderHead> inLine = folderHeads(store);
        const QHash<QString, qint64> countsInLine = folderCaseCounts(store);
        QCOMPARE(inLine.size(), 20001);
        QCOMPARE(countsInLine.value(counted), 1);
        int waits = 0;
        // A failed check in a lambda returns from the lambda alone; QtTest still records the
        // failure, but the read goes on.
        const auto waiting = [&] {
            ++waits;
            QSqlQuery rows = store.execute(QStringLiteral("SELECT count(*) FROM folders"));
            QVERIFY(rows.next());
            QCOMPARE(rows.value(0).toInt(), 20001);
        };
        const QList<FolderHead> aside = folderHeads(store, waiting);
        // Without at least one call of the wait, the comparison below would say nothing about
        // reading while the caller is busy.
        QVERIFY(waits > 0);
        QCOMPARE(aside.size(), inLine.size());
        for (qsizetype i = 0; i < aside.size(); ++i) {
            const FolderHead& a = aside.at(i);
            const FolderHead& b = inLine.at(i);
            if (a.id != b.id || a.name != b.name || a.unreadable != b.unreadable || a.excluded != b.excluded) {
                QFAIL(qPrintable(QStringLiteral("row %1: %2 against %3").arg(i).arg(a.id, b.id)));
            }
        }
        // Numbering starts at 1, so row i has seq i+1; the highest seq divisible by 3 is 19998,
        // which is f019997.
        QCOMPARE(inLine.at(0).id, QStringLiteral("f019997"));
        QCOMPARE(folderCaseCounts(store, waiting), countsInLine);

        bool refused = false;
        try {
            folderHeads(store, [] { throw std::runtime_error("停止"); });
        } catch (const std::runtime_error& error) {
            refused = QString::fromUtf8(error.what()) == QStringLiteral("停止");
        }
        // Needed outside the try: a read that swallowed the exception and returned normally would
        // otherwise pass.
        QVERIFY(refused);
        QCOMPARE(store.folder(counted).value(QStringLiteral("name")).toString(), QStringLiteral("有卦例"));
        QCOMPARE(folderHeads(store).size(), 20001);
    }

    // A read beside an earlier one shares the texts of folders that did not change (millions of
    // folders read again are then not held twice), whatever order the earlier read is in, and
    // reads what is there now.
    void readAgainSharesUnchangedTexts()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString a = store.addFolder(QStringLiteral("甲"));
        const QString b = store.addFolder(QStringLiteral("乙"));
        const QString c = store.addFolder(QStringLiteral("丙"));
        const QString d = store.addFolder(QStringLiteral("丁"));
        store.setFolderOrder({d, b, a, c});
        const QList<FolderHead> earlier = folderHeads(store);
        store.renameFolder(b, QStringLiteral("乙二"));
        store.removeFolder(c);
        const QString e = store.addFolder(QStringLiteral("戊"));
        store.setFolderOrder({a, e, b, d});

        // The earlier list is handed over by pointer and must stay alive during the read; the
        // empty second argument means no wait.
        const QList<FolderHead> again = folderHeads(store, {}, &earlier);
        // Read without the earlier list, as the measure for the values: sharing must not bring
        // back a stale name or place.
        const QList<FolderHead> fresh = folderHeads(store);
        QCOMPARE(again.size(), fresh.size());
        for (qsizetype i = 0; i < again.size(); ++i) {
            QCOMPARE(again.at(i).id, fresh.at(i).id);
            QCOMPARE(again.at(i).name, fresh.at(i).name);
            QCOMPARE(again.at(i).seq, fresh.at(i).seq);
        }
        QCOMPARE(again.at(1).id, e);
        const auto before = [&](const QString& id) {
            // The result of the search is used without a look at the end, so ask only for ids the
            // earlier read has; e is not one of them.
            return *std::find_if(earlier.cbegin(), earlier.cend(), [&](const FolderHead& h) { return h.id == id; });
        };
        // a and d unchanged: both texts shared; b renamed: its id shared, its name read anew.
        for (const qsizetype at : {0, 3}) {
            // Compares the addresses of the characters, not the text, as equal text could still be
            // a second copy. a moved from place 2 to 0 and d from 0 to 3, so matching by position
            // would not find them.
            QCOMPARE(again.at(at).id.constData(), before(again.at(at).id).id.constData());
            QCOMPARE(again.at(at).name.constData(), before(again.at(at).id).name.constData());
        }
        QCOMPARE(again.at(2).id.constData(), before(b).id.constData());
        QCOMPARE(again.at(2).name, QStringLiteral("乙二"));
        QVERIFY(again.at(2).name.constData() != before(b).name.constData());
    }

    void orderSortAndStatistics()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString a = store.addFolder(QStringLiteral("A"));
        const QString b = store.addFolder(QStringLiteral("B"));
        const QString c = store.addFolder(QStringLiteral("C"));
        QSignalSpy changed(&store, &Store::changed);
        // This is already the order shown, so neither a signal nor a metadata row may come of it.
        store.setFolderOrder({a, b, c});
        QCOMPARE(changed.count(), 0);
        QVERIFY(!workspace.value(QStringLiteral("SELECT 1 FROM metadata WHERE key='folderOrder'")).isValid());
        // One id short, one unknown id, one id twice. The last two have the right length, so
        // comparing counts alone would let them through.
        for (const QStringList& wrong : {QStringList{a, b}, QStringList{a, b, QStringLiteral("x")}, QStringList{a, b, b}}) {
            try {
                store.setFolderOrder(wrong);
                QFAIL("accepted a changed folder list");
            } catch (const std::invalid_argument& error) {
                QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("分类已变化，请重试"));
            }
        }
        store.setFolderOrder({c, a, b});
        QCOMPARE(folderIds(store), (QStringList{c, a, b}));
        store.removeFolder(a);
        const QString d = store.addFolder(QStringLiteral("D"));
        // The removed folder drops out of the stored order and the new one, which that order does
        // not list, comes last.
        QCOMPARE(folderIds(store), (QStringList{c, b, d}));

        QCOMPARE(store.folderSort(b), QStringLiteral("time_desc"));
        // An unknown folder gets the default sort instead of an exception.
        QCOMPARE(store.folderSort(QStringLiteral("none")), QStringLiteral("time_desc"));
        store.setFolderSort(b, QStringLiteral("title_asc"));
        QCOMPARE(store.folderSort(b), QStringLiteral("title_asc"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, store.setFolderSort(b, QStringLiteral("Title_asc")));

        store.setFolderStatisticsIncluded(b, false);
        // json_type tells a JSON false from a 0 or a text, which would be reported as integer or
        // text.
        QCOMPARE(workspace.value(QStringLiteral("SELECT json_type(payload,'$.includeInStatistics') FROM folders "
                                                "WHERE id='%1'").arg(b)).toString(), QStringLiteral("false"));
        try {
            store.setFolderStatisticsIncluded(a, true);
            QFAIL("a deleted folder took the flag");
        } catch (const std::invalid_argument& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("分类已不存在"));
        }
    }

    // A new order is stored as a JSON array of the ids whatever they hold, and read back in that
    // order; an order the stored one already lists (however it is written) is not written again.
    void storedOrderWritten_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<bool>("written");
        const QStringList odd = oddIds();
        // Differs from the order shown by default, so storing it is a real change unless the
        // stored text already says the same.
        const QStringList reversed{odd.at(3), odd.at(2), odd.at(1), odd.at(0)};
        QStringList made = odd; // folders without a time of making show by id
        made.sort();
        QTest::newRow("none stored, made order") << QString() << made << false;
        QTest::newRow("none stored, a new order") << QString() << reversed << true;
        // Decodes to exactly the reversed ids; spacing and escapes differ, which must not count as
        // a new order.
        QTest::newRow("the same ids written otherwise")
            << QStringLiteral(" [ \"\\u6587/é\" , \"tab\\tline\\n\\u0001\", \"back\\\\slash\",\"q\\\"uote\"]")
            << reversed << false;
        // x is no folder, and the ids after 文/é would follow in their default order: back\slash,
        // q"uote, then the tab id. The wanted order has the tab id second, so it must be written.
        QTest::newRow("the stored order lists one more") << QStringLiteral(R"(["x","文/é"])") << reversed << true;
        QTest::newRow("another order stored") << QStringLiteral("[]") << reversed << true;
        QTest::newRow("a damaged order stored") << QStringLiteral("[\"q") << reversed << true;
    }

    void storedOrderWritten()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, order);
        QFETCH(bool, written);
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        for (const QString& id : oddIds()) {
            store.execute(QStringLiteral("INSERT INTO folders(id,name,payload) VALUES(?,?,'{}')"), {id, id});
        }
        // A null string stands for no row at all, which is a different case from a row with an
        // empty text.
        if (!stored.isNull()) {
            store.execute(QStringLiteral("INSERT INTO metadata(key,value) VALUES('folderOrder',?)"), {stored});
        }
        QSignalSpy changed(&store, &Store::changed);
        store.setFolderOrder(order, [] {});
        QCOMPARE(changed.count(), written ? 1 : 0);
        QCOMPARE(folderIds(store), order);
        const QVariant text = workspace.value(QStringLiteral("SELECT value FROM metadata WHERE key='folderOrder'"));
        if (!written) {
            // A skipped write leaves the text as it was, odd spacing included, and makes no row
            // where there was none.
            QCOMPARE(text, stored.isNull() ? QVariant() : QVariant(stored));
            return;
        }
        QJsonParseError error{};
        // Parsed with Qt's own reader, so a quote, backslash or control character left unescaped
        // in the stored text shows up as an error.
        const QJsonDocument document = QJsonDocument::fromJson(text.toString().toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(document.array(), QJsonArray::fromStringList(order));
    }

    void removeFolderTakesItsContent()
    {
        fixtures::Workspace workspace;
        Store& store = workspace.store();
        const QString a = store.addFolder(QStringLiteral("A"));
        const QString keep = store.addFolder(QStringLiteral("B"));
        QJsonObject record = fixtures::newRecord(a);
        record.insert(QStringLiteral("notes"), QStringLiteral("批注"));
        const QString history = store.appendHistory(QJsonObject{{"snapshot", fixtures::chartSnapshot()}});
        const QString r1 = store.addRecord(record, history, QString(), false, QString());
        // Tied to the first record under a group name, so that the group tables have rows to lose
        // as well.
        const QString r2 = store.addRecord(fixtures::newRecord(a), QString(), r1, false, QStringLiteral("组"));
        store.saveDraft(QJsonObject{{"id", "d1"}, {"folder", a}});
        QVERIFY(!r2.isEmpty());
        store.removeFolder(a);
        // Whole tables are counted, which works because everything saved here belongs to the
        // removed folder.
        for (const char* table : {"records", "notes", "case_groups", "case_group_members", "drafts"}) {
            QCOMPARE(workspace.value(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))).toInt(), 0);
        }
        // The history entry outlives the record made from it and only loses its link to that
        // record.
        QCOMPARE(store.history().at(0).toObject().value(QStringLiteral("caseId")).toString(), QString());
        QCOMPARE(folderIds(store), QStringList{keep});
    }
};

SHIYUAN_TEST(FoldersTest)
#include "FoldersTest.moc"
