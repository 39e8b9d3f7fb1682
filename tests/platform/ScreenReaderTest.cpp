/*
 * Checks how a reader library is found, initialised and spoken through, using fake libraries in
 * several folders. A ScreenReaderApi loads one of them, and FakeControls then opens the same file
 * to steer it and to read what it received. The api object must therefore come first, because its
 * library path tells the controls which file to open.
 */
#include "platform/ScreenReader.h"
#include "support/TestRegistry.h"

#include <QLibrary>
#include <QTest>

namespace {

const QString speechRoot = QStringLiteral(SHIYUAN_FAKE_SPEECH_ROOT);

QString folder(const char* variant)
{
    return speechRoot + QLatin1Char('/') + QLatin1String(variant);
}

// The controls of the fake library that the reader object loaded.
struct FakeControls {
    // Loading a library that is already in the process gives the same copy, so these functions see
    // and change the very state the api object works with.
    explicit FakeControls(const QString& path)
        : library(path)
    {
        QVERIFY(library.load());
        identity = reinterpret_cast<int (*)()>(library.resolve("FakeIdentity"));
        reset = reinterpret_cast<void (*)(int, int)>(library.resolve("FakeReset"));
        setState = reinterpret_cast<void (*)(int)>(library.resolve("FakeSetState"));
        initCalls = reinterpret_cast<int (*)()>(library.resolve("FakeInitCalls"));
        initArgument = reinterpret_cast<int (*)(int)>(library.resolve("FakeInitArgument"));
        lastText = reinterpret_cast<const char16_t* (*)()>(library.resolve("FakeLastText"));
        lastFlag = reinterpret_cast<int (*)()>(library.resolve("FakeLastFlag"));
        QVERIFY(identity && reset && setState && initCalls && initArgument && lastText && lastFlag);
    }

    // Declared first, so it is constructed before the functions below are looked up in it.
    QLibrary library;
    int (*identity)() = nullptr;
    void (*reset)(int, int) = nullptr;
    void (*setState)(int) = nullptr;
    int (*initCalls)() = nullptr;
    int (*initArgument)(int) = nullptr;
    const char16_t* (*lastText)() = nullptr;
    int (*lastFlag)() = nullptr;
};

} // namespace

class ScreenReaderTest : public QObject {
    Q_OBJECT

private slots:
    void withoutAReaderNothingIsSpoken()
    {
        // An empty path and a folder that does not exist are both passed over without an error.
        platform::ScreenReaderApi api({QString(), speechRoot + "/missing"});
        QVERIFY(!api.loaded());
        QVERIFY(!api.speak(QStringLiteral("你好"), false));
        QVERIFY(!api.speaking());
        // This platform knows no reader folder: the program falls back to its
        // accessibility events.
        QVERIFY(!platform::speakWithScreenReader(QStringLiteral("你好"), true));
        QVERIFY(!platform::screenReaderSpeaking());
    }

    void folderOrderAndIncompleteLibraries_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<int>("identity");
        QTest::newRow("first folder wins") << QStringList{folder("first"), folder("second")} << 1;
        // The first folder holds a library that lacks a function, so it must be rejected as a
        // whole; identity 2 shows that the second one was taken.
        QTest::newRow("missing export: next folder") << QStringList{folder("partial"), folder("second")} << 2;
        QTest::newRow("absent folder skipped") << QStringList{speechRoot + "/none", folder("second")} << 2;
    }

    void folderOrderAndIncompleteLibraries()
    {
        QFETCH(QStringList, folders);
        QFETCH(int, identity);
        platform::ScreenReaderApi api(folders);
        QVERIFY(api.loaded());
        FakeControls fake(api.libraryPath());
        QCOMPARE(fake.identity(), identity);
    }

    void speakingFollowsTheReadersState()
    {
        platform::ScreenReaderApi api({folder("first")});
        FakeControls fake(api.libraryPath());
        // Starts from a known state, so that the call counts checked below are exact.
        fake.reset(4, 0);
        QVERIFY(!api.speaking()); // nothing spoken yet: not initialised

        QVERIFY(api.speak(QStringLiteral("卦辞已复制"), true));
        QCOMPARE(QString::fromUtf16(fake.lastText()), QStringLiteral("卦辞已复制"));
        QCOMPARE(fake.lastFlag(), 1);
        // The reader is initialised by the first speak, and the count is still 1 after the next
        // one.
        QCOMPARE(fake.initCalls(), 1);
        QCOMPARE(fake.initArgument(0), 0);
        QCOMPARE(fake.initArgument(1), 0);
        QCOMPARE(fake.initArgument(2), 1);
        QVERIFY(!api.speaking());
        // The reader's own state decides the answer: after 3 it counts as speaking, and after 0
        // further down it does not.
        fake.setState(3);
        QVERIFY(api.speaking());
        QVERIFY(api.speak(QStringLiteral("二"), false));
        QCOMPARE(fake.lastFlag(), 0);
        QCOMPARE(fake.initCalls(), 1);

        // A reader that is installed but not running speaks nothing.
        fake.setState(0);
        QVERIFY(!api.speak(QStringLiteral("三"), false));
        // The text is still the second one, so the third never reached the library.
        QCOMPARE(QString::fromUtf16(fake.lastText()), QStringLiteral("二"));
        QVERIFY(!api.speaking());
    }

    void failedInitialisationIsRetried()
    {
        platform::ScreenReaderApi api({folder("second")});
        FakeControls fake(api.libraryPath());
        // With 1 as the second argument, where the test above passes 0, the first initialisation
        // fails.
        fake.reset(4, 1);
        QVERIFY(!api.speak(QStringLiteral("一"), false));
        QVERIFY(!api.speaking());
        QVERIFY(api.speak(QStringLiteral("二"), false));
        // One failed attempt and one retry make two; asking whether it speaks in between did not
        // start another.
        QCOMPARE(fake.initCalls(), 2);
        QCOMPARE(QString::fromUtf16(fake.lastText()), QStringLiteral("二"));
    }
};

SHIYUAN_TEST(ScreenReaderTest)
#include "ScreenReaderTest.moc"
