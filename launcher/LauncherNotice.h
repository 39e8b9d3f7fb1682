#pragma once

#include <string>

namespace launcher {

// True when notices can be shown in a window: a display is named and Qt is not
// told to draw off screen.
bool displayAvailable();

// Shows the notice in a message box when a QApplication exists, otherwise
// writes its text to the standard error stream.
void showNotice(const std::string& title, const std::string& text);

} // namespace launcher
