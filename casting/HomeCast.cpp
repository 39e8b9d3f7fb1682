/*
 * Runs the cast on the home panel: presses collect line values in cast, the preview plays them,
 * and six lines go to the owner through completed(). roll() sets busy until the preview calls
 * back, then handingOver blocks further rolls until the owner answers with handOver(). clearCast()
 * leads back to the empty state after an accepted cast, the reset button or reset(). The home
 * content and the casting area lie in one grid cell, and crossFade() decides which of them is
 * seen.
 */
#include "casting/HomeCast.h"

#include "casting/CastPreview.h"
#include "casting/LineValues.h"
#include "casting/SaveCheck.h"
#include "chartview/WindowSizing.h"
#include "platform/Announcement.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

const QString kRegionPrefix = QStringLiteral("卦盘区 ");
const QString kResetSuffix = QStringLiteral("，已重置");

QString progressText(qsizetype lines)
{
    return QStringLiteral("已摇 %1 爻，共 6 爻").arg(lines);
}

// A hidden widget normally gives up its space; keeping it stops the layout from jumping when the
// content, the casting area or the reset button comes and goes.
void keepSizeWhenHidden(QWidget* widget)
{
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

// The cast relies on the constructor, which gives both faded widgets an opacity effect before
// anything asks for it.
QGraphicsOpacityEffect* opacityOf(QWidget* widget)
{
    return static_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
}

} // namespace

void CoinIcon::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(QRectF(rect).center());
    // The coin is drawn in a square of 20 units around the centre. A 60 by 40 rectangle gives
    // scale 2, so the circle of radius 8 is 32 pixels across and stays round.
    const qreal scale = std::min(rect.width(), rect.height()) / 20.0;
    painter->scale(scale, scale);
    painter->setBrush(Qt::NoBrush);
    const QPalette::ColorGroup group = mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active;
    painter->setPen(QPen(QApplication::palette().color(group, QPalette::ButtonText), 1.6, Qt::SolidLine, Qt::RoundCap,
            Qt::RoundJoin));
    painter->drawEllipse(QPointF(0, 0), 8, 8);
    painter->drawRect(QRectF(-2.75, -2.75, 5.5, 5.5));
    painter->restore();
}

QPixmap CoinIcon::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    QPixmap image(size);
    // A new pixmap has undefined contents, so it is cleared before the coin is painted.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return image;
}

QIconEngine* CoinIcon::clone() const
{
    return new CoinIcon;
}

