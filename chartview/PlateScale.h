#pragma once

#include <QFont>

class QWidget;

// Column geometry of one plate line row in unscaled pixels.
struct PlateMetrics {
    bool fullLabels = false;
    bool showNaJia = false;
    double letterSpacing = 0;
    double markWidth = 0;
    double markGap = 0;
    double spiritWidth = 0;
    double termWidth = 0;
    double termX = 0;
    double primaryMarkX = 0;
    double shiYingX = 0;
    double movingX = 0;
    double changedMarkX = 0;
    double changedTermX = 0;
    double totalWidth = 0;
};

PlateMetrics plateMetricsFor(bool fullLabels, bool showNaJia);

// The metrics under the preferences in force: "tabletAbbreviateLabels"
// (default true) and "showNaJia" (default false) from the application's
// published "sharedPreferences".
PlateMetrics plateMetrics();

// Application font size / 11 × (1.3 in a maximised or full-screen window,
// else 1.1; 1.1 without a widget).
double windowPlateScale(const QWidget* widget);

// The "plateFitScale" of the widget or its nearest ancestor that has one,
// else windowPlateScale.
double currentPlateScale(const QWidget* widget);

// A plate font: the plate family for that weight when one is registered, else
// the application font's family; point size pixelSize × scale × 72 / the
// widget's logical vertical DPI.
QFont plateFont(const QWidget* widget, int pixelSize, int weight, double scale);
