/*
 * Checks which file names case documents get, how the DOCX package and the ZIP of several
 * documents are put together, and how a finished document reaches the disk. The write tests create
 * files in a Workspace and read them back, after successful writes as well as refused ones. The
 * kill test runs writeNewDocument in a child process, which sends one message once its bytes are
 * ready, so that the parent's delay is counted from the start of the write. Parent and child build
 * those bytes with the same newDocument, which lets the parent recognise a complete write.
 */
#include "TestPaths.h"
#include "LibraryFixtures.h"
#include "library/CaseDocumentFile.h"
#include "library/DocumentPackage.h"
#include "library/ZipArchive.h"
#include "support/ChildProcess.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>

#include <QThread>

#include <unistd.h>

using namespace libraryfixtures;
using library::caseDocumentFileName;

namespace {

// Differs from newDocument in both letter and length, so a truncated or mixed file equals neither
// of them.
QByteArray oldDocument()
{
    return QByteArray(1 << 20, 'o');
}

// At 24 MiB the write takes long enough for kills a few milliseconds apart to land inside it. The
// size must stay within library::maxDocumentBytes, above which the write is refused.
QByteArray newDocument()
{
    return QByteArray(24 << 20, 'n');
}

// The child's routine: writes the new document to the path given, telling the parent first.
int writeNewDocument(const QStringList& arguments)
{
    // Built before the report, so that filling the buffer does not use up the parent's delay.
    const QByteArray document = newDocument();
    childprocess::report("writing");
    library::writeCaseDocumentFile(arguments.at(0), document);
    return 0;
}

} // namespace

// The parent starts the routine by this name as a string, so a rename has to reach
// killedWriteLeavesOldOrNew too.
SHIYUAN_TEST_CHILD(writeNewDocument)

class DocumentPackageTest : public QObject {
    Q_OBJECT

private slots:
    void fileNames_data()
    {
        QTest::addColumn<QStringList>("wanted");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QStringList>("names");
        // Duplicates are found without regard to case, but each name keeps its own spelling: "A"
        // is the second use of "a" and gets （2）, the next "a" gets （3）.
        QTest::newRow("case-folded duplicates") << QStringList{"a", "A", "a"} << "docx"
                                                << QStringList{"a.docx", "A（2）.docx", "a（3）.docx"};
        QTest::newRow("device name") << QStringList{"CON"} << "txt" << QStringList{"_CON.txt"};
        // The part before the dot decides: "aux" is a device name whatever follows it.
        QTest::newRow("device name before a dot") << QStringList{"aux.notes"} << "docx" << QStringList{"_aux.notes.docx"};
        // Trimming leaves "com1", which then gets the underscore.
        QTest::newRow("device name after trimming") << QStringList{"com1. ."} << "zip" << QStringList{"_com1.zip"};
        QTest::newRow("not a device name") << QStringList{"CONSOLE", "COM0"} << "txt"
                                           << QStringList{"CONSOLE.txt", "COM0.txt"};
        QTest::newRow("trailing dots and spaces") << QStringList{"  工作.. . "} << "docx" << QStringList{"工作.docx"};
        QTest::newRow("forbidden characters") << QStringList{"???", "a/b\\c:d*e|f\"g<h>", QStringLiteral("x\ty\u0085z")}
                                              << "docx" << QStringList{"___.docx", "a_b_c_d_e_f_g_h_.docx", "x_y_z.docx"};
        // A name trimmed to nothing falls back on a fixed one, and the fallback is numbered like
        // any other duplicate.
        QTest::newRow("nothing left") << QStringList{"   ", ". ."} << "docx"
                                      << QStringList{"未命名分类.docx", "未命名分类（2）.docx"};
        // With chained QString::arg calls a %2 inside the name would be taken for a placeholder;
        // it has to survive in the plain and the numbered name.
        QTest::newRow("percent signs stay") << QStringList{"x%2", "x%2"} << "docx" << QStringList{"x%2.docx", "x%2（2）.docx"};
        // The letter e with a combining accent and the single character é become the same text, so
        // the second is a duplicate.
        QTest::newRow("NFC") << QStringList{QStringLiteral("e\u0301"), QStringLiteral("\u00e9")} << "txt"
                             << QStringList{QStringLiteral("\u00e9.txt"), QStringLiteral("\u00e9（2）.txt")};
    }

    void fileNames()
    {
        QFETCH(QStringList, wanted);
        QFETCH(QString, suffix);
        QFETCH(QStringList, names);
        // Shared by all names of a row, since each call must see the names given before it; a new
        // set per row keeps the rows independent.
        QSet<QString> used;
        QStringList got;
        for (const QString& name : wanted) {
            got.append(caseDocumentFileName(name, suffix, used));
        }
        QCOMPARE(got, names);
    }

    // The cut keeps whole code points within 180 UTF-8 bytes.
    void longNamesAreCut()
    {
        QSet<QString> used;
        // U+5366 takes 3 bytes, so 180 / 3 = 60 characters remain. The suffix comes on top of the
        // limit.
        QCOMPARE(caseDocumentFileName(QString(100, QChar(0x5366)), "docx", used), QString(60, QChar(0x5366)) + ".docx");
        const QString emoji = QString::fromUcs4(U"\U0001F600");
        // "ab" takes 2 bytes and each emoji 4: 44 of them make 178 bytes, and a 45th would reach
        // 182. The cut therefore stops short of the limit instead of splitting a character.
        QCOMPARE(caseDocumentFileName(QStringLiteral("ab") + emoji.repeated(50), "txt", used),
                QStringLiteral("ab") + emoji.repeated(44) + ".txt");
    }

