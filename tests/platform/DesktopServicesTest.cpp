/*
 * Exercises accessible announcements, sound playback, title bar colours, pinned desktop settings
 * and window activation. Much is checked through what the services leave behind: the list of
 * notices, properties on the window, and sound effects held as children of the player. The
 * notices, pins and appearance override belong to the whole process, so tests clear or undo them.
 * Order matters for the audio tests: slots run as declared, and the first question about an audio
 * output has to be asked in the test that watches for warnings.
 */
#include "platform/Announcement.h"
#include "platform/DesktopEffects.h"
#include "platform/Sound.h"
#include "platform/SystemAppearance.h"
#include "platform/TitleBarColors.h"
#include "platform/WindowActivation.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QDataStream>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QSoundEffect>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <atomic>
#include <thread>

namespace {

// A tenth of a second of silence: 16-bit PCM, mono, 8000 Hz.
void writeWave(const QString& path)
{
    // 1600 bytes are 800 samples of two bytes, which at 8000 samples a second last 0.1 s.
    const QByteArray samples(1600, '\0');
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // QDataStream writes big-endian unless told otherwise, while the numbers in a RIFF file are
    // little-endian.
    out.setByteOrder(QDataStream::LittleEndian);
    // Raw writes put down just the four letters; streaming a string with the operator would add a
    // length in front.
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own 8-byte chunk header: 36 header bytes that follow plus 1600
    // of samples give 1636, in a file of 1644 bytes.
    out << quint32(36 + samples.size());
    out.writeRawData("WAVEfmt ", 8);
    // In order: format chunk length, PCM, one channel, sample rate, bytes per second (8000 * 2),
    // bytes per sample frame and bits per sample. The values depend on each other, so a change to
    // one needs the others to follow.
    out << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(16000) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(samples.size());
    out.writeRawData(samples.constData(), int(samples.size()));
    QFile file(path);
    // A failed check returns from this helper alone; the calling test is marked as failed but runs
    // on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class DesktopServicesTest : public QObject {
    Q_OBJECT

private slots:
    void announcementsAreRecordedInOrder()
    {
        // The notice list outlives a single test, so it is emptied before the entries are counted.
        platform::clearAccessibleNotices();
        QWidget source;
        platform::announce(&source, QStringLiteral("已保存"), false);
        platform::postAccessibleEvent(&source, QAccessible::Focus);
        platform::announce(&source, QStringLiteral("同步失败"), true);
        platform::announce(&source, QString(), true); // nothing to say
        platform::announce(nullptr, QStringLiteral("无来源"), true);

        const auto& notices = platform::accessibleNotices();
        // Five calls leave three notices: the empty text and the null source are both dropped
        // without a trace.
        QCOMPARE(notices.size(), std::size_t(3));
        QCOMPARE(notices[0].text, QStringLiteral("已保存"));
        QVERIFY(!notices[0].assertive);
        QCOMPARE(notices[1].type, QAccessible::Focus);
        QVERIFY(notices[2].assertive);
        QCOMPARE(notices[2].source.data(), &source);
        // The focus event takes a place among the notices but carries no announcement, so two
        // texts come from three entries.
        QCOMPARE(platform::announcedTexts(), (std::vector<QString>{"已保存", "同步失败"}));
    }

    // An announcement is spoken through its window's notification object:
    // the text becomes its name and it comes to show. A source whose window
    // is not shown speaks through the active window; with neither, only the
    // notice is kept.
    void announcementsShowAsTheWindowsNotification()
    {
        QWidget window;
        auto* field = new QLineEdit(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget hidden;
        auto* hiddenField = new QLineEdit(&hidden);

        struct Case {
            QObject* source;
            QString text;
        };
        // The first source sits in the shown window, the second in a window that is never shown.
        // Both must end up in the notification object of the shown one, which is why the loop
        // looks it up there each time.
        for (const Case& c : {Case{field, QStringLiteral("已复制卦例图片")}, Case{hiddenField, QStringLiteral("已保存")}}) {
            QApplication::setActiveWindow(&window);
            platform::announce(c.source, c.text);
            QWidget* notice = platform::announcementObject(&window);
            QVERIFY(notice != nullptr);
            QVERIFY(notice->isVisible());
            // The notice becomes visible while the user may be typing, so it must not be able to
            // take the keyboard focus.
            QCOMPARE(notice->focusPolicy(), Qt::NoFocus);
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(notice);
            QVERIFY(face != nullptr);
            QCOMPARE(face->role(), QAccessible::Notification);
            QCOMPARE(face->text(QAccessible::Name), c.text);
        }
        // The unshown window must not have been given a notification object of its own along the
        // way.
        QCOMPARE(platform::announcementObject(&hidden), nullptr);

        // With no active window and the source's own window hidden, there is nothing left to speak
        // through.
        QApplication::setActiveWindow(nullptr);
        window.hide();
        platform::announce(field, QStringLiteral("无人听见"));
        QCOMPARE(platform::announcedTexts().back(), QStringLiteral("无人听见"));
        // The name is still the text from the second loop round, which shows that the last
        // announcement was recorded but not shown.
        QCOMPARE(QAccessible::queryAccessibleInterface(platform::announcementObject(&window))->text(QAccessible::Name),
                 QStringLiteral("已保存"));
    }

    // Asking whether there is an audio output writes nothing, also where the
    // audio layer finds no sound server (before anything else here made one).
    void askingForAnAudioOutputIsQuiet()
    {
        // The pattern matches any text, so a single warning from any layer during this test fails
        // it.
        QTest::failOnWarning(QRegularExpression(".*"));
        (void)platform::hasAudioOutput();
    }

    // Only that first ask is quieted: the message handler is the whole
    // process's, so later asks (at every sound added or played) must not hold
    // back what other threads write meanwhile.
    void laterAsksLetOtherThreadsSpeak()
    {
        (void)platform::hasAudioOutput();
        // A message handler is a plain function pointer, so its lambda can capture nothing and
        // needs a static counter. It is atomic because the handler runs on the worker's thread.
        static std::atomic_int received = 0;
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) {
                // Messages from elsewhere, such as the audio layer, are ignored so that they
                // cannot distort the count.
                if (text == QLatin1String("worker")) {
                    ++received;
                }
            });
        constexpr int sent = 2000;
        std::atomic_bool done = false;
        std::thread worker([&done] {
            for (int i = 0; i < sent; ++i) {
                qWarning("worker");
            }
            done = true;
        });
        // Asking without pause until the worker is done makes the questions overlap with its
        // messages, which is when a swapped handler would lose some.
        while (!done) {
            (void)platform::hasAudioOutput();
        }
        // Joining comes before the old handler is put back and the count is read, so no message
        // can arrive too late to be counted.
        worker.join();
        qInstallMessageHandler(previous);
        QCOMPARE(received.load(), sent);
    }

