#pragma once

#include <QAccessibleWidget>
#include <QSize>
#include <QWidget>

class QSlider;

// The two bars of the settings dialog: the changed-line colour at full
// strength and at the slider's strength.
class IntensityPreview : public QWidget {
    Q_OBJECT

public:
    IntensityPreview(QSlider* slider, QWidget* parent);
    ~IntensityPreview() override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSlider* slider;
};

// What screen readers get for a purely visual preview: no text, not
// focusable, invisible.
class VisualPreviewAccessibility : public QAccessibleWidget {
public:
    explicit VisualPreviewAccessibility(QWidget* widget);
    ~VisualPreviewAccessibility() override;
    QString text(QAccessible::Text type) const override;
    QAccessible::State state() const override;
};

// Hides a widget subtree from keyboard focus and screen readers (the
// property "visualPreview"): it stays a picture for the eye only.
void markVisualPreview(QObject* object);
