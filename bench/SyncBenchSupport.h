// What the sync benchmarks of one program share: the account and device they
// sync as, the one application object, and case ids.
#pragma once

#include <QCoreApplication>
#include <QLatin1Char>
#include <QString>

namespace syncbench {

inline const QString kAccount = "3f2b8c1e-5a6d-4e7f-8a9b-0c1d2e3f4a5b";
inline const QString kInstallation = "6a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// The one application object of the program (another benchmark of this
// program may have made it already).
inline void application()
{
    static int argc = 1;
    static char name[] = "bench_sync_session";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        static QCoreApplication app(argc, argv);
    }
}

inline QString caseId(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

} // namespace syncbench
