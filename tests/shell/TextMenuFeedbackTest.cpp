/*
 * Exercises an application-wide event filter that adjusts the standard context menus of Qt's text
 * editors when they are shown. Each test builds an editor and its menu, shows the menu so that the
 * filter can act, then looks at the actions or triggers one. Announcements are read back from the
 * list kept by the platform layer, which is shared by the whole process and so is cleared before
 * each test. A last test compares key modifiers and needs no menu.
 */
#include "shell/ShellHelpers.h"
#include "shell/TextMenuFeedback.h"
#include "platform/Announcement.h"
#include "support/TestRegistry.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QTranslator>

#include <memory>

namespace {

// Any kind other than the first two gives a QPlainTextEdit, so a misspelt kind would quietly test
// that class.
std::unique_ptr<QWidget> makeEditor(const QString& kind)
{
    if (kind == "QLineEdit") {
        return std::make_unique<QLineEdit>(QStringLiteral("卦辞文本"));
    }
    if (kind == "QTextEdit") {
        return std::make_unique<QTextEdit>(QStringLiteral("卦辞文本"));
    }
    return std::make_unique<QPlainTextEdit>(QStringLiteral("卦辞文本"));
}

// The editor must be one of the three kinds made by makeEditor; the last cast is used without a
// null check. The menu is a child of the editor, which deletes it if the test does not.
QMenu* standardMenu(QWidget* editor)
{
    // The first two characters are selected, so that copy and select-all are
    // both enabled.
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setSelection(0, 2);
        return line->createStandardContextMenu();
    }
    if (auto* text = qobject_cast<QTextEdit*>(editor)) {
        QTextCursor cursor(text->document());
        // A new cursor has its anchor at 0, so moving only the position to 2 selects "卦辞".
        cursor.setPosition(2, QTextCursor::KeepAnchor);
        text->setTextCursor(cursor);
        return text->createStandardContextMenu();
    }
    auto* plain = qobject_cast<QPlainTextEdit*>(editor);
    QTextCursor cursor(plain->document());
    cursor.setPosition(2, QTextCursor::KeepAnchor);
    plain->setTextCursor(cursor);
    return plain->createStandardContextMenu();
}

// Looks up by object name because the visible text changes with the translation. Only the menu's
// own actions are searched, not those of submenus.
QAction* actionNamed(QMenu* menu, const QString& name)
{
    const auto actions = menu->actions();
    for (QAction* action : actions) {
        if (action->objectName() == name) {
            return action;
        }
    }
    return nullptr;
}

} // namespace

class TextMenuFeedbackTest : public QObject {
    Q_OBJECT

    shell::TextMenuFeedback* filter = nullptr;

private slots:
    // Runs before each data row too, so every row starts with a fresh filter and no notices left
    // from the row before.
    void init()
    {
        filter = new shell::TextMenuFeedback(qApp);
        qApp->installEventFilter(filter);
        platform::clearAccessibleNotices();
    }

    // Runs after a failed check as well, so a filter never stays installed on the application into
    // the next test.
    void cleanup()
    {
        qApp->removeEventFilter(filter);
        delete filter;
        filter = nullptr;
    }

    void actionsAnnounceTheirNameAfterTheirWork_data()
    {
        QTest::addColumn<QString>("editorKind");
        QTest::addColumn<QString>("actionName");
        QTest::addColumn<QString>("announced");
        for (const char* kind : {"QLineEdit", "QTextEdit", "QPlainTextEdit"}) {
            QTest::addRow("%s copy", kind) << kind << "edit-copy" << "复制";
            QTest::addRow("%s select all", kind) << kind << "select-all" << "全选";
        }
    }

    void actionsAnnounceTheirNameAfterTheirWork()
    {
        QFETCH(QString, editorKind);
        QFETCH(QString, actionName);
        QFETCH(QString, announced);
        auto editor = makeEditor(editorKind);
        editor->show();
        QApplication::clipboard()->clear();
        // If a check fails and returns early, the editor still deletes the menu as its parent.
        QPointer<QMenu> menu = standardMenu(editor.get());
        QCOMPARE(menu->parentWidget(), editor.get());
        // Shown twice: the actions are adjusted once only.
        menu->show();
        menu->hide();
        menu->show();
        QAction* action = actionNamed(menu, actionName);
        QVERIFY2(action != nullptr, qPrintable(actionName));
        QVERIFY(action->property("syqEditFeedback").toBool());
        action->trigger();
        QVERIFY(platform::announcedTexts().empty()); // not before the action's own work
        // The notice comes only once control is back in the event loop, which QTRY_COMPARE keeps
        // running while it waits.
        QTRY_COMPARE(platform::announcedTexts().size(), std::size_t(1));
        QCOMPARE(platform::announcedTexts().front(), announced);
        // The notice must name the editor as its source, not the menu, which is usually gone by
        // the time an action has run.
        QCOMPARE(platform::accessibleNotices().front().source.data(), editor.get());
        if (actionName == "edit-copy") {
            // Shows that the feedback leaves the action's own work intact: just the two selected
            // characters are copied.
            QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("卦辞"));
        }
        delete menu;
    }

    void undoReadsWithTheCurrentWording_data()
    {
        QTest::addColumn<QString>("editorKind");
        QTest::newRow("line edit") << "QLineEdit";
        QTest::newRow("text edit") << "QTextEdit";
    }

    void undoReadsWithTheCurrentWording()
    {
        QFETCH(QString, editorKind);
        QTranslator translator;
        if (!shell::loadQtTranslation(translator)) {
            QSKIP("Qt's Chinese translation is not installed");
        }
        // Must come before the menu is made, because Qt translates the action texts as it creates
        // them.
        QCoreApplication::installTranslator(&translator);
        auto editor = makeEditor(editorKind);
        QMenu* menu = standardMenu(editor.get());
        // Before the menu is shown, undo still carries the wording of Qt's translation, "撤消";
        // showing it is what changes this to "撤销". Only two characters are compared, as a mnemonic
        // or shortcut may follow.
        QCOMPARE(menu->actions().front()->text().left(2), QStringLiteral("撤消"));
        menu->show();
        QAction* undo = actionNamed(menu, "edit-undo");
        QVERIFY(undo != nullptr);
        QVERIFY2(undo->text().startsWith(QStringLiteral("撤销")), qPrintable(undo->text()));
        QVERIFY(actionNamed(menu, "edit-paste") != nullptr);
        delete menu;
        QCoreApplication::removeTranslator(&translator);
    }

    void menusOfOtherWidgetsAreUntouched()
    {
        QWidget plain;
        auto* menu = new QMenu(&plain);
        QAction* action = menu->addAction(QStringLiteral("&Copy"));
        menu->show();
        // Asks whether the property exists at all, so that even a value of false would count as a
        // touched action.
        QVERIFY(!action->property("syqEditFeedback").isValid());
    }

    void keypadKeysCompareLikeMainKeys()
    {
        const QKeyEvent keypad(QEvent::KeyPress, Qt::Key_1, Qt::ShiftModifier | Qt::KeypadModifier);
        const QKeyEvent main(QEvent::KeyPress, Qt::Key_1, Qt::ShiftModifier);
        QCOMPARE(shell::keyModifiers(&keypad), shell::keyModifiers(&main));
        // Equality alone would also hold if both lost every modifier; this makes sure that only
        // the keypad flag is dropped and Shift stays.
        QCOMPARE(shell::keyModifiers(&keypad), Qt::KeyboardModifiers(Qt::ShiftModifier));
    }
};

SHIYUAN_TEST(TextMenuFeedbackTest)
#include "TextMenuFeedbackTest.moc"
