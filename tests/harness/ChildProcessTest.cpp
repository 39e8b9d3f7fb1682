// A test's child is a fresh process that dies with its parent: a child that
// stopped half-way through its work, whose parent is killed, goes too; and
// the guard kills and reaps its child when a failed check leaves the test.

#include "support/ChildProcess.h"
#include "support/TestRegistry.h"

#include <QTest>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Stops at once, waiting to be killed.
int stopHere(const QStringList&)
{
    childprocess::reached();
}

int endEarly(const QStringList&)
{
    return 0;
}

int throwEarly(const QStringList&)
{
    throw std::runtime_error("no point reached");
}

// Starts a grandchild that stops, names it to the test and stops too.
int startStoppingChild(const QStringList&)
{
    childprocess::Child grandchild("stopHere", {});
    if (grandchild.next() != QByteArray("reached")) {
        return 3;
    }
    childprocess::report(QByteArray::number(grandchild.id()));
    childprocess::reached();
}

// While it lives, the processes orphaned below this one become its children
// rather than init's, so that the test can reap them and see how they died.
struct Adopting {
    Adopting() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Adopting() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// A process this test adopted: reaped here, killed first if it still runs.
struct Adopted {
    pid_t pid = 0;
    ~Adopted()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Its wait status once it ended, within the time given; -1 when it still runs.
    int reap(int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 5) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                return status;
            }
            QThread::msleep(5);
        }
        return -1;
    }
};

} // namespace

SHIYUAN_TEST_CHILD(stopHere)
SHIYUAN_TEST_CHILD(endEarly)
SHIYUAN_TEST_CHILD(throwEarly)
SHIYUAN_TEST_CHILD(startStoppingChild)

class ChildProcessTest : public QObject {
    Q_OBJECT

private slots:
    // Killed at its point counts; a child that ends or throws before its
    // point, or a routine of no such name, does not.
    void killAtPointNeedsThePoint_data()
    {
        QTest::addColumn<QString>("routine");
        QTest::addColumn<bool>("killed");
        QTest::newRow("stopped at its point") << "stopHere" << true;
        QTest::newRow("ended before it") << "endEarly" << false;
        QTest::newRow("threw before it") << "throwEarly" << false;
        QTest::newRow("no such routine") << "noSuchRoutine" << false;
    }
    void killAtPointNeedsThePoint()
    {
        QFETCH(QString, routine);
        QFETCH(bool, killed);
        QCOMPARE(childprocess::killAtPoint(routine, {}), killed);
    }

    // A child stopped half-way starts a grandchild that stops too; the child
    // is killed with SIGKILL, which it cannot catch to end its grandchild:
    // the kernel kills the grandchild with it.
    void grandchildDiesWithTheChild()
    {
        const Adopting adopting;
        Adopted grandchild;
        {
            childprocess::Child child("startStoppingChild", {});
            QVERIFY(child.started());
            grandchild.pid = child.next().value_or("0").toInt();
            QVERIFY(grandchild.pid > 0);
            QCOMPARE(child.next().value_or("ended"), QByteArray("reached"));
            QCOMPARE(::kill(grandchild.pid, 0), 0);
            QVERIFY(childprocess::diedOfKill(child.kill()));
        }
        QVERIFY(childprocess::diedOfKill(grandchild.reap(60000)));
    }

    // A failed check returns from the test function early; the child it had
    // started is killed and reaped all the same, no zombie left.
    void guardReapsOnAFailedCheck()
    {
        pid_t stopped = 0;
        const auto failingCheck = [&] {
            childprocess::Child child("stopHere", {});
            QCOMPARE(child.next().value_or("ended"), QByteArray("reached"));
            stopped = child.id();
            QEXPECT_FAIL("", "the failed check that leaves early", Abort);
            QVERIFY(stopped < 0);
        };
        failingCheck();
        QVERIFY(stopped > 0);
        errno = 0;
        QCOMPARE(::waitpid(stopped, nullptr, WNOHANG), pid_t(-1));
        QCOMPARE(errno, ECHILD);
    }
};

SHIYUAN_TEST(ChildProcessTest)
#include "ChildProcessTest.moc"
