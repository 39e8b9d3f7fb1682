/*
 * Picks one of nine fixed colours: the palette chooses the column and the status text, through its
 * kind, the row.
 */
#include "syncview/SyncStatusColor.h"

#include "chartview/ThemePalettes.h"
#include "sync/control/SyncStatusText.h"

#include <QPalette>

QColor syncStatusColor(const QString& status, const QPalette& palette)
{
    enum Column { Paper, Dark, Light };
    const Column column = isPaperPalette(palette) ? Paper
            : palette.color(QPalette::Window).lightness() < 128 ? Dark
                                                                : Light;
    static const char* const colours[3][3] = {
        {"#426746", "#719b80", "#47604b"}, // synced
        {"#a83931", "#cc5c4d", "#a83931"}, // failure
        {"#3f6370", "#849ba7", "#485e67"}, // anything else
    };
    // The kind's numeric value is the row index, so the enum's order must match the rows above.
    const int row = static_cast<int>(synccontrol::syncStatusKind(status));
    return QColor(QString::fromLatin1(colours[row][column]));
}
