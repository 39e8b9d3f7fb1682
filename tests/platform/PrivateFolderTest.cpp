/*
 * Checks that makePrivateFolders creates every missing level for the owner alone, leaves existing
 * folders as they were, and reports failure when a level cannot be made. Modes are read straight
 * from the system with stat.
 */
#include "platform/PrivateFolder.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {
// The mask drops the file type bits, so the result compares directly with values such as 0755.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}
} // namespace

class PrivateFolderTest : public QObject {
    Q_OBJECT

private slots:
    void newFoldersArePrivateAndOldOnesKeepTheirMode()
    {
        QTemporaryDir temp;
        const QString shared = temp.path() + "/shared";
        QVERIFY(QDir().mkpath(shared));
        // Set by hand because the mode that mkpath gives depends on the umask of whoever runs the
        // test.
        QFile::setPermissions(shared, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        QVERIFY(platform::makePrivateFolders(shared + "/a/b"));
        QCOMPARE(modeOf(shared), mode_t(0755));
        QCOMPARE(modeOf(shared + "/a"), mode_t(0700));
        QCOMPARE(modeOf(shared + "/a/b"), mode_t(0700));
        QVERIFY(platform::makePrivateFolders(shared + "/a/b")); // existing: fine
    }

    void aFileInTheWayFails()
    {
        QTemporaryDir temp;
        QFile file(temp.path() + "/file");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // A plain file stands where a parent folder would be needed, so nothing can be made below
        // it.
        QVERIFY(!platform::makePrivateFolders(temp.path() + "/file/below"));
        QVERIFY(!platform::makePrivateFolders(QString()));
    }
};

SHIYUAN_TEST(PrivateFolderTest)
#include "PrivateFolderTest.moc"
