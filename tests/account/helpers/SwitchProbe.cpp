// Runs one multi-step account operation on a data root and kills itself at
// the named step: the pending profile switch as the program completes it
// after a sign-in (a root without one, committed before the kill, has
// nothing to resume), the wipe of a removed profile, or the local exit of a
// deletion. Arguments: data root, operation ("0" switch, "1" switch with
// merge, "remove", "finish"), step ("" runs to the end). Exit 0 when done,
// 1 with the message on standard error when it failed.

#include "../FolderMerge.h"

#include "account/AccountControl.h"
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
    const QByteArray operation(argv[2]);
    const bool merge = operation == "1";
    const QString killAt = QString::fromLocal8Bit(argv[3]);
    try {
        AccountControl control(root);
        control.observeSteps([&killAt](const QString& step) {
            if (step == killAt) {
                std::raise(SIGKILL);
            }
        });
        if (operation == "remove") {
            control.completeRemoval();
            return 0;
        }
        if (operation == "finish") {
            if (!control.deletion().isEmpty()) {
                control.finishDeletion(true);
            }
            return 0;
        }
        if (control.pending().isEmpty()) {
            return 0;
        }
        Store store(control.profileDirectory(control.active()), nullptr, control.profileKey(control.active()));
        FolderMerge service;
        control.completePending(store, merge, {}, &service);
    } catch (const std::exception& error) {
        std::fputs(error.what(), stderr);
        return 1;
    }
    return 0;
}
