/*
 * Tests how a ReadingText presents itself to a screen reader as the caret moves. ReadingWindow
 * builds the widget in one of two modes: plain reading, which reports moves as Focus notices, and
 * the other, which reports changes of line as NameChanged. Tests send keys or call the accessible
 * text interface, then check the name, the caret and the notices recorded by the platform layer.
 * Those notices are shared, so init() clears them before each test. Focus and geometry are checked
 * only after waiting for the window.
 */
#include "chartview/ReadingText.h"
#include "chartview/SilentRole.h"
#include "platform/Announcement.h"
#include "support/TestRegistry.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QLineEdit>
#include <QTest>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {

// Offsets used in the tests rest on this text: the separators are at 3 and 9, the last character
// is at 10 and the length is 11.
const QString threeLines = QStringLiteral("第一行\n第二行文字\n三");

// A window with a field before the reading text, so that Tab enters it.
struct ReadingWindow {
    QWidget window;
    // Both widgets become children of window, which deletes them.
    QLineEdit* before = nullptr;
    ReadingText* text = nullptr;

    explicit ReadingWindow(const QString& content, bool plain, const QString& context = QString())
    {
        auto* layout = new QVBoxLayout(&window);
        // Made before the reading text, because Qt's default tab order follows the order in which
        // the widgets are created.
        before = new QLineEdit(&window);
        text = new ReadingText(&window);
        layout->addWidget(before);
        layout->addWidget(text);
        text->setPlainText(content);
        text->setProperty("syqPlainReading", plain);
        // Without a context the property is not set at all, so the name is the text alone.
        if (!context.isEmpty()) {
            text->setProperty("syqReadingContext", context);
        }
        window.resize(600, 300);
        window.show();
    }
};

QAccessibleInterface* accessible(ReadingText* text)
{
    return QAccessible::queryAccessibleInterface(text);
}

QString nameOf(ReadingText* text)
{
    return accessible(text)->text(QAccessible::Name);
}

int countOf(QAccessible::Event type, const QObject* source)
{
    int count = 0;
    for (const auto& notice : platform::accessibleNotices()) {
        count += notice.type == type && notice.source.data() == source ? 1 : 0;
    }
    return count;
}

// Puts the caret in place without a key press. textCursor() returns a copy, so the change takes
// effect only through setTextCursor().
void moveCaret(ReadingText* text, int position)
{
    QTextCursor cursor = text->textCursor();
    cursor.setPosition(position);
    text->setTextCursor(cursor);
}

} // namespace

class ReadingTextTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        platform::clearAccessibleNotices();
    }

    void plainReadingKeys()
    {
        ReadingWindow view(threeLines, true, QStringLiteral("更新说明"));
        QVERIFY(QTest::qWaitForWindowActive(&view.window));
        view.before->setFocus();
        QTest::keyClick(view.before, Qt::Key_Tab);
        QTRY_VERIFY(view.text->hasFocus());
        // On entry the whole text is read, with the context on a line of its own before it.
        QCOMPARE(nameOf(view.text), QStringLiteral("更新说明\n") + threeLines);
        QCOMPARE(countOf(QAccessible::Focus, view.text), 1);
        QCOMPARE(accessible(view.text)->role(), QAccessible::StaticText);
        // Plain reading poses as static text, so the read-only state of an edit field must not
        // show.
        QVERIFY(!accessible(view.text)->state().readOnly);

        // Left at the very start moves nothing and says nothing.
        QTest::keyClick(view.text, Qt::Key_Left);
        QCOMPARE(countOf(QAccessible::Focus, view.text), 1);

        QTest::keyClick(view.text, Qt::Key_Down);
        // A move by line names the line without its separator, and adds one Focus notice.
        QCOMPARE(nameOf(view.text), QStringLiteral("第二行文字"));
        QCOMPARE(countOf(QAccessible::Focus, view.text), 2);

        QTest::keyClick(view.text, Qt::Key_Right);
        QCOMPARE(view.text->textCursor().position(), 5);
        // Down has put the caret at 4, so Right takes it to 5, the second character of that line.
        QCOMPARE(nameOf(view.text), QStringLiteral("二"));
        QCOMPARE(countOf(QAccessible::Focus, view.text), 3);

        QTest::keyClick(view.text, Qt::Key_Right, Qt::ShiftModifier);
        // Extending a selection names the whole line, not a character.
        QCOMPARE(nameOf(view.text), QStringLiteral("第二行文字"));

        // Keypad arrows count as plain arrows.
        QTest::keyClick(view.text, Qt::Key_Right, Qt::KeypadModifier);
        // The expected character is taken from wherever the caret ends up, since the selection
        // made just before affects the move.
        QCOMPARE(nameOf(view.text), QString(threeLines.at(view.text->textCursor().position())));

        QTest::keyClick(view.text, Qt::Key_End);
        // End puts the caret on the separator at 9, so Left then names the character at 8 and
        // Right names the separator itself.
        QCOMPARE(nameOf(view.text), QStringLiteral("第二行文字"));
        QTest::keyClick(view.text, Qt::Key_Left);
        QCOMPARE(nameOf(view.text), QStringLiteral("字"));
        QTest::keyClick(view.text, Qt::Key_Right);
        QCOMPARE(nameOf(view.text), QStringLiteral("\n")); // the paragraph separator
        // In this mode moves are announced by Focus notices alone.
        QCOMPARE(countOf(QAccessible::NameChanged, view.text), 0);
    }

    void charactersOutsideTheBasicPlaneAreNamedWhole()
    {
        // Takes two UTF-16 units, so the pair fills positions 1 and 2 and the last character is at
        // 3.
        const QString pair = QString::fromUcs4(U"\U00020BB7"); // a CJK character of the second plane
        ReadingWindow view(QStringLiteral("甲") + pair + QStringLiteral("乙"), true);
        QVERIFY(QTest::qWaitForWindowActive(&view.window));
        view.text->setFocus();
        QTRY_VERIFY(view.text->hasFocus());
        QTest::keyClick(view.text, Qt::Key_Right);
        QCOMPARE(view.text->textCursor().position(), 1);
        QCOMPARE(nameOf(view.text), pair);
        QTest::keyClick(view.text, Qt::Key_Right);
        // The caret jumps from 1 to 3; stopping at 2 would name half a surrogate pair.
        QCOMPARE(view.text->textCursor().position(), 3);
        QCOMPARE(nameOf(view.text), QStringLiteral("乙"));
        QTest::keyClick(view.text, Qt::Key_Left);
        QCOMPARE(nameOf(view.text), pair);
    }

    void otherReadingNamesTheLineAndReportsLineChanges()
    {
        ReadingWindow view(threeLines, false);
        view.text->setAccessibleName(QStringLiteral("说明"));
        QVERIFY(QTest::qWaitForWindowActive(&view.window));
        view.text->setFocus();
        QTRY_VERIFY(view.text->hasFocus());
        // On entry the label's name comes before the current line; after the first move the line
        // is read alone.
        QCOMPARE(nameOf(view.text), QStringLiteral("说明 第一行"));
        QCOMPARE(accessible(view.text)->role(), silentReadingRole);
        QVERIFY(accessible(view.text)->state().readOnly);
        QVERIFY(accessible(view.text)->state().multiLine);
        // Unlike plain reading, this mode adds no Focus notice of its own.
        QCOMPARE(countOf(QAccessible::Focus, view.text), 0);

        QTest::keyClick(view.text, Qt::Key_Right);
        QCOMPARE(nameOf(view.text), QStringLiteral("第一行"));
        // The caret moved within the first line, so there is no new line to report.
        QCOMPARE(countOf(QAccessible::NameChanged, view.text), 0);
        QTest::keyClick(view.text, Qt::Key_Down);
        QCOMPARE(countOf(QAccessible::NameChanged, view.text), 1);
        QCOMPARE(nameOf(view.text), QStringLiteral("第二行文字"));
        QTest::keyClick(view.text, Qt::Key_Right);
        QTest::keyClick(view.text, Qt::Key_Right);
        // Two more steps stay inside the second line, so the count doesn't rise until Down reaches
        // the third.
        QCOMPARE(countOf(QAccessible::NameChanged, view.text), 1);
        QTest::keyClick(view.text, Qt::Key_Down);
        QCOMPARE(countOf(QAccessible::NameChanged, view.text), 2);

        view.text->setProperty("syqSuppressReadingRole", true);
        view.text->setProperty("syqPlainReading", true);
        // Suppressing the role wins over plain reading, which would otherwise give StaticText.
        QCOMPARE(accessible(view.text)->role(), silentReadingRole);
    }

    void lineOffsets_data()
    {
        // The first two numbers are the range of the line at the offset, the other two the starts
        // of the next and previous lines, with -1 where there is none.
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("atStart");
        QTest::addColumn<int>("atEnd");
        QTest::addColumn<int>("afterStart");
        QTest::addColumn<int>("beforeStart");
        // Lines: [0,4) "第一行\n", [4,10) "第二行文字\n", [10,11) "三".
        QTest::newRow("first line") << 0 << 0 << 4 << 4 << -1;
        // A separator belongs to the line it ends, so offset 3 is still in [0,4).
        QTest::newRow("first separator") << 3 << 0 << 4 << 4 << -1;
        QTest::newRow("second line") << 4 << 4 << 10 << 10 << 0;
        QTest::newRow("last line") << 10 << 10 << 11 << -1 << 4;
        QTest::newRow("end of text") << 11 << 10 << 11 << -1 << 4;
        // -1 stands for the length, 11, and -2 for the caret, which lineOffsets() puts at 6,
        // inside [4,10).
        QTest::newRow("size alias") << -1 << 10 << 11 << -1 << 4;
        QTest::newRow("caret alias") << -2 << 4 << 10 << 10 << 0;
        // 11, the end of the text, is the last valid offset; 12 gives empty text and -1.
        QTest::newRow("beyond the text") << 12 << -1 << -1 << -1 << -1;
    }

    void lineOffsets()
    {
        QFETCH(int, offset);
        QFETCH(int, atStart);
        QFETCH(int, atEnd);
        QFETCH(int, afterStart);
        QFETCH(int, beforeStart);
        ReadingWindow view(threeLines, true);
        QVERIFY(QTest::qWaitForWindowExposed(&view.window));
        // The row for the caret alias depends on this position.
        moveCaret(view.text, 6);
        auto* text = accessible(view.text)->textInterface();
        QVERIFY(text != nullptr);
        QCOMPARE(text->characterCount(), 11);
        int start = 0;
        int end = 0;
        const QString line = text->textAtOffset(offset, QAccessible::LineBoundary, &start, &end);
        QCOMPARE(start, atStart);
        QCOMPARE(end, atEnd);
        QCOMPARE(line, atStart < 0 ? QString() : threeLines.mid(atStart, atEnd - atStart));
        // start and end are overwritten by each call, so they have to be compared before the next
        // one.
        const QString after = text->textAfterOffset(offset, QAccessible::LineBoundary, &start, &end);
        QCOMPARE(start, afterStart);
        QCOMPARE(after.isEmpty(), afterStart < 0);
        const QString before = text->textBeforeOffset(offset, QAccessible::LineBoundary, &start, &end);
        QCOMPARE(start, beforeStart);
        QCOMPARE(before.isEmpty(), beforeStart < 0);
    }

    void wrappedLinesAreVisualLines()
    {
        // The 60 characters fill 0 to 59, the separator is at 60 and the last character at 61.
        const QString paragraph = QString(60, QChar(0x5366)) + QStringLiteral("\n尾");
        ReadingWindow view(paragraph, true);
        view.text->setLineWrapMode(QTextEdit::FixedPixelWidth);
        view.text->setLineWrapColumnOrWidth(150);
        QVERIFY(QTest::qWaitForWindowExposed(&view.window));
        auto* text = accessible(view.text)->textInterface();
        int start = 0;
        int end = 0;
        const QString first = text->textAtOffset(0, QAccessible::LineBoundary, &start, &end);
        QCOMPARE(start, 0);
        // The line ends where the text wraps at 150 pixels, well before the separator, so it holds
        // no line feed.
        QVERIFY(end > 1 && end < 60);
        QVERIFY(!first.contains('\n'));
        int lastStart = 0;
        int lastEnd = 0;
        const QString last = text->textAtOffset(59, QAccessible::LineBoundary, &lastStart, &lastEnd);
        QVERIFY(lastStart > 0);
        // The last visual line of the paragraph takes in the separator at 60, so its end is 61.
        QCOMPARE(lastEnd, 61);
        QVERIFY(last.endsWith('\n'));
    }

    void selectionAndCaretRequests()
    {
        ReadingWindow view(threeLines, true);
        QVERIFY(QTest::qWaitForWindowExposed(&view.window));
        auto* text = accessible(view.text)->textInterface();
        int start = 0;
        int end = 0;
        QCOMPARE(text->selectionCount(), 0);
        text->selection(0, &start, &end);
        QCOMPARE(start, -1);

        // A second selection, an end beyond 11 and a negative start are each ignored, and the text
        // still reads as a whole.
        text->setSelection(1, 0, 2);
        text->setSelection(0, 0, 12);
        text->setSelection(0, -1, 2);
        QCOMPARE(text->selectionCount(), 0);
        QVERIFY(view.text->readsWhole());

        // The range may be given backwards: the caret goes to the second offset, 2, while
        // selection() reports it in order as 2 to 5.
        text->setSelection(0, 5, 2);
        QVERIFY(!view.text->readsWhole());
        text->selection(0, &start, &end);
        QCOMPARE(start, 2);
        QCOMPARE(end, 5);
        QCOMPARE(text->cursorPosition(), 2);
        text->selection(1, &start, &end);
        QCOMPARE(start, -1);
        text->removeSelection(1);
        QCOMPARE(text->selectionCount(), 1);
        text->removeSelection(0);
        QCOMPARE(text->selectionCount(), 0);

        text->setCursorPosition(12);
        // 12 is past the end, so the caret stays at 2; 11, just after the last character, is
        // accepted.
        QCOMPARE(text->cursorPosition(), 2);
        text->setCursorPosition(11);
        QCOMPARE(text->cursorPosition(), 11);

        QCOMPARE(text->text(4, 9), QStringLiteral("第二行文字"));
        // An end of -1 means the end of the text. Reversed or overlong ranges below give an empty
        // string and are not cut to fit.
        QCOMPARE(text->text(10, -1), QStringLiteral("三"));
        QCOMPARE(text->text(5, 4), QString());
        QCOMPARE(text->text(0, 12), QString());
        QCOMPARE(text->attributes(3, &start, &end), QString());
        // No attributes are reported, so one run reaches to the end of the text.
        QCOMPARE(end, 11);
        text->attributes(12, &start, &end);
        QCOMPARE(start, -1);
        QVERIFY(text->characterRect(12).isNull());
        const QRect rect = text->characterRect(0);
        QVERIFY(rect.width() >= 1);
        // The centre of a character's rectangle has to lead back to the same offset, so both calls
        // must use the same coordinates.
        QCOMPARE(text->offsetAtPoint(rect.center()), 0);
    }

    void focusReturnsToWholeReading()
    {
        ReadingWindow view(threeLines, true);
        QVERIFY(QTest::qWaitForWindowActive(&view.window));
        view.text->setFocus();
        QTRY_VERIFY(view.text->hasFocus());
        QTest::keyClick(view.text, Qt::Key_Down);
        QVERIFY(!view.text->readsWhole());
        view.before->setFocus();
        QTRY_VERIFY(view.before->hasFocus());
        view.text->setFocus();
        QTRY_VERIFY(view.text->hasFocus());
        // Leaving and coming back undoes the line reading that Down had started, so the whole text
        // is read again.
        QCOMPARE(nameOf(view.text), threeLines);
        // The test never sets this property; the widget supplies it.
        QCOMPARE(view.text->property("syqReadOnlyReading").toBool(), true);
    }
};

SHIYUAN_TEST(ReadingTextTest)
#include "ReadingTextTest.moc"
