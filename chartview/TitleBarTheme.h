#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>

class QWidget;

// The caption colours of one look. The three derived colours follow from the
// caption colour alone, so that a fade can look them up for the old caption.
struct CaptionLook {
    QColor caption;
    QColor titleText;
    QColor hover;
    QColor closeHover;
};

// The caption colour of a palette: paper, dark or light.
QColor captionColorFor(const QPalette& palette);
// The full look that belongs to a caption colour.
CaptionLook captionLookFor(const QColor& caption);

// Gives a normal window or dialog that has a native window the title-bar
// colours of its palette (frame, caption, caption text, dark flag) and writes
// what it asked for as window properties ("nativeBorderApplied",
// "nativeBorderColor", "nativeCaptionApplied", "nativeCaptionColor",
// "nativeCaptionTextColor"; "syqCaption..." on its QWindow). While a
// cross-fade runs over the window only the frame changes.
void applyNativeCaptionColors(QWidget* widget);

// Application-wide filter: windows get their caption colours when they are
// shown, activated, re-coloured or get a new native window.
class TitleBarTheme : public QObject {
    Q_OBJECT

public:
    explicit TitleBarTheme(QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
