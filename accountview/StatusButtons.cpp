/*
 * Draws two account-related buttons whose text QPushButton does not paint itself. One lets the
 * style draw an empty button and then lays its label over it; the other holds two child labels in
 * a layout. For the second, showStatus is the single place where texts, colours, minimum height
 * and accessible name change, so they stay in step, and its size hints are read from the same
 * layout.
 */
#include "accountview/StatusButtons.h"

#include "chartview/ThemePalettes.h"
#include "syncview/SyncStatusColor.h"

#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextLayout>
#include <QVBoxLayout>

AccountStatusButton::AccountStatusButton(QWidget* parent)
    : QPushButton(parent)
{
}

AccountStatusButton::~AccountStatusButton() = default;

void AccountStatusButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString label = option.text;
    // The label is saved first, then cleared, so the style draws the button without text and the
    // label is not painted twice.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    QTextLayout layout(label, font());
    layout.beginLayout();
    // Only one line is ever created, so words that would wrap to a second line are not drawn.
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(contents.width());
    }
    layout.endLayout();
    painter.setPen(palette().color(QPalette::ButtonText));
    if (line.isValid()) {
        // Half the text's natural width is taken off the centre: with contents from x 0, 100 wide,
        // the centre is 49, and a text 60 wide starts at 19.
        const QPointF origin(contents.center().x() - line.naturalTextWidth() / 2.0,
                             contents.center().y() - line.height() / 2.0);
        layout.draw(&painter, origin);
    }
}

SyncStatusButton::SyncStatusButton()
    : QPushButton(nullptr)
    , primaryLabel(new QLabel(this))
    , secondaryLabel(new QLabel(this))
{
    // Flat, with the look's focus ring: the rules of "cloudSyncStatus" live
    // in the application style sheet, which knows the look's focus colour.
    setObjectName(QStringLiteral("cloudSyncStatus"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(2);
    QFont primaryFont = font();
    primaryFont.setWeight(QFont::DemiBold);
    primaryLabel->setFont(primaryFont);
    QFont secondaryFont = font();
    // A font sized in pixels reports a point size of -1 and is left as it is. Otherwise the second
    // line is one point smaller but at least 9: 12 gives 11, 9 stays 9.
    if (secondaryFont.pointSize() > 0) {
        secondaryFont.setPointSize(std::max(9, secondaryFont.pointSize() - 1));
    }
    secondaryLabel->setFont(secondaryFont);
    for (QLabel* label : {primaryLabel, secondaryLabel}) {
        // Clicks and hovering pass through the labels to the button beneath, which would otherwise
        // not get them.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
    }
}

SyncStatusButton::~SyncStatusButton() = default;

QString SyncStatusButton::primaryText() const
{
    return primaryLabel->text();
}

QString SyncStatusButton::secondaryText() const
{
    // isHidden() tells whether the label itself was hidden, so the answer is right even while the
    // button or its window is not on screen, where isVisible() would be false.
    return secondaryLabel->isHidden() ? QString() : secondaryLabel->text();
}

void SyncStatusButton::showStatus(const QString& primary, const QString& secondary, const QPalette& palette)
{
    primaryLabel->setText(primary);
    secondaryLabel->setText(secondary);
    secondaryLabel->setVisible(!secondary.isEmpty());
    const QColor colour = syncStatusColor(primary, palette);
    const bool paper = isPaperPalette(palette);
    if (paper) {
        // Each arg() fills every place of the lowest marker left, so red, green and blue serve
        // both the background and the border. Alpha runs to 255: 26 is about a tenth, 71 a little
        // over a quarter.
        primaryLabel->setStyleSheet(QStringLiteral("color: %1; background: rgba(%2, %3, %4, 26); border: 1px solid "
                                                   "rgba(%2, %3, %4, 71); border-radius: 10px; padding: 3px 8px;")
                                        .arg(colour.name())
                                        .arg(colour.red())
                                        .arg(colour.green())
                                        .arg(colour.blue()));
    } else {
        primaryLabel->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour.name()));
    }
    // Right alignment shrinks the label to its text, so the pill hugs the words; an empty
    // alignment lets it fill the row again.
    layout()->setAlignment(primaryLabel, paper ? Qt::AlignRight : Qt::Alignment());
    const char* secondaryColour = paper ? "#625a53"
        : palette.color(QPalette::Window).lightness() < 128 ? "#a99f90"
                                                            : "#626262";
    secondaryLabel->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(secondaryColour)));
    // The cached sizes are dropped before the hint is read, as new texts, padding or a hidden
    // second line change the height.
    layout()->invalidate();
    setMinimumHeight(layout()->sizeHint().height());
    updateGeometry();
    setAccessibleName(secondary.isEmpty() ? primary : primary + QLatin1Char('\n') + secondary);
}

QSize SyncStatusButton::sizeHint() const
{
    // The button's own text is not set here, so its own hint knows nothing of the labels; the
    // larger of both hints is taken in each direction.
    return QPushButton::sizeHint().expandedTo(layout() != nullptr ? layout()->sizeHint() : QSize());
}

QSize SyncStatusButton::minimumSizeHint() const
{
    return sizeHint();
}
