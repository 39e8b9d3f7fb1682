/*
 * Judges from the environment whether a window can be shown, and puts a notice in a message box or
 * on standard error. showNotice does not ask displayAvailable: a caller that wants a box must
 * create the QApplication first.
 */
#include "launcher/LauncherNotice.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace launcher {

namespace {

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

bool displayAvailable()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Only the prefix is compared, so a name with options after it matches too.
    if (platform != nullptr
        && (std::strncmp(platform, "offscreen", 9) == 0 || std::strncmp(platform, "minimal", 7) == 0)) {
        return false;
    }
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

void showNotice(const std::string& title, const std::string& text)
{
    // The cast also gives null when no application exists.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        QMessageBox box(QMessageBox::Information, QString::fromStdString(title), QString::fromStdString(text),
                        QMessageBox::Ok);
        box.exec();
        return;
    }
    std::fputs((text + "\n").c_str(), stderr);
    std::fflush(stderr);
}

} // namespace launcher
