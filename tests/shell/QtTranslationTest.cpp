#include "shell/QtTranslation.h"
#include "shell/ShellHelpers.h"
#include "support/TestRegistry.h"

#include <QCoreApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Qt's own texts in Chinese, with the file kinds Qt's translation leaves in
// English: a file dialog's "Type" column said "Folder".
class QtTranslationTest : public QObject {
    Q_OBJECT

private slots:
    void fileDialogKindsReadInChinese()
    {
        shell::QtTranslation translation;
        if (!shell::loadQtTranslation(translation)) {
            QSKIP("Qt's Chinese translation is not installed");
        }
        QCoreApplication::installTranslator(&translation);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QFileIconProvider kinds;
        const QString folderKind = kinds.type(QFileInfo(folder.path()));
        // Qt's own translation still answers what it carries.
        const QString open = QCoreApplication::translate("QFileDialog", "&Open");
        QCoreApplication::removeTranslator(&translation);
        QCOMPARE(folderKind, QStringLiteral("文件夹"));
        QVERIFY2(open.contains(QStringLiteral("打开")), qPrintable(open));
    }
};

SHIYUAN_TEST(QtTranslationTest)
#include "QtTranslationTest.moc"
