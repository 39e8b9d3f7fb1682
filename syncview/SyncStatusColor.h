#pragma once

#include <QColor>
#include <QString>

class QPalette;

// The colour of a displayed sync status under the theme the palette belongs
// to: green for "已同步", red for failures and "同步需要处理", slate otherwise.
// The account corner and the data-sync dialog both use it.
QColor syncStatusColor(const QString& status, const QPalette& palette);
