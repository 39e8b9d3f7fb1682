/*
 * Stacks a selectable question label over a chart plate in one scrolling column and fills both
 * from a single history entry. The entry is kept as a member, so shownEntry() can hand back what
 * was last set.
 */
#include "library/HistoryPreview.h"

#include "chartview/Plate.h"
#include "library/HistoryRows.h"

#include <QLabel>
#include <QVBoxLayout>

HistoryPreview::HistoryPreview(QWidget* parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("historyPreview"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* surface = new QWidget(this);
    auto* layout = new QVBoxLayout(surface);
    question = new QLabel(surface);
    question->setObjectName(QStringLiteral("historyPreviewQuestion"));
    question->setWordWrap(true);
    question->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(question);
    plate = new Plate(surface);
    plate->setObjectName(QStringLiteral("historyPreviewPlate"));
    // The stretch of 1 gives the plate the spare height, so the label takes only what its wrapped
    // text needs.
    layout->addWidget(plate, 1);
    setWidget(surface);
}

bool HistoryPreview::setHistory(const QJsonObject& shown)
{
    entry = shown;
    if (entry.isEmpty()) {
        question->clear();
        return true;
    }
    const QString text = entry.value(QStringLiteral("question")).toString();
    // Only the label gets the placeholder for a blank question; the plate receives the text as
    // stored, even when empty.
    question->setText((text.isEmpty() ? QStringLiteral("未填写所问何事") : text) + QLatin1Char('\n')
                      + historyTimeText(entry));
    plate->setRecord(entry);
    plate->setQuestionJudgment(text, entry.value(QStringLiteral("judgment")).toString());
    return true;
}
