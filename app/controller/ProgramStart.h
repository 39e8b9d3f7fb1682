#pragma once

#include <QStringList>

class QApplication;
class QNetworkAccessManager;

namespace app {

// Everything of a run after the application object exists, in the fixed
// order of start-up, event loop and shutdown. Returns the process exit code:
// 0 when another instance already runs for the data root, 1 after a start-up
// failure (shown as "蓍苑无法启动"), else the event loop's code. The services
// talk through the given network manager (tests route it to their own
// servers), or through their own when none is given.
int runProgram(QApplication& application, const QStringList& arguments, QNetworkAccessManager* network = nullptr);

} // namespace app
