#include "LibraryFixtures.h"
#include "library/DocumentPackage.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QTest>

using namespace libraryfixtures;

// Saving a case document onto a disk that is full or read-only names that cause. The disks are
// small file systems of a private mount namespace (the ctest entry test_library_disks makes
// them and passes their folders in SHIYUAN_FULL_DISK and SHIYUAN_READ_ONLY_DISK); in an
// ordinary run there are none and the test is skipped.
class DocumentDiskTest : public QObject {
    Q_OBJECT

private slots:
    // Skipped test by test: a skip in initTestCase would keep Qt 6.4 from running the classes
    // after this one in the same program.
    void init()
    {
        full = qEnvironmentVariable("SHIYUAN_FULL_DISK");
        readOnly = qEnvironmentVariable("SHIYUAN_READ_ONLY_DISK");
        if (full.isEmpty() || readOnly.isEmpty()) {
            QSKIP("needs the small disks of test_library_disks");
        }
    }

    void fullDisk()
    {
        const QString target = QDir(full).filePath("doc.docx");
        library::writeCaseDocumentFile(target, "kept");
        QCOMPARE(errorOf([&] { library::writeCaseDocumentFile(target, QByteArray(4 << 20, 'x')); }),
                QStringLiteral("无法保存卦例文档：磁盘空间不足，请腾出空间或选择其他位置后重试。"));
        QCOMPARE(fileBytes(target), QByteArray("kept"));
        QCOMPARE(QDir(full).entryList(QDir::Files | QDir::Hidden), QStringList{"doc.docx"});
    }

    void readOnlyDisk()
    {
        QCOMPARE(errorOf([&] { library::writeCaseDocumentFile(QDir(readOnly).filePath("doc.docx"), "x"); }),
                QStringLiteral("无法保存卦例文档：没有写入文件夹“%1”的权限，请重新选择保存位置。").arg(readOnly));
    }

private:
    QString full;
    QString readOnly;
};

SHIYUAN_TEST(DocumentDiskTest)
#include "DocumentDiskTest.moc"
