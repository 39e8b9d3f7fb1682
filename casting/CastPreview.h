#pragma once

#include <QJsonArray>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

// How opaque line `line` of `count` shown lines is at progress 0..1 of a
// play: after a one-shake cast each line fades in during its sixth of the
// play, otherwise only the newest line fades.
qreal castLineOpacity(qreal progress, int line, int count, bool oneShake);

// The six-line preview above the coins: the lines cast so far beside their
// position names, the newest fading in (or, after a one-shake cast, all six
// one after another). Purely visual: the status text says the same in words.
class CastPreview : public QWidget {
    Q_OBJECT

public:
    explicit CastPreview(QWidget* parent = nullptr);
    ~CastPreview() override;

    // Replaces a running play, whose callback is then never called;
    // onFinished runs once when this play ends.
    void play(const QJsonArray& lines, bool oneShake, std::function<void()> onFinished, int duration);
    // Stops, empties the lines and drops the pending callback uncalled.
    void clear();

    const QJsonArray& shownLines() const { return lines; }
    bool isPlaying() const { return animation.state() == QAbstractAnimation::Running; }
    // How opaque line i is drawn at this moment (0..1).
    qreal lineOpacity(int line) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void finishPlay();

    QVariantAnimation animation;
    QJsonArray lines;
    bool oneShake = false;
    std::function<void()> onFinished;
};
