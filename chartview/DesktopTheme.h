#pragma once

#include <QString>

class QApplication;

// The four looks: "system" (light or dark as the desktop prefers, the
// default), "light", "paper" and "dark", stored under the settings key
// "theme". Any other stored value looks like "light".

// Prepares the application: the style "syq", the title-bar, dialog and
// scrolling filters and one connection to the desktop's light/dark changes
// (each made once, found again by name on later calls), then applies the
// stored look. main calls it once with animate false; calling it again is
// harmless and is how a changed look is applied.
void applyDesktopStyle(QApplication& application, bool animate);

// Applies the stored look: palette and application style sheet, with a
// cross-fade of the visible windows when animate is true and the desktop
// allows animations. High-contrast mode gives the style's own palette and no
// style sheet. Calls that arrive while one runs are ignored.
void applyTheme(QApplication& application, bool animate);

// Stores the look under "theme" and applies it with a cross-fade: what the
// settings dialog does when the user picks a look.
void switchDesktopLook(QApplication& application, const QString& look);

// The stored look ("system" when the key is missing).
QString storedDesktopLook();

// The colour-scheme hint the last applyTheme asked for: "dark", "light" or
// empty (left to the desktop). This Qt cannot pass the hint on; it is kept
// for the windows and tests that want to know it.
QString requestedColorSchemeHint();

// Registers the built-in paper pictures (idempotent).
void registerPaperResources();
