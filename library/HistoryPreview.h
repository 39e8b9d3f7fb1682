#pragma once

#include <QJsonObject>
#include <QScrollArea>

class Plate;
class QLabel;

// A casting-history entry shown read-only in the content column: its
// question, its chart and its judgment.
class HistoryPreview : public QScrollArea {
    Q_OBJECT

public:
    explicit HistoryPreview(QWidget* parent = nullptr);

    // Shows the entry (an empty object shows nothing); true when shown.
    bool setHistory(const QJsonObject& entry);
    QJsonObject shownEntry() const { return entry; }

private:
    QJsonObject entry;
    QLabel* question = nullptr;
    Plate* plate = nullptr;
};
