#pragma once

#include <QPushButton>

// A large button of the casting form. With the dynamic property "plaques"
// (a list of texts whose lines are separated by "\n") it shows them as
// upright plaques side by side, the fifth (void branches) with its first two
// lines in red; without it, a normal push button with its text.
class MetadataButton : public QPushButton {
    Q_OBJECT

public:
    explicit MetadataButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
