#pragma once

#include <QString>

namespace app {

// Points every later default QSettings at one INI file of organization
// "vemu", application "Shiyuan": under the roaming folder, or under
// "<data root>/settings" in isolated mode. On the first default start the old
// settings are copied into the new file once; an isolated run never reads
// them.
void configureSettings(const QString& dataRoot, bool isolated);

// The application font size from "desktopFontSize" (default 11), clamped to
// 9..16; a stored value that is no number counts as 0.
int desktopFontPointSize();

} // namespace app
