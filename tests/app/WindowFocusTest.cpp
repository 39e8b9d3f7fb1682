/*
 * Checks that closing a dialog returns the keyboard focus to the field that had it before, unless
 * the program has moved the focus meanwhile. A fresh app::WindowFocus is installed as an event
 * filter on the application for each test, so nothing remembered carries over. The tests open
 * windows with two fields, focus the second one and hide the dialogs again. Activation and focus
 * arrive through the event loop, so most steps wait for the state they need before going on.
 */
#include "app/WindowFocus.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

namespace {

// A window with two fields, so that "the field that had the focus" differs
// from the window's first field.
struct FormWindow {
    // Pointers without ownership: the fields are children of the window and are valid as long as
    // it lives.
    QWidget* window;
    QLineEdit* first;
    QLineEdit* second;
};

FormWindow makeForm(QWidget* window)
{
    auto* layout = new QVBoxLayout(window);
    auto* first = new QLineEdit(window);
    auto* second = new QLineEdit(window);
    layout->addWidget(first);
    layout->addWidget(second);
    return {window, first, second};
}

// Shows the form's window and gives its second field the focus.
bool showFocusingSecond(const FormWindow& form)
{
    form.window->show();
    // Focus shows in QApplication::focusWidget when the window is active, so activation is awaited
    // first. The function returns false if either wait times out.
    if (!QTest::qWaitForWindowActive(form.window)) {
        return false;
    }
    form.second->setFocus();
    return QTest::qWaitFor([&form] { return QApplication::focusWidget() == form.second; });
}

} // namespace

class WindowFocusTest : public QObject {
    Q_OBJECT

    app::WindowFocus* filter = nullptr;

private slots:
    void init()
    {
        filter = new app::WindowFocus(qApp);
        qApp->installEventFilter(filter);
    }

    void cleanup()
    {
        // Runs after a failed test too, so the filter does not stay behind on the application and
        // act in the next one.
        qApp->removeEventFilter(filter);
        delete filter;
        filter = nullptr;
    }

    void closingADialogGivesFocusBack()
    {
        QWidget mainWindow;
        const FormWindow main = makeForm(&mainWindow);
        QVERIFY(showFocusingSecond(main));

        // Declared after its parent, so it is destroyed first. In the opposite order the parent
        // would delete a dialog that lives on the stack.
        QDialog dialog(&mainWindow);
        const FormWindow inner = makeForm(&dialog);
        dialog.show();
        QTRY_COMPARE(QApplication::activeWindow(), &dialog);
        inner.second->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), inner.second);

        dialog.hide();
        QTRY_COMPARE(QApplication::activeWindow(), &mainWindow);
        QTRY_COMPARE(QApplication::focusWidget(), main.second);
    }

    // A dialog step that ends by focusing its result ("新建分类" focusing
    // the new folder's choice) is not undone by the return of the focus.
    void aFocusMovedByTheProgramStands()
    {
        QWidget mainWindow;
        const FormWindow main = makeForm(&mainWindow);
        QVERIFY(showFocusingSecond(main));

        QDialog dialog(&mainWindow);
        makeForm(&dialog);
        dialog.show();
        QTRY_COMPARE(QApplication::activeWindow(), &dialog);
        dialog.hide();
        // Set right after hiding, without waiting for the main window to become active again. This
        // is the moment at which a returning focus could overwrite it.
        main.first->setFocus();
        QTRY_COMPARE(QApplication::activeWindow(), &mainWindow);
        // Gives a late return of the focus time to happen. Without the wait the comparison could
        // pass too early.
        QTest::qWait(50);
        QCOMPARE(QApplication::focusWidget(), main.first);
    }

    void nestedDialogsReturnStepByStep()
    {
        QWidget mainWindow;
        const FormWindow main = makeForm(&mainWindow);
        mainWindow.show();
        QVERIFY(QTest::qWaitForWindowActive(&mainWindow));
        main.second->setFocus();

        QDialog outerDialog(&mainWindow);
        const FormWindow outer = makeForm(&outerDialog);
        outerDialog.show();
        QTRY_COMPARE(QApplication::activeWindow(), &outerDialog);
        outer.second->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), outer.second);

        // The parent is the outer dialog, not the main window, so there are two levels to return
        // through, each with its own remembered field.
        QDialog innerDialog(&outerDialog);
        makeForm(&innerDialog);
        innerDialog.show();
        QTRY_COMPARE(QApplication::activeWindow(), &innerDialog);

        innerDialog.hide();
        QTRY_COMPARE(QApplication::activeWindow(), &outerDialog);
        QTRY_COMPARE(QApplication::focusWidget(), outer.second);

        outerDialog.hide();
        QTRY_COMPARE(QApplication::activeWindow(), &mainWindow);
        QTRY_COMPARE(QApplication::focusWidget(), main.second);
    }
};

SHIYUAN_TEST(WindowFocusTest)
#include "WindowFocusTest.moc"
