/*
 * Checks what guardAction does when the action it runs throws: it shows one warning box and
 * returns false. Each table row holds a function that throws and the text the box must show. The
 * slot starts the action from the event loop, waits for the box and compares its title, text and
 * icon.
 */
#include "chartview/ActionGuard.h"
#include "store/SyncProtocolFailure.h"
#include "store/WorkspaceErrors.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <new>
#include <stdexcept>

// Lets the test table hold a std::function in a column, since QTest stores and fetches the cells
// by their registered meta type.
Q_DECLARE_METATYPE(std::function<void()>)

// What a failed action's warning box says: the program's own texts, and
// never the English text of a library or of the system.
class ActionGuardTest : public QObject {
    Q_OBJECT

private slots:
    void theBoxSaysWhatTheUserCanRead_data()
    {
        QTest::addColumn<std::function<void()>>("body");
        QTest::addColumn<QString>("text");
        // The text decides, not the exception type: this runtime_error is shown as it is, while
        // the one saying "database is locked" is replaced by the action's own title.
        QTest::newRow("own text") << std::function<void()>([] { throw std::runtime_error("资料格式损坏"); })
                                  << "资料格式损坏";
        QTest::newRow("own refusal") << std::function<void()>([] { throw std::invalid_argument("草稿标识缺失"); })
                                     << "草稿标识缺失";
        QTest::newRow("sync rule") << std::function<void()>([] { throw SyncProtocolFailure("X", "同步需要处理"); })
                                   << "同步需要处理";
        QTest::newRow("memory") << std::function<void()>([] { throw std::bad_alloc(); }) << "内存不足";
        QTest::newRow("library text")
            << std::function<void()>([] { throw std::out_of_range("vector::_M_range_check"); }) << "移动失败";
        QTest::newRow("english runtime error")
            << std::function<void()>([] { throw std::runtime_error("database is locked"); }) << "移动失败";
        QTest::newRow("not a standard exception") << std::function<void()>([] { throw 7; }) << "移动失败";
    }
    void theBoxSaysWhatTheUserCanRead()
    {
        QFETCH(std::function<void()>, body);
        QFETCH(QString, text);
        QWidget window;
        window.show();
        shiyuan::test::MessageBoxCatcher boxes;
        // Starts as true so that the later check can pass only if guardAction really returned
        // false.
        bool completed = true;
        // Started from the event loop so that waitForBoxes is already running when the box opens;
        // called directly, a box waiting for its answer would hold up this slot. The lambda refers
        // to locals, so they must outlive the wait.
        QTimer::singleShot(0, &window, [&] { completed = guardAction(&window, QStringLiteral("移动失败"), body); });
        QVERIFY(boxes.waitForBoxes(1));
        QVERIFY(!completed);
        QCOMPARE(boxes.seen().front().title, QStringLiteral("移动失败"));
        QCOMPARE(boxes.seen().front().text, text);
        QCOMPARE(boxes.seen().front().icon, QMessageBox::Warning);
    }
};

SHIYUAN_TEST(ActionGuardTest)
#include "ActionGuardTest.moc"
