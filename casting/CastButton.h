#pragma once

#include <QPushButton>

// A push button drawn as a round coin with a square hole and its text inside
// the hole, the same under every widget style. The dynamic property
// "outlineAction" marks the secondary action with a lighter face.
class CastButton : public QPushButton {
    Q_OBJECT

public:
    explicit CastButton(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One point larger font and a fixed square side of three text lines plus room
// for the rim, at least 100 pixels.
void sizeCastButton(CastButton* button);
