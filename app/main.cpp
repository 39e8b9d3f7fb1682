#include "app/AppIdentity.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    app::applyApplicationIdentity();

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption dataDir(QStringLiteral("data-dir"),
                                     QStringLiteral("Use an isolated local preview data directory"),
                                     QStringLiteral("directory"), QString());
    parser.addOption(dataDir);
    parser.process(application);
    return 0;
}
