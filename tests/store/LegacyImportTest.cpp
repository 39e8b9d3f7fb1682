/*
 * Writes a workspace.json in the old format into a temporary directory, opens a Store there and
 * checks what the import did. Successful imports are read back through the Store and by direct
 * queries on the database, the safety copies and the metadata rows. Refused imports must report a
 * given message, leave the old file as it was and leave the database without tables. Most tests
 * create their own directory and write the old file before the first open, because opening the
 * Store is what runs the import.
 */
#include "StoreFixtures.h"
#include "support/TestRegistry.h"

#include "store/CipherDriver.h"
#include "store/TextRules.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <stdexcept>

namespace {

// The record has no title and carries an unknown field, extra, so that tests can see a title being
// derived and the unknown field surviving. Its folder must be among the folders of the same file,
// or the import is refused.
QJsonObject legacyRecord(const QString& id, const QString& folder)
{
    return QJsonObject{{"id", id}, {"folder", folder}, {"question", QStringLiteral("旧问")},
            {"snapshot", fixtures::chartSnapshot()}, {"notes", QStringLiteral("旧批注")},
            {"createdAt", "2023-03-05T01:02:03.000Z"}, {"verificationStatus", "verified"}, {"extra", 7}};
}

QJsonObject defaultFolder()
{
    return QJsonObject{{"id", "default"}, {"name", QStringLiteral("默认分类")}};
}

QJsonObject legacyFile(const QJsonArray& folders, const QJsonArray& records, const QJsonArray& drafts)
{
    return QJsonObject{{"schema", 1}, {"folders", folders}, {"records", records}, {"drafts", drafts}};
}

// Tests keep these exact bytes, since the digest, the copy's name and the comparisons all depend
// on them and not on the parsed JSON.
QByteArray bytesOf(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

class LegacyImportTest : public QObject {
    Q_OBJECT

    QString writeLegacy(const QTemporaryDir& dir, const QByteArray& bytes)
    {
        fixtures::writeFile(dir.path() + "/workspace.json", bytes);
        return dir.path() + "/workspace.json";
    }

    // Opens the Store only to learn whether that fails. On success the Store is destroyed before
    // the marker text returns, so the directory is closed again when the caller inspects it.
    QString openError(const QTemporaryDir& dir)
    {
        try {
            Store store(dir.path(), nullptr, QByteArray());
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
        return QStringLiteral("<none>");
    }

    // A refused import leaves a database without tables at version 0.
    void verifyUntouchedDatabase(const QTemporaryDir& dir)
    {
        QCOMPARE(fixtures::queryValue(dir.path(), "PRAGMA user_version").toInt(), 0);
        // sqlite_master also lists indexes, views and triggers, so a count of zero rules those out
        // as well as tables.
        QCOMPARE(fixtures::queryValue(dir.path(), "SELECT count(*) FROM sqlite_master").toInt(), 0);
    }

private slots:
    // Qt Test runs this once before the test functions, so the drivers are registered before any
    // workspace is opened.
    void initTestCase() { store::registerWorkspaceDrivers(); }

    void withoutLegacyFileNothingIsRecorded()
    {
        fixtures::Workspace workspace;
        // The pattern covers both keys an import writes, legacySha256 and legacyBackup.
        QVERIFY(!workspace.value("SELECT 1 FROM metadata WHERE key LIKE 'legacy%'").isValid());
        QVERIFY(workspace.store().folders().isEmpty());
    }

    // With no record in it, the default folder is not carried over, but the import still counts:
    // the copy is made and both metadata rows are written.
    void unusedDefaultFolderStaysBehind()
    {
        QTemporaryDir dir;
        const QByteArray bytes = bytesOf(legacyFile({defaultFolder()}, {}, {}));
        writeLegacy(dir, bytes);
        {
            // The inner scope closes the Store before the queries below open the database
            // themselves.
            Store store(dir.path(), nullptr, QByteArray());
            QVERIFY(store.folders().isEmpty());
        }
        const QString digest = sha256(bytes);
        // The copy is named after the first 16 of the digest's 64 hex digits, so the same contents
        // lead to the same name. The metadata row holds the full digest.
        const QString copy = dir.path() + "/backups/before-sqlite-" + digest.left(16) + ".json";
        QCOMPARE(fixtures::fileBytes(copy), bytes);
        QCOMPARE(fixtures::queryValue(dir.path(), "SELECT value FROM metadata WHERE key='legacySha256'").toString(), digest);
        QCOMPARE(fixtures::queryValue(dir.path(), "SELECT value FROM metadata WHERE key='legacyBackup'").toString(), copy);
        QCOMPARE(fixtures::fileBytes(dir.path() + "/workspace.json"), bytes);
    }

    void foldersRecordsAndDraftsMoveIn()
    {
        QTemporaryDir dir;
        // The spaces around the name must survive the import: names are not trimmed, though a name
        // of nothing but spaces is refused.
        QJsonObject kept{{"id", "f2"}, {"name", QStringLiteral(" 其他 ")}, {"sortMode", "title_asc"}};
        // The two drafts cover an empty folder text and a missing folder key. Both are accepted
        // and both end with no folder in the database column.
        const QJsonArray drafts{QJsonObject{{"id", "d1"}, {"folder", ""}, {"request", QJsonObject{{"a", 1}}}},
                QJsonObject{{"id", "d2"}, {"request", QJsonObject()}}};
        // This time a record uses the default folder, so it moves in along with f2 and two folders
        // are expected.
        writeLegacy(dir, bytesOf(legacyFile({defaultFolder(), kept}, {legacyRecord("r1", "default")}, drafts)));
        {
            Store store(dir.path(), nullptr, QByteArray());
            const QJsonArray folders = store.folders();
            QCOMPARE(folders.size(), 2);
            QCOMPARE(folders.at(0).toObject().value("id").toString(), QStringLiteral("default"));
            QCOMPARE(folders.at(1).toObject().value("name").toString(), QStringLiteral(" 其他 "));
            QCOMPARE(store.folderSort("f2"), QStringLiteral("title_asc"));
            const QJsonObject record = store.record("r1");
            QCOMPARE(record.value("folder").toString(), QStringLiteral("default"));
            QCOMPARE(record.value("snapshot").toObject(), fixtures::chartSnapshot());
            QCOMPARE(record.value("extra").toInt(), 7);
            // The old record had no title, so the title comes from its question.
            QCOMPARE(record.value("title").toString(), QStringLiteral("旧问"));
            // The old single notes text becomes the first entry in the record's list of notes.
            QCOMPARE(store.notes("r1").at(0).toObject().value("content").toString(), QStringLiteral("旧批注"));
            // The open keeps only the last of the two imported drafts.
            QCOMPARE(store.drafts().size(), 1);
            // The missing folder key reads back as an explicit JSON null, so the comparison has to
            // name it.
            QCOMPARE(store.drafts().at(0).toObject(),
                    (QJsonObject{{"id", "d2"}, {"folder", QJsonValue::Null}, {"request", QJsonObject()}}));
        }
        QVERIFY(fixtures::queryValue(dir.path(), "SELECT folder FROM drafts").isNull());
        QVERIFY(fixtures::queryValue(dir.path(), "SELECT json_extract(payload,'$.snapshot._snapshotFormat') FROM records").isValid());
        // The draft with an empty folder text is in the safety copy taken before the drafts were reduced.
        const QStringList copies = QDir(dir.path() + "/backups").entryList({"before-single-draft-*"}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(fixtures::queryDatabase(dir.path() + "/backups/" + copies.first(),
                         "SELECT json_extract(payload,'$.folder') FROM drafts WHERE id='d1'").toString(),
                QString());
        // In the copy too, the folder column is null for d1, although the draft's own folder was
        // an empty text and not absent.
        QVERIFY(fixtures::queryDatabase(dir.path() + "/backups/" + copies.first(),
                        "SELECT folder FROM drafts WHERE id='d1'").isNull());

        // A later write to the legacy file by an old version stops every open.
        QFile legacy(dir.path() + "/workspace.json");
        QVERIFY(legacy.open(QIODevice::Append));
        // A trailing newline leaves the JSON meaning the same. The open must still fail, because
        // the comparison is made on the digest of the bytes.
        legacy.write("\n");
        legacy.close();
        QCOMPARE(openError(dir), QStringLiteral("旧版资料在迁移后发生变化。请保留两个资料库，先核对后再使用，避免遗漏旧版新增内容。"));
    }

    // The old data counted characters only: a text within its limit of characters moves in
    // whatever its bytes (each here one byte past the limit a local save holds).
    void textsPastTheByteLimitMoveIn()
    {
        // Builds a text of the given number of visible characters and exactly textByteLimit + 1
        // UTF-8 bytes. All but the last are U+5366, three bytes each; the last is a base letter
        // under a pile of two-byte accents that fills the rest. An odd rest takes the one-byte e,
        // an even one the two-byte U+00E9: a rest of 7 is 1 + 3 * 2, a rest of 8 is 2 + 3 * 2. The
        // rest must be at least 1, so clusters has to stay small enough for the byte limit.
        const auto past = [](int clusters) {
            const qsizetype rest = textByteLimit + 1 - 3 * (clusters - 1);
            const bool odd = rest % 2 == 1;
            return QString(clusters - 1, QChar(0x5366)) + (odd ? QChar(u'e') : QChar(0xE9))
                    + QString((rest - (odd ? 1 : 2)) / 2, QChar(0x0301));
        };
        QJsonObject record = legacyRecord("r1", "f1");
        record.insert("question", past(questionLimit));
        record.insert("judgment", past(longTextLimit));
        // One character fewer makes the rest three bytes longer and flips its parity, so judgment
        // and notes end in different base letters.
        record.insert("notes", past(longTextLimit - 1));
        QTemporaryDir dir;
        writeLegacy(dir, bytesOf(legacyFile({QJsonObject{{"id", "f1"}, {"name", past(50)}}}, {record}, {})));
        Store store(dir.path(), nullptr, QByteArray());
        // The comparison is by code unit, so the import must neither shorten the text nor
        // normalize it, for instance by joining e and its first accent into one letter.
        QCOMPARE(store.folders().at(0).toObject().value("name").toString(), past(50));
        const QJsonObject stored = store.record("r1");
        QCOMPARE(stored.value("question").toString(), past(questionLimit));
        QCOMPARE(stored.value("judgment").toString(), past(longTextLimit));
        QCOMPARE(store.notes("r1").at(0).toObject().value("content").toString(), past(longTextLimit - 1));
    }

    void keyedWorkspaceImportsAndProtectsTheFile()
    {
        QTemporaryDir dir;
        const QByteArray key(32, '\x5a');
        const QByteArray bytes = bytesOf(legacyFile({defaultFolder()}, {legacyRecord("r1", "default")}, {}));
        writeLegacy(dir, bytes);
        // The name is worked out from the plain bytes, even though the copy itself ends up in
        // protected form.
        const QString copy = dir.path() + "/backups/before-sqlite-" + sha256(bytes).left(16) + ".json";
        {
            Store store(dir.path(), nullptr, key);
            QCOMPARE(store.recordCount("default"), 1);
        }
        // Both files are now held in their protected form; the recorded digest
        // is that of the plain contents, so the next open still agrees.
        QVERIFY(fixtures::fileBytes(dir.path() + "/workspace.json") != bytes);
        QVERIFY(fixtures::fileBytes(copy) != bytes);
        // This second open has to read the protected legacy file with the same key and reach the
        // recorded digest; otherwise it would stop as if the file had changed.
        Store again(dir.path(), nullptr, key);
        QCOMPARE(again.record("r1").value("snapshot").toObject(), fixtures::chartSnapshot());
    }

    // Each row is one defect in an otherwise acceptable file, with the message it must give. The
    // messages differ by stage: unreadable JSON, unsupported format, then folder, draft or record
    // data.
    void refusedFilesLeaveNoTables_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QJsonObject fiveLines = fixtures::chartSnapshot();
        QJsonArray lines = fiveLines.value("linesBottomUp").toArray();
        lines.removeLast();
        // toArray returned a separate array, so the shortened one has to be put back into the
        // snapshot, and the snapshot into the record.
        fiveLines.insert("linesBottomUp", lines);
        QJsonObject shortRecord = legacyRecord("r1", "default");
        shortRecord.insert("snapshot", fiveLines);
        QJsonObject badStatus = legacyRecord("r1", "default");
        // Only the capital letter differs from the status that imports, so the match is
        // case-sensitive.
        badStatus.insert("verificationStatus", "Verified");
        QJsonObject noDrafts = legacyFile({}, {}, {});
        noDrafts.remove("drafts");
        QJsonObject schemaTwo = legacyFile({}, {}, {});
        schemaTwo.insert("schema", 2);
        const QByteArray unsupported = "旧版资料格式不支持，原文件已保留";
        QTest::newRow("schema 2") << bytesOf(schemaTwo) << QString(unsupported);
        // The schema must be the number 1; the text "1" is not converted.
        QTest::newRow("schema as text") << QByteArray(R"({"schema":"1","folders":[],"records":[],"drafts":[]})")
                                        << QString(unsupported);
        QTest::newRow("drafts missing") << bytesOf(noDrafts) << QString(unsupported);
        QTest::newRow("not JSON") << QByteArray("{\"schema\":1,") << QStringLiteral("资料格式损坏");
        // This is valid JSON but not an object, and it gets the same message as text that does not
        // parse.
        QTest::newRow("array") << QByteArray("[]") << QStringLiteral("资料格式损坏");
        QTest::newRow("five-line snapshot") << bytesOf(legacyFile({defaultFolder()}, {shortRecord}, {}))
                                            << QStringLiteral("旧卦例资料无效，原文件已保留");
        QTest::newRow("record status") << bytesOf(legacyFile({defaultFolder()}, {badStatus}, {}))
                                       << QStringLiteral("旧卦例资料无效，原文件已保留");
        QTest::newRow("record without id") << bytesOf(legacyFile({defaultFolder()}, {legacyRecord("", "default")}, {}))
                                           << QStringLiteral("旧卦例资料无效，原文件已保留");
        QTest::newRow("blank folder name")
                << bytesOf(legacyFile({QJsonObject{{"id", "f"}, {"name", QStringLiteral(" \u3000")}}}, {}, {}))
                << QStringLiteral("旧分类资料无效");
        QTest::newRow("draft without request") << bytesOf(legacyFile({}, {}, {QJsonObject{{"id", "d"}}}))
                                               << QStringLiteral("旧草稿资料无效");
        QTest::newRow("record of a missing folder") << bytesOf(legacyFile({}, {legacyRecord("r1", "nowhere")}, {}))
                                                    << QStringLiteral("旧卦例资料无效，原文件已保留");
        // Two records with one id refuse the whole file; neither is picked over the other.
        QTest::newRow("duplicate record") << bytesOf(legacyFile({defaultFolder()},
                                                     {legacyRecord("r1", "default"), legacyRecord("r1", "default")}, {}))
                                          << QStringLiteral("旧卦例资料无效，原文件已保留");
        // Bytes that are not UTF-8 would read as replacement characters.
        QByteArray notUtf8 = bytesOf(legacyFile({defaultFolder()}, {legacyRecord("r1", "default")}, {}));
        // The bytes FF and FE never occur in UTF-8. The literal is split because the digit 1
        // directly after \xfe would be read as part of the hex escape.
        notUtf8.replace(QByteArray("\"r1\""), QByteArray("\"r\xff\xfe" "1\""));
        QTest::newRow("invalid UTF-8") << notUtf8 << QString(unsupported);
        QJsonObject longQuestion = legacyRecord("r1", "default");
        // Unlike the texts with piled accents, this one is too long in characters: 100,000 of
        // them, at three bytes each.
        longQuestion.insert("question", QString(100000, u'问'));
        QTest::newRow("question of 100,000 characters") << bytesOf(legacyFile({defaultFolder()}, {longQuestion}, {}))
                                                        << QStringLiteral("旧卦例资料无效，原文件已保留");
        QJsonObject numericQuestion = legacyRecord("r1", "default");
        // A number is refused and not turned into the text 42, so a value of the wrong type can't
        // slip in changed.
        numericQuestion.insert("question", 42);
        QTest::newRow("numeric question") << bytesOf(legacyFile({defaultFolder()}, {numericQuestion}, {}))
                                          << QStringLiteral("旧卦例资料无效，原文件已保留");
        QTest::newRow("draft folder a number")
                << bytesOf(legacyFile({}, {}, {QJsonObject{{"id", "d"}, {"folder", 7}, {"request", QJsonObject{}}}}))
                << QStringLiteral("旧草稿资料无效");
    }

    void refusedFilesLeaveNoTables()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QTemporaryDir dir;
        writeLegacy(dir, bytes);
        const QString error = openError(dir);
        // A message must match exactly unless it starts with an upper-case letter, in which case
        // being contained is enough. Chinese characters have no case, so the rows above need the
        // exact text. A row's message must not be empty, since front() needs a first character.
        QVERIFY2(error == message || (message.front().isUpper() && error.contains(message)), qPrintable(error));
        verifyUntouchedDatabase(dir);
        QCOMPARE(fixtures::fileBytes(dir.path() + "/workspace.json"), bytes);
    }

    // Follows the safety copy through repeated opens: it is made before the records are checked,
    // so it exists even after a refusal, and a later try must reuse it without writing it again.
    void copyIsReusedOnRetry()
    {
        QTemporaryDir dir;
        QJsonObject bad = legacyRecord("r1", "default");
        bad.insert("verificationStatus", 1);
        const QByteArray failing = bytesOf(legacyFile({defaultFolder()}, {bad}, {}));
        writeLegacy(dir, failing);
        const QString copy = dir.path() + "/backups/before-sqlite-" + sha256(failing).left(16) + ".json";
        QCOMPARE(openError(dir), QStringLiteral("旧卦例资料无效，原文件已保留"));
        QCOMPARE(fixtures::fileBytes(copy), failing);
        // Setting the copy's time three days back makes a rewrite visible, as it would bring a
        // fresh time.
        const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
        {
            QFile file(copy);
            // The file must be open for its time to be set, and ReadWrite opens it without cutting
            // its contents.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
        QCOMPARE(openError(dir), QStringLiteral("旧卦例资料无效，原文件已保留"));
        // Whole seconds are compared because a file system may store times less finely than
        // QDateTime holds them.
        QCOMPARE(QFileInfo(copy).lastModified().toUTC().toSecsSinceEpoch(), old.toSecsSinceEpoch());
        QCOMPARE(QDir(dir.path() + "/backups").entryList({"before-sqlite-*"}, QDir::Files).size(), 1);
        verifyUntouchedDatabase(dir);

        // A copy of the same name with other contents is kept and refused.
        const QByteArray good = bytesOf(legacyFile({defaultFolder()}, {legacyRecord("r1", "default")}, {}));
        writeLegacy(dir, good);
        const QString goodCopy = dir.path() + "/backups/before-sqlite-" + sha256(good).left(16) + ".json";
        // Planting the copy before the open puts wrong contents under the expected name. The
        // import must stop there, neither overwriting the copy nor going on without a true one.
        fixtures::writeFile(goodCopy, "{}");
        QCOMPARE(openError(dir), QStringLiteral("迁移备份核对失败，原文件已保留"));
        QCOMPARE(fixtures::fileBytes(goodCopy), QByteArray("{}"));
        verifyUntouchedDatabase(dir);

        // With the right contents in place, the same file now imports. The copy is aged again to
        // show that a successful import reuses it too.
        fixtures::writeFile(goodCopy, good);
        {
            QFile file(goodCopy);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
        {
            Store store(dir.path(), nullptr, QByteArray());
            QCOMPARE(store.recordCount("default"), 1);
        }
        QCOMPARE(QFileInfo(goodCopy).lastModified().toUTC().toSecsSinceEpoch(), old.toSecsSinceEpoch());
        // A reused copy is recorded in the metadata just like one newly made.
        QCOMPARE(fixtures::queryValue(dir.path(), "SELECT value FROM metadata WHERE key='legacyBackup'").toString(), goodCopy);
    }
};

SHIYUAN_TEST(LegacyImportTest)
#include "LegacyImportTest.moc"
