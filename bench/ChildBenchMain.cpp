// The main of benchmarks that measure work in a child process: started again
// as a child ("--child=<routine> <arguments>...", tests/support/ChildProcess.h)
// the program runs that routine instead of the benchmarks.

#include "support/ChildProcess.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    if (const std::optional<QByteArray> routine = childprocess::enterChildMode(argc, argv)) {
        int applicationArgc = 1;
        QCoreApplication app(applicationArgc, argv);
        return childprocess::runRoutine(*routine, argc, argv);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
