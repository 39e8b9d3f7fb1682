// Takes the single-instance lock of a data root ("-" for the default one) and
// prints "primary" or "secondary"; a primary prints "activated" for every
// activation and ends after the given number of milliseconds.

#include "platform/DesktopSingleInstance.h"
#include "support/DieWithParent.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    testsupport::dieWithParent();
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fputs("usage: instance_probe <data root|-> <milliseconds>\n", stderr);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    try {
        platform::DesktopSingleInstance instance(path == QLatin1String("-") ? QString() : path);
        if (!instance.isPrimary()) {
            std::puts("secondary");
            return 0;
        }
        std::puts("primary");
        std::fflush(stdout);
        instance.setActivationHandler([] {
            std::puts("activated");
            std::fflush(stdout);
        });
        QTimer::singleShot(QString::fromLatin1(argv[2]).toInt(), &application, &QCoreApplication::quit);
        return application.exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
