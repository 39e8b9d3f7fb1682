#pragma once

// Children of a test: the test executable itself started afresh in child
// mode ("--child=<name> <arguments>..."), where it runs a routine that the
// test file registered under that name (under a QCoreApplication) and then
// exits. A child is never a fork of the threaded test process going on in
// the copy: such a copy can stop for good on a lock that another thread held
// at the fork.
//
// A child dies with the process that started it (a child of a child too),
// and the Child guard kills and reaps it on every path of the test, a failed
// QVERIFY's early return included. The kernel ties that death to the thread
// that started the child: start children from the test's own thread.
//
//   int importUntil(const QStringList& arguments)   // runs in the child
//   {
//       ...
//       if (at == arguments.at(1))
//           childprocess::reached();   // tells the parent; killed here
//       ...
//   }
//   SHIYUAN_TEST_CHILD(importUntil)
//
//   QVERIFY(childprocess::killAtPoint("importUntil", {dir, "transaction"}));

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace childprocess {

using Routine = std::function<int(const QStringList& arguments)>;

bool registerRoutine(const char* name, Routine routine);

// The shared test main's child mode: when the arguments ask for a child
// ("--child=<name>" first), arranges for this process to die with its parent
// (or ends it at once when the parent is already gone) and returns the name;
// nothing otherwise. Every process of the tests then names itself as the
// parent its own children check for.
std::optional<QByteArray> enterChildMode(int argc, char** argv);
// Runs the named routine with the arguments after the name; its exit code.
int runRoutine(const QByteArray& name, int argc, char** argv);

// In a child: one line to the parent (Child::next reads it).
void report(const QByteArray& line);
// In a child: tells the parent that the point to be killed at is reached,
// then waits there to be killed.
[[noreturn]] void reached();

// A child process of the test, killed (SIGKILL) and reaped when the guard goes.
class Child {
public:
    // The child's environment is this process's, with the "NAME=value"
    // entries given in place of those of the same names.
    Child(const QString& routine, const QStringList& arguments, const QStringList& environment = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid > 0; }
    pid_t id() const { return pid; }

    // The child's next line; nothing when it ended without one or sent none
    // for the time given (a child that hangs does not hold the test).
    std::optional<QByteArray> next(int timeoutMs = 240000);
    // Kills the child now and reaps it; its wait status.
    int kill();
    // Waits for the child to end by itself, for the time given at most (then
    // kills it); its wait status.
    int wait(int timeoutMs = 240000);

private:
    pid_t pid = -1;
    int channel = -1;
    QByteArray pending;
    std::optional<int> status;
};

// Runs the routine in a child and kills the child at its point: true when
// the child reached the point and died of the kill there (an exception, an
// exit or a hang before the point is false).
bool killAtPoint(const QString& routine, const QStringList& arguments);

// A wait status of a process killed with SIGKILL.
bool diedOfKill(int status);

} // namespace childprocess

// Registers the function `name` (int name(const QStringList&)) as the child
// routine of that name in the test executable that holds the file.
#define SHIYUAN_TEST_CHILD(name)                                                                 \
    namespace {                                                                                  \
    [[maybe_unused]] const bool shiyuanChild##name = ::childprocess::registerRoutine(#name, name); \
    }
