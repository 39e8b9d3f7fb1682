#pragma once

#include <QAccessibleWidget>
#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

// A picture of a window in its old look, laid over the window and faded out
// by the theme clock while the caption colours move to the new look. It
// deletes itself when the clock finishes or when its window is resized or
// hidden; it takes no input and screen readers never see it.
class ThemeTransition : public QWidget {
    Q_OBJECT

public:
    ThemeTransition(QWidget* window, const QPixmap& snapshot, QVariantAnimation* clock, const QColor& oldCaptionColor,
                    const QColor& oldCaptionTextColor);
    ~ThemeTransition() override;

    double progress() const { return fade; }
    QColor oldCaptionColor() const { return oldCaption; }
    QColor oldCaptionTextColor() const { return oldCaptionText; }
    QWidget* coveredWindow() const { return window; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap snapshot;
    QColor oldCaption;
    QColor oldCaptionText;
    double fade = 1.0;
    QPointer<QWidget> window;
};

// Invisible to assistive technology: no role, neither visible nor focusable.
class AccessibleThemeTransition : public QAccessibleWidget {
public:
    explicit AccessibleThemeTransition(QWidget* overlay);
    QAccessible::State state() const override;
};

// Each of red, green and blue is new × (1 − progress) + old × progress,
// rounded; alpha 255.
QColor blendThemeColor(const ThemeTransition* overlay, const QColor& oldColour, const QColor& newColour);

// The caption colours of the overlay's window at the overlay's progress; the
// dark-title-bar flag changes only when the fade has reached its end.
void applyFadingCaptionColors(ThemeTransition* overlay);
