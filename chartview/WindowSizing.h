#pragma once

#include <QSize>

class QWidget;

// Resizes the window to preferred, bounded by the available area of its
// screen less 16 pixels of width and 48 of height.
void resizeWindowToScreen(QWidget* window, QSize preferred);
