#pragma once

#include <QFont>

namespace app {

// The application font: family "Microsoft YaHei UI" at the "desktopFontSize"
// setting. That family is not installed here, so the program's embedded
// interface font answers for it.
QFont applicationFont();

// Registers the embedded interface font once and lets it stand in for the
// application font's family.
void registerInterfaceFont();

} // namespace app
