/*
 * Creates the QApplication and returns the exit code of app::runProgram.
 */
#include "app/controller/ProgramStart.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    return app::runProgram(application, QCoreApplication::arguments());
}
