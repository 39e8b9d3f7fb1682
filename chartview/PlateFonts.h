#pragma once

#include <QMap>
#include <QString>

// Weight (400, 500, 600, 700) to the family of the plate font embedded for that weight at
// ":/fonts/plate-<weight>.ttf", or to the application font's family when that font is not there.
// Loaded into the font database once, on the first request (GUI thread).
const QMap<int, QString>& plateFontFamilies();