    // Plays are seen on Qt's own sound effects (playing starts at the call);
    // what reaches a loudspeaker is the audio system's business.
    void soundsPlayOneAtATime()
    {
        QTemporaryDir dir;
        const QString wav = dir.filePath("tone.wav");
        writeWave(wav);
        bool output = true;
        // The player asks this function whether there is an output. It refers to the local flag,
        // so the test can change the answer later without touching real hardware.
        platform::SoundPlayer player(nullptr, [&output] { return output; });
        player.add("one", QUrl::fromLocalFile(wav));
        player.add("two", QUrl::fromLocalFile(wav));
        player.add("missing", QUrl::fromLocalFile(dir.filePath("missing.wav")));
        // The player keeps its effects as children named after their sounds, and the test reaches
        // them that way.
        auto* one = player.findChild<QSoundEffect*>("one");
        auto* two = player.findChild<QSoundEffect*>("two");
        auto* missing = player.findChild<QSoundEffect*>("missing");
        QVERIFY(one && two && missing);
        // Loading runs through the event loop, so the status is polled until the good file is
        // ready and the missing one has failed.
        QTRY_COMPARE(one->status(), QSoundEffect::Ready);
        QTRY_COMPARE(missing->status(), QSoundEffect::Error);

        player.play("one");
        QVERIFY(one->isPlaying());
        // A new sound cuts off the one still playing.
        player.play("two");
        QVERIFY(!one->isPlaying());
        QVERIFY(two->isPlaying());
        // A sound that could not be read, or is unknown, stays silent and
        // leaves the one playing alone.
        player.play("missing");
        QVERIFY(!missing->isPlaying());
        QVERIFY(two->isPlaying());
        player.play("unknown");
        QVERIFY(two->isPlaying());
        player.stop();
        // Stopping takes no name: it must silence whichever sound is playing, here the second.
        QVERIFY(!two->isPlaying());

        // Without an audio output nothing plays.
        output = false;
        player.play("one");
        QVERIFY(!one->isPlaying());
    }

    // Without an audio output no sound effect is made (Qt's would complain
    // on the terminal); one that comes later gets its sounds at their play.
    void soundsWaitForAnAudioOutput()
    {
        QTemporaryDir dir;
        const QString wav = dir.filePath("tone.wav");
        writeWave(wav);
        bool output = false;
        platform::SoundPlayer player(nullptr, [&output] { return output; });
        player.add("one", QUrl::fromLocalFile(wav));
        player.add("two", QUrl::fromLocalFile(wav));
        // This play comes to nothing, and it must not create an effect either.
        player.play("one");
        QVERIFY(player.findChildren<QSoundEffect*>().isEmpty());

        output = true;
        player.play("one");
        const QList<QSoundEffect*> made = player.findChildren<QSoundEffect*>();
        // Two sounds were added, but the effect for "two" is not made until it is played itself.
        QCOMPARE(made.size(), 1);
        QSoundEffect* one = made.first();
        QCOMPARE(one->objectName(), QStringLiteral("one"));
        QCOMPARE(one->source(), QUrl::fromLocalFile(wav));
        // The effect has just been made and may still be loading, so playing can start after the
        // call. The tone lasts 0.1 s and could begin and end between two polls; the flag remembers
        // it. Reading the state first covers a start that came before the connection.
        bool played = one->isPlaying();
        QObject::connect(one, &QSoundEffect::playingChanged, one,
                         [one, &played] { played = played || one->isPlaying(); });
        QTRY_VERIFY(played);
    }

