#pragma once

#include <QIconEngine>

// The drawn icons of the library tools: 0 a magnifier (search), 1 a clock
// turning back (history), any other kind a bar chart (statistics). They are
// painted in the application palette's button-text colour each time, so they
// follow the look.
class LibraryIcon : public QIconEngine {
public:
    explicit LibraryIcon(int kind);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;

private:
    int kind;
};
