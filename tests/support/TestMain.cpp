// Shared main of every test executable: runs each registered QtTest class.
// "--class=Name" restricts the run to one class, "--shard=K/N" to the K-th of N
// parts of the test functions (a long program runs as N tests of ctest, each within its
// time limit); the remaining arguments go to QtTest unchanged (e.g. a test function name, -v2). Started as a test's
// child ("--child=<routine> <arguments>...", support/ChildProcess.h), it runs
// that routine instead and exits with its code.

#include "support/ChildProcess.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// Qt 6.4 keeps a skip of initTestCase after its class ends: every later class of the program then
// runs nothing, silently. After each class a probe of one function must run.
class SkipProbe : public QObject {
    Q_OBJECT

public:
    bool ran = false;

private slots:
    void runs() { ran = true; }
};

bool laterClassesRun(const char* program)
{
    SkipProbe probe;
    QByteArray quiet("-o");
    QByteArray nowhere("/dev/null,txt");
    std::vector<char*> args{const_cast<char*>(program), quiet.data(), nowhere.data()};
    QTest::qExec(&probe, static_cast<int>(args.size()), args.data());
    return probe.ran;
}

// Which of N parts a test function belongs to, by its class's and its own name alone: a function
// keeps its part when others are added, and a long class is shared out among the parts.
int shardOf(const QByteArray& name, int count)
{
    quint32 hash = 2166136261u;
    for (const char c : name) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return static_cast<int>(hash % static_cast<quint32>(count)) + 1;
}

struct Shard {
    int index = 0;
    int count = 0;
};

// "K/N" with 1 <= K <= N; anything else runs nothing and fails.
std::optional<Shard> parseShard(const QByteArray& text)
{
    const QList<QByteArray> parts = text.split('/');
    bool indexRead = false;
    bool countRead = false;
    const Shard shard{parts.size() == 2 ? parts[0].toInt(&indexRead) : 0,
            parts.size() == 2 ? parts[1].toInt(&countRead) : 0};
    if (!indexRead || !countRead || shard.count < 1 || shard.index < 1 || shard.index > shard.count) {
        return std::nullopt;
    }
    return shard;
}

// The test functions of a class in the given part, in declaration order: its private slots but
// the fixtures QtTest calls itself and the data functions.
QList<QByteArray> functionsOf(const QObject& object, const char* className, int part, int count)
{
    QList<QByteArray> names;
    const QMetaObject* meta = object.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const QByteArray name = method.name();
        if (method.methodType() != QMetaMethod::Slot || method.access() != QMetaMethod::Private
                || method.parameterCount() != 0 || name.endsWith("_data") || name == "initTestCase"
                || name == "cleanupTestCase" || name == "init" || name == "cleanup") {
            continue;
        }
        if (shardOf(QByteArray(className) + "::" + name, count) == part) {
            names.append(name);
        }
    }
    return names;
}

} // namespace

int main(int argc, char** argv)
{
    if (const std::optional<QByteArray> routine = childprocess::enterChildMode(argc, argv)) {
        // The routine's arguments are its own, not the application's options.
        int applicationArgc = 1;
        QCoreApplication app(applicationArgc, argv);
        return childprocess::runRoutine(*routine, argc, argv);
    }
    QApplication app(argc, argv);
    QByteArray only;
    std::optional<Shard> shard;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg.startsWith("--class=")) {
            only = arg.mid(8);
        } else if (arg.startsWith("--shard=")) {
            shard = parseShard(arg.mid(8));
            if (!shard) {
                std::fprintf(stderr, "FAIL!  : --shard takes K/N with 1 <= K <= N\n");
                return 2;
            }
        } else {
            args.push_back(argv[i]);
        }
    }
    auto tests = shiyuan::test::registeredTests();
    std::sort(tests.begin(), tests.end(),
              [](const auto& a, const auto& b) { return std::string(a.name) < std::string(b.name); });
    int failures = 0;
    int ran = 0;
    for (const auto& entry : tests) {
        if (!only.isEmpty() && only != entry.name) {
            continue;
        }
        auto object = entry.factory();
        std::vector<char*> classArgs = args;
        QList<QByteArray> functions;
        if (shard) {
            functions = functionsOf(*object, entry.name, shard->index, shard->count);
            if (functions.isEmpty()) {
                continue;
            }
            for (QByteArray& function : functions) {
                classArgs.push_back(function.data());
            }
        }
        failures += QTest::qExec(object.get(), static_cast<int>(classArgs.size()), classArgs.data()) != 0 ? 1 : 0;
        ++ran;
        if (only.isEmpty() && !laterClassesRun(argv[0])) {
            std::fprintf(stderr, "FAIL!  : %s skipped in initTestCase, which keeps the later classes from running: "
                                 "skip in init() instead\n", entry.name);
            return 1;
        }
    }
    if (ran == 0) {
        return only.isEmpty() && !shard ? 0 : 2;
    }
    return failures == 0 ? 0 : 1;
}

#include "TestMain.moc"