HomeCast::HomeCast(QWidget* content)
    : QWidget(nullptr)
    , content(content)
{
    setObjectName(QStringLiteral("emptyContent"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);
    layout->addStretch();
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    content->setParent(this);
    grid->addWidget(content, 0, 0);
    castingArea = new QWidget(this);
    auto* areaLayout = new QVBoxLayout(castingArea);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    preview = new CastPreview(castingArea);
    areaLayout->addWidget(preview);
    progressLabel = new QLabel(progressText(0), castingArea);
    progressLabel->setObjectName(QStringLiteral("homeCastProgress"));
    progressLabel->setAlignment(Qt::AlignCenter);
    progressLabel->setMinimumHeight(progressLabel->fontMetrics().height());
    areaLayout->addWidget(progressLabel);
    grid->addWidget(castingArea, 0, 0);
    keepSizeWhenHidden(content);
    keepSizeWhenHidden(castingArea);
    layout->addLayout(grid);
    layout->addStretch();

    auto* contentEffect = new QGraphicsOpacityEffect(content);
    contentEffect->setOpacity(1.0);
    content->setGraphicsEffect(contentEffect);
    auto* areaEffect = new QGraphicsOpacityEffect(castingArea);
    areaEffect->setOpacity(0.0);
    castingArea->setGraphicsEffect(areaEffect);
    castingArea->hide();

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    // QIcon takes ownership of the engine, and both casting buttons share it.
    const QIcon coin(new CoinIcon);
    nextButton = new QPushButton(coin, QStringLiteral("逐爻摇卦"), this);
    nextButton->setObjectName(QStringLiteral("homeCastNext"));
    nextButton->setProperty("primaryAction", true);
    allButton = new QPushButton(coin, QStringLiteral("一键成卦"), this);
    allButton->setObjectName(QStringLiteral("homeCastAll"));
    resetButton = new QPushButton(QStringLiteral("重新摇卦"), this);
    resetButton->setObjectName(QStringLiteral("homeCastReset"));
    keepSizeWhenHidden(resetButton);
    resetButton->hide();
    buttons->addWidget(nextButton);
    buttons->addWidget(allButton);
    buttons->addStretch();
    buttons->addWidget(resetButton);
    layout->addLayout(buttons);

    // One value drives both widgets in opposite directions: at 0.25 the casting area has opacity
    // 0.25 and the content 0.75.
    fadeAnimation.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&fadeAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        opacityOf(this->content)->setOpacity(1.0 - value.toReal());
        opacityOf(castingArea)->setOpacity(value.toReal());
    });
    connect(&fadeAnimation, &QVariantAnimation::finished, this, &HomeCast::fadeFinished);

    for (QPushButton* button : {nextButton, allButton, resetButton}) {
        button->setAccessibleName(button->text());
        button->installEventFilter(this);
        installMouseButtonHandle(button);
    }
    // Qt emits focusChanged after the focus events themselves. During a FocusIn, focusInside
    // therefore still describes the previous focus, which is how eventFilter() recognises an
    // arrival from outside.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        focusInside = now != nullptr && (now == this || isAncestorOf(now));
    });
    auto* focusKey = new QShortcut(QKeySequence(Qt::Key_F4), this);
    focusKey->setContext(Qt::WindowShortcut);
    connect(focusKey, &QShortcut::activated, this, [this] {
        if (isVisible()) {
            nextButton->setFocus(Qt::ShortcutFocusReason);
        }
    });
    connect(nextButton, &QPushButton::clicked, this, [this] { roll(false); });
    connect(allButton, &QPushButton::clicked, this, [this] { roll(true); });
    connect(resetButton, &QPushButton::clicked, this, [this] {
        if (!busy && !handingOver && !cast.lines.isEmpty()) {
            clearCast(2);
        }
    });
}

HomeCast::~HomeCast()
{
    // The application's focus changes while the children go.
    disconnect(qApp, nullptr, this, nullptr);
}

void HomeCast::roll(bool all)
{
    if (busy || handingOver || (canCast && !canCast())) {
        return;
    }
    // Six lines are still here only after a refused hand-over, so the single-line button offers
    // the same cast again instead of adding a seventh. The flag is set before the signal because a
    // slot may call handOver() directly.
    if (!all && cast.lines.size() == 6) {
        handingOver = true;
        emit completed(cast);
        return;
    }
    if (all && !cast.lines.isEmpty()
            && QMessageBox::question(this, QStringLiteral("替换当前六爻？"),
                       QStringLiteral("生成完整六爻会替换当前六爻，是否继续？"), QMessageBox::Yes | QMessageBox::No,
                       QMessageBox::No)
                    != QMessageBox::Yes) {
        return;
    }
    const bool wasEmpty = cast.lines.isEmpty();
    if (wasEmpty && nextButton->accessibleName().endsWith(kResetSuffix)) {
        nextButton->setAccessibleName(nextButton->text());
    }
    // The time is taken with the first line and kept for the five that follow one by one. Casting
    // all at once starts a new cast with its own time.
    if (wasEmpty || all) {
        cast = CompletedCast{QJsonArray(), defaultCastingClock(), all};
    }
    // Adds one line for a single press; for a full cast it runs from the emptied array up to six.
    do {
        cast.lines.append(castLineValue());
    } while (all && cast.lines.size() < 6);
    // Set before play(), so that the callback's reset of the flag comes last whenever it runs.
    busy = true;
    progressLabel->setText(progressText(cast.lines.size()));
    if (wasEmpty) {
        crossFade(true, true);
    }
    if (cast.lines.size() < 6) {
        announceCastLine(this, cast.lines, false);
    }
    preview->play(cast.lines, all, [this] {
        busy = false;
        if (cast.lines.size() < 6) {
            resetButton->show();
            return;
        }
        handingOver = true;
        emit completed(cast);
    }, all ? 900 : 280);
}

