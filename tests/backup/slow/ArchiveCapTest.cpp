#include "backup/BackupArchive.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

// A backup whose members do not compress below the archive's cap (256 MiB, the largest file the
// read opens) is refused as too large, naming what to leave out, not as a damaged backup; and no
// file is left behind.
class ArchiveCapTest : public QObject {
    Q_OBJECT

private slots:
    void archiveOverTheCapIsTooLarge()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile staged(folder.filePath("cases.ndjson"));
        QVERIFY(staged.open(QIODevice::WriteOnly));
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < 257; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
            QCOMPARE(staged.write(chunk), chunk.size());
        }
        staged.close();
        const QString target = folder.filePath("big.syq");
        QCOMPARE(shiyuan::test::errorOf([&] { backup::writeArchive(target, folder.path(), {"cases.ndjson"}); }),
                 QStringLiteral("备份压缩后超过备份能容纳的 256 MiB，备份没有写出。"
                                "请少选一些分类（或不选八字、塔罗资料），分几次导出。"));
        QVERIFY(!QFile::exists(target));
    }
};

SHIYUAN_TEST(ArchiveCapTest)
#include "ArchiveCapTest.moc"
