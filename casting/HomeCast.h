#pragma once

#include "casting/CompletedCast.h"

#include <QIconEngine>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class CastPreview;
class QLabel;
class QPushButton;

// The coin drawn on the home panel's casting buttons: a circle with a square
// hole in the button text's colour.
class CoinIcon : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
};

// The casting panel of the home page: wraps the home content and cross-fades
// to a six-line coin preview while the user shakes ("逐爻摇卦" one line per
// press, "一键成卦" all six). With six lines in it emits completed and waits
// for the owner's handOver.
class HomeCast : public QWidget {
    Q_OBJECT

public:
    explicit HomeCast(QWidget* content);
    ~HomeCast() override;

    // Whether a shake may start; empty allows every shake.
    std::function<bool()> canCast;

    // The owner's answer to completed: true clears the panel, false keeps
    // the lines for another try ("查看卦盘").
    void handOver(bool taken);
    // Clears everything at once, without animation.
    void reset();
    bool isBusy() const { return busy; }
    bool isHandingOver() const { return handingOver; }
    const CompletedCast& currentCast() const { return cast; }

signals:
    void completed(const CompletedCast& cast);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void roll(bool all);
    void clearCast(int reason);
    void crossFade(bool toCasting, bool animate);
    void fadeFinished();

    QWidget* content;
    QWidget* castingArea = nullptr;
    CastPreview* preview = nullptr;
    QLabel* progressLabel = nullptr;
    QPushButton* nextButton = nullptr;
    QPushButton* allButton = nullptr;
    QPushButton* resetButton = nullptr;
    QVariantAnimation fadeAnimation;
    CompletedCast cast;
    bool busy = false;
    bool handingOver = false;
    bool focusInside = false;
};