    void titleBarColoursAreKeptOnTheWindow()
    {
        QWidget window;
        platform::TitleBarColors colours;
        colours.dark = true;
        colours.caption = platform::nativeColorValue(QColor(0x12, 0x34, 0x56));
        colours.text = QColor(Qt::white);
        // A false answer means the colours did not reach a native title bar; what was asked for is
        // recorded on the window all the same.
        QVERIFY(!platform::applyTitleBarColors(&window, colours));
        // The native value has red in the lowest byte and blue in the highest, so 0x12, 0x34, 0x56
        // becomes 0x563412.
        QCOMPARE(window.property("nativeCaptionColor").toInt(), 0x563412);
        // The border colour was never set above and is recorded as -1.
        QCOMPARE(window.property("nativeBorderColor").toInt(), -1);
        QCOMPARE(window.property("nativeCaptionTextColor").value<QColor>(), QColor(Qt::white));
        QCOMPARE(window.property("nativeCaptionApplied").toBool(), false);
        QCOMPARE(window.property("nativeDarkTitleBar").toBool(), true);
        QCOMPARE(platform::colorFromNativeValue(0x563412), QColor(0x12, 0x34, 0x56));
    }

    void singleTitleBarAttributesAreRefusedButRecorded()
    {
        QWidget window;
        using platform::TitleBarAttribute;
        // For dark mode the property follows the request even though the call is refused, going to
        // true here and back to false below.
        QVERIFY(!platform::setTitleBarAttribute(&window, TitleBarAttribute::DarkMode, 1));
        QCOMPARE(window.property("nativeDarkTitleBar").toBool(), true);
        QVERIFY(!platform::setTitleBarAttribute(&window, TitleBarAttribute::CaptionColor, 0x123456));
        QVERIFY(!window.property("nativeCaptionColor").isValid()); // the caller writes what it asked for
        QVERIFY(!platform::setTitleBarAttribute(&window, TitleBarAttribute::DarkMode, 0));
        QCOMPARE(window.property("nativeDarkTitleBar").toBool(), false);
    }

    void desktopEffectsAreUnknownUnlessPinned()
    {
        // An empty optional means that the platform gives no answer, which callers must keep apart
        // from a plain false.
        QCOMPARE(platform::highContrastMode(), std::nullopt);
        QCOMPARE(platform::clientAreaAnimations(), std::nullopt);
        platform::pinHighContrastMode(true);
        platform::pinClientAreaAnimations(false);
        QCOMPARE(platform::highContrastMode(), std::optional<bool>(true));
        QCOMPARE(platform::clientAreaAnimations(), std::optional<bool>(false));
        // The pins hold for the whole process and would otherwise reach later tests.
        platform::pinHighContrastMode(std::nullopt);
        platform::pinClientAreaAnimations(std::nullopt);
        QCOMPARE(platform::highContrastMode(), std::nullopt);
    }

    void systemAppearanceCanBePinned()
    {
        auto& appearance = platform::SystemAppearance::instance();
        // The desktop running the test may be light or dark. Overriding with the opposite of its
        // own answer guarantees a real change either way.
        const bool platformAnswer = appearance.prefersDark();
        QSignalSpy changes(&appearance, &platform::SystemAppearance::changed);
        appearance.setOverride(!platformAnswer);
        QCOMPARE(appearance.prefersDark(), !platformAnswer);
        QCOMPARE(changes.size(), 1);
        // Repeating the same override changes nothing, so it must not signal again.
        appearance.setOverride(!platformAnswer);
        QCOMPARE(changes.size(), 1);
        // Removing the override swings the answer back to the platform's, which counts as the
        // second change.
        appearance.setOverride(std::nullopt);
        QCOMPARE(appearance.prefersDark(), platformAnswer);
        QCOMPARE(changes.size(), 2);
    }

    void bringingABlockedWindowForwardBringsItsDialog()
    {
        QWidget window;
        auto* field = new QLineEdit(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        QDialog dialog(&window);
        auto* layout = new QVBoxLayout(&dialog);
        auto* answer = new QLineEdit(&dialog);
        layout->addWidget(answer);
        // A modal dialog blocks its parent window, so raising the parent alone would leave the
        // user unable to act.
        dialog.setModal(true);
        dialog.show();
        QTRY_COMPARE(QApplication::activeWindow(), &dialog);
        answer->setFocus();
        dialog.showMinimized();
        QTRY_VERIFY(dialog.isMinimized());

        // The argument is a field inside the window, so the call has to find the window and then
        // the minimised dialog that blocks it.
        platform::bringToFront(field);
        QTRY_VERIFY(!dialog.isMinimized());
        QTRY_COMPARE(QApplication::activeWindow(), &dialog);

        // A hidden dialog no longer blocks anything, and the window itself must come forward.
        dialog.hide();
        platform::bringToFront(&window);
        QTRY_COMPARE(QApplication::activeWindow(), &window);
    }
};

SHIYUAN_TEST(DesktopServicesTest)
#include "DesktopServicesTest.moc"
