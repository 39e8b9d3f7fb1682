#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class CappedReading;
class Plate;
class QLabel;
class QTabWidget;
class QTextEdit;
class ReadingLabel;
class Store;

// One casting-history entry: its question, its chart and its judgment, whose
// edits are written back to the entry 700 ms after the last change (at most
// 2000 ms after the first), when the editor loses the focus and when the
// application stops being active.
class HistoryDetail : public QWidget {
    Q_OBJECT

public:
    HistoryDetail(Store& store, QWidget* parent);
    ~HistoryDetail() override;

    // Shows next; false when the unsaved judgment of the shown entry could
    // not be written (the detail then stays on it).
    bool setHistory(const QJsonObject& next);
    // True when nothing was pending or the judgment was written.
    Q_INVOKABLE bool saveJudgment(bool showError);
    void editJudgment();
    const QJsonObject& shownEntry() const { return entry; }
    Plate* chartPlate() const { return plate; }

    // Where Tab leaves the judgment editor for (the history list); may be empty.
    QPointer<QWidget> exitWidget;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reloadHistory();
    void judgmentChanged();

    Plate* plate = nullptr;
    Store* store;
    QJsonObject entry;
    CappedReading* questionBox = nullptr;
    ReadingLabel* questionLabel = nullptr;
    QTextEdit* judgmentEdit = nullptr;
    QTabWidget* textTabs = nullptr;
    QLabel* saveStateLabel = nullptr;
    QTimer saveDelayTimer;
    QTimer saveLimitTimer;
    bool dirty = false;
    bool saving = false;
};
