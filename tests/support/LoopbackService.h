#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

// A program started by a test talks to a service host on this machine only:
// its automatic update check then finds nothing listening and stays silent,
// and nothing leaves the machine.
namespace shiyuan::test {

inline void pointServiceAtLoopback(const QString& iniFile)
{
    QSettings settings(iniFile, QSettings::IniFormat);
    settings.setValue(QStringLiteral("service/host"), QStringLiteral("127.0.0.1"));
}

// The same for the settings file of the isolated data root that arguments
// name with "--data-dir", if any.
inline void pointIsolatedRunAtLoopback(const QStringList& arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--data-dir"));
    if (at >= 0 && at + 1 < arguments.size())
        pointServiceAtLoopback(arguments.at(at + 1) + QStringLiteral("/settings/vemu/Shiyuan.ini"));
}

} // namespace shiyuan::test