    void packageIsSound()
    {
        const QByteArray docx = library::buildDocxPackage(QStringLiteral("<w:p><w:r><w:t>卦</w:t></w:r></w:p>"));
        QCOMPARE(docxFault(docx), QString());
        // Relies on the document part being the last member of the package.
        const QByteArray document = readZip(docx).last().data;
        QVERIFY(document.contains(R"(<w:body><w:p><w:r><w:t>卦</w:t></w:r></w:p><w:sectPr>)"));
        QVERIFY(document.contains(R"(<w:pgMar w:top="1134" w:right="1134" w:bottom="1134" w:left="1134" w:header="567" w:footer="567" w:gutter="0"/>)"));
        // The styles part is our file in the source tree, byte for byte.
        QCOMPARE(library::caseDocumentStyles(), fileBytes(QStringLiteral(SHIYUAN_SOURCE_DIR "/library/case-document-styles.xml")));
    }

    // Several categories give one ZIP of whole documents; two folders of one name get a counter.
    void multiFolderZip()
    {
        library::CaseDocumentOptions word;
        // The second category has no entries but still gets a document of its own, and its
        // repeated name calls for the counter.
        const QList<library::CaseDocumentCategory> categories{
                {QStringLiteral("工作"), {entry(QStringLiteral("一"), false, false)}},
                {QStringLiteral("工作"), {}},
                {QStringLiteral("CON"), {entry(QStringLiteral("二"), true, true)}}};
        const QList<ReadMember> members = readZip(library::buildCaseDocumentFile(categories, word));
        QStringList names;
        for (const ReadMember& member : members) {
            names.append(member.name);
            QCOMPARE(docxFault(member.data), QString());
        }
        // The extra parentheses keep the macro from splitting the braced list at its commas.
        QCOMPARE(names, (QStringList{"工作.docx", "工作（2）.docx", "_CON.docx"}));

        // One category is the bare document, named by the user alone.
        library::CaseDocumentOptions text;
        text.word = false;
        QCOMPARE(library::buildCaseDocumentFile({categories.at(1)}, text), QByteArray("分类：工作\n"));
        QCOMPARE(errorOf([&] { library::buildCaseDocumentFile({}, text); }), QStringLiteral("请选择要导出的分类。"));
    }

    void atomicWrite()
    {
        Workspace workspace;
        const QString target = workspace.path("doc.docx");
        library::writeCaseDocumentFile(target, "first");
        library::writeCaseDocumentFile(target, "second");
        QCOMPARE(fileBytes(target), QByteArray("second"));
        // The pattern and the Hidden filter also catch a temporary file left beside the target
        // under a name that begins with doc.docx.
        QCOMPARE(QDir(workspace.path(".")).entryList({"doc.docx*"}, QDir::Files | QDir::Hidden), QStringList{"doc.docx"});

        // A failing write leaves the old file as it was and names its cause.
        QCOMPARE(errorOf([&] { library::writeCaseDocumentFile(workspace.path("none/doc.docx"), "x"); }),
                QStringLiteral("无法保存卦例文档：文件夹“%1”不存在，请重新选择保存位置。").arg(workspace.path("none")));
        QVERIFY(QDir().mkdir(workspace.path("locked")));
        library::writeCaseDocumentFile(workspace.path("locked/doc.docx"), "kept");
        QFile::setPermissions(workspace.path("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // The message is only stored here, because a failing QCOMPARE leaves the test at once and
        // the folder would stay locked.
        const QString lockedError = errorOf([&] { library::writeCaseDocumentFile(workspace.path("locked/doc.docx"), "new"); });
        QFile::setPermissions(workspace.path("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (::geteuid() != 0) { // root writes anyway (DocumentDiskTest covers a read-only disk)
            QCOMPARE(lockedError, QStringLiteral("无法保存卦例文档：没有写入文件夹“%1”的权限，请重新选择保存位置。")
                                          .arg(workspace.path("locked")));
            QCOMPARE(fileBytes(workspace.path("locked/doc.docx")), QByteArray("kept"));
        }
        QCOMPARE(errorOf([&] { library::writeCaseDocumentFile(target, QByteArray(library::maxDocumentBytes + 1, 'x')); }),
                QStringLiteral("导出文件过大，请减少所选内容后重试。"));
        QCOMPARE(fileBytes(target), QByteArray("second"));
    }

    // A writer killed at any moment leaves the old file or the new one, never a mix.
    void killedWriteLeavesOldOrNew()
    {
        Workspace workspace;
        const QString target = workspace.path("doc.docx");
        const QByteArray old = oldDocument();
        const QByteArray fresh = newDocument();
        library::writeCaseDocumentFile(target, old);
        // Twenty rounds with delays of 0, 2, up to 38 ms spread the kills over different moments
        // of the write.
        for (int delay = 0; delay < 40; delay += 2) {
            childprocess::Child writer("writeNewDocument", {target});
            // A child that ends without reporting shows up as "ended" in the failure message.
            QCOMPARE(writer.next().value_or("ended"), QByteArray("writing"));
            QThread::msleep(static_cast<unsigned long>(delay));
            writer.kill();
            const QByteArray now = fileBytes(target);
            QVERIFY(now == old || now == fresh);
            // A finished write is undone so that the next round starts from the old document
            // again; otherwise the new file of an earlier round would satisfy the check.
            if (now == fresh) {
                library::writeCaseDocumentFile(target, old);
            }
        }
    }
};

SHIYUAN_TEST(DocumentPackageTest)
#include "DocumentPackageTest.moc"
