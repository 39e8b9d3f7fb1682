#pragma once

#include <QImage>

// The application icon of the program's resources (":/share/app_icon.png"),
// read once per process; null when the resource is missing.
QImage applicationIcon();
