/*
 * Checks how platform::systemNameFromOsRelease turns the text of an os-release file into one
 * display name. Each data row pairs a literal text with the name expected of it.
 */
#include "platform/SystemName.h"
#include "support/TestRegistry.h"

#include <QTest>

// The system's name as the os-release file gives it.
class SystemNameTest : public QObject {
    Q_OBJECT

private slots:
    void namesFromOsRelease_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("name");
        // NAME and VERSION_ID, joined by a space, win over PRETTY_NAME although that line comes
        // first, so the codename in brackets does not show.
        QTest::newRow("debian") << QByteArray("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                                              "VERSION_ID=\"12\"\nID=debian\n")
                                << "Debian GNU/Linux 12";
        QTest::newRow("unquoted, comments and blank lines")
            << QByteArray("# written by the vendor\n\nNAME=Fedora\nVERSION_ID=40\n") << "Fedora 40";
        QTest::newRow("single quotes and escapes")
            << QByteArray("NAME='Some \"Linux\"'\nVERSION_ID=\"1.0 \\\"beta\\\"\"\n") << "Some \"Linux\" 1.0 \"beta\"";
        QTest::newRow("rolling release: the pretty name")
            << QByteArray("NAME=\"Arch Linux\"\nPRETTY_NAME=\"Arch Linux\"\nBUILD_ID=rolling\n") << "Arch Linux";
        QTest::newRow("name alone") << QByteArray("NAME=Gentoo\n") << "Gentoo";
        // Outer spaces go and inner runs shrink to one; the \r of a CRLF line end must not cling
        // to the version.
        QTest::newRow("spaces inside kept to one") << QByteArray("NAME=\"  Odd   Name \"\nVERSION_ID=3\r\n")
                                                   << "Odd Name 3";
        // ID does not stand in for a name, and a line with an empty key or without "=" is passed
        // over.
        QTest::newRow("nothing named") << QByteArray("ID=x\n=y\nbroken line\n") << "";
        QTest::newRow("empty") << QByteArray() << "";
    }

    void namesFromOsRelease()
    {
        QFETCH(QByteArray, text);
        QTEST(platform::systemNameFromOsRelease(text), "name");
    }
};

SHIYUAN_TEST(SystemNameTest)
#include "SystemNameTest.moc"