// Reason 0 comes from reset(), 1 from an accepted hand-over and 2 from the reset button. They
// differ in animation, focus and what a screen reader hears.
void HomeCast::clearCast(int reason)
{
    // This must precede the reset of busy below. In the other cases the old lines stay visible
    // while they fade, and fadeFinished() clears them.
    if (reason == 0 || busy) {
        preview->clear();
    }
    cast = CompletedCast();
    busy = false;
    handingOver = false;
    nextButton->setText(QStringLiteral("逐爻摇卦"));
    const bool hadFocus = nextButton->hasFocus();
    // After a user's reset the news has to be heard once. If the focus moves to the button, its
    // name carries the suffix; if it was already there, no focus change is read out, so the
    // announcement at the end does it.
    if (reason != 2 || hadFocus) {
        nextButton->setAccessibleName(nextButton->text());
        if (reason == 2) {
            nextButton->setFocus(Qt::OtherFocusReason);
        }
    } else {
        nextButton->setAccessibleName(nextButton->text() + kResetSuffix);
        nextButton->setFocus(Qt::OtherFocusReason);
    }
    // Hidden only after the focus has moved, since hiding a focused button would make Qt pass the
    // focus on by itself.
    resetButton->hide();
    crossFade(false, reason != 0);
    if (reason == 2 && hadFocus) {
        platform::announce(nextButton, QStringLiteral("已重置"));
    }
}

void HomeCast::handOver(bool taken)
{
    if (taken) {
        clearCast(1);
        return;
    }
    // The lines stay, and with handingOver cleared the next press reaches the branch in roll()
    // that emits them again.
    handingOver = false;
    resetButton->show();
    nextButton->setText(QStringLiteral("查看卦盘"));
    nextButton->setAccessibleName(QStringLiteral("查看卦盘"));
}

void HomeCast::reset()
{
    clearCast(0);
}

void HomeCast::crossFade(bool toCasting, bool animate)
{
    fadeAnimation.stop();
    content->show();
    castingArea->show();
    // Starting from the present opacity lets a fade turn round midway: one stopped at 0.4 runs
    // from 0.4 back to 0 without a jump.
    fadeAnimation.setStartValue(opacityOf(castingArea)->opacity());
    fadeAnimation.setEndValue(toCasting ? 1.0 : 0.0);
    if (animate && isVisible()) {
        fadeAnimation.setDuration(260);
        fadeAnimation.start();
        return;
    }
    // The switch completes at once.
    opacityOf(content)->setOpacity(toCasting ? 0.0 : 1.0);
    opacityOf(castingArea)->setOpacity(toCasting ? 1.0 : 0.0);
    fadeFinished();
}

void HomeCast::fadeFinished()
{
    // Exact comparison works because crossFade() stores only 1.0 or 0.0 as the end. The invisible
    // widget is then hidden, as a transparent one would still take clicks and focus.
    if (fadeAnimation.endValue().toReal() == 1.0) {
        content->hide();
        return;
    }
    castingArea->hide();
    preview->clear();
    progressLabel->setText(progressText(0));
}

bool HomeCast::eventFilter(QObject* watched, QEvent* event)
{
    auto* button = qobject_cast<QPushButton*>(watched);
    if (button == nullptr) {
        return QWidget::eventFilter(watched, event);
    }
    // The first button reached from outside is read with its region, "卦盘区 逐爻摇卦"; moving between
    // the buttons adds nothing. Losing the focus restores the plain text and so drops the reset
    // suffix too.
    if (event->type() == QEvent::FocusIn && !focusInside && !button->accessibleName().startsWith(kRegionPrefix)) {
        button->setAccessibleName(kRegionPrefix + button->accessibleName());
    } else if (event->type() == QEvent::FocusOut) {
        button->setAccessibleName(button->text());
    }
    return QWidget::eventFilter(watched, event);
}
