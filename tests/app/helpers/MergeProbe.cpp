// Completes the pending profile switch of a data root with the program's own
// merge services and kills itself at the named step. Arguments: data root,
// merge ("1" or "0"), step ("" runs to the end). Exit 0 when done, 1 with the
// message on standard error when it failed.

#include "account/AccountControl.h"
#include "app/BackupProfileMerge.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/DieWithParent.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    testsupport::dieWithParent();
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        return 2;
    }
    store::registerWorkspaceDrivers();
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QString killAt = QString::fromLocal8Bit(argv[3]);
    try {
        AccountControl control(root);
        control.observeSteps([&killAt](const QString& step) {
            if (step == killAt) {
                std::raise(SIGKILL);
            }
        });
        if (control.pending().isEmpty()) {
            return 0;
        }
        Store store(control.profileDirectory(control.active()), nullptr, control.profileKey(control.active()));
        app::BackupProfileMerge merge;
        control.completePending(store, QByteArray(argv[2]) == "1", {}, &merge);
    } catch (const std::exception& error) {
        std::fputs(error.what(), stderr);
        return 1;
    }
    return 0;
}
