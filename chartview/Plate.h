#pragma once

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class AdditionalLabel;
class HexagramLabel;
class PlateRows;
class QSpacerItem;
class QVBoxLayout;
class ReadingLabel;

// One cast chart: date line, four pillars, void branches and month break,
// hexagram names, six line rows and the additional information. Every part is
// a reading entry; the whole plate is one tab stop, arrows move between the
// parts, and the rows are read whole, primary side only or changed side only
// (the narration scope). It fits itself to the scroll area that holds it
// through one scale, published as the "plateFitScale" property.
class Plate : public QWidget {
    Q_OBJECT

public:
    explicit Plate(QWidget* parent = nullptr);
    ~Plate() override;

    // Shows a record whose "snapshot" is a chart. The same record with the
    // same snapshot is not rendered again; another record starts over at
    // narration scope 0.
    void setRecord(const QJsonObject& newRecord);
    const QJsonObject& shownRecord() const { return record; }
    // Writes the record's question and judgment (for the copy actions); nothing is re-rendered.
    void setQuestionJudgment(const QString& question, const QString& judgment);
    // "caseId", else "id"; empty for an unsaved cast.
    QString caseId() const;

    // Re-renders everything from the record (also after a preference change).
    Q_INVOKABLE void refresh();
    void updateHeader();
    void updateScale();
    // How the date line taken out of the plate stands in the Tab order: as
    // the plate's stop while the keyboard was last on it (the plate keeps
    // one stop), or as a stop of its own, placed by the caller, the plate's
    // stop staying on its other parts. The arrows and Ctrl+Home reach it
    // from the plate either way.
    enum class DateLineStop { Plate, OwnStop };
    // Takes the date line out of the plate; the caller places it elsewhere.
    QWidget* takeTimeLabel(DateLineStop stop = DateLineStop::Plate);
    // The stops before and after the plate's stop, which the plate then
    // keeps in the chain and goes to with Tab and Shift+Tab itself. A
    // caller that sets the whole chain at once (setTabChain) passes none.
    void setTabNeighbours(QWidget* previous, QWidget* next);
    void setNarrationScope(int scope);
    int currentNarrationScope() const { return narrationScope; }
    void refreshRowNarration();

    // Clipboard: the chart text (reading or case form), the three copy
    // actions and the case picture.
    void copyChartText(bool reading);
    void addCopyActions(QWidget* target);
    void copyImage();

    PlateRows* lineRows() const { return rows; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QList<QWidget*> entries() const;
    bool isEntry(const QObject* object) const;
    void openEntryMenu(QWidget* entry, QPoint position);
    void moveToEntry(QWidget* from, bool down);
    void focusEntry(QWidget* entry);
    bool filterEntryKey(QWidget* entry, class QKeyEvent* key);
    bool filterRowKey(class QKeyEvent* key);
    bool filterAdditionalKey(class QKeyEvent* key);
    void announceRowSummary();
    void enteredEntry(QWidget* entry);
    double fittedScale(double k, const struct PlateMetrics& m, int width, int height) const;
    // The height the plate needs at that final scale, down to the heading of the additional
    // information (to the rows while it is hidden).
    int neededHeight(double scale) const;

    PlateRows* rows = nullptr;
    ReadingLabel* timeLabel = nullptr;
    ReadingLabel* pillarsLabel = nullptr;
    ReadingLabel* calendarLabel = nullptr;
    HexagramLabel* namesLabel = nullptr;
    ReadingLabel* additionalTitle = nullptr;
    AdditionalLabel* additional = nullptr;
    QList<QSpacerItem*> spacers;
    QVBoxLayout* plateLayout = nullptr;
    bool headerless = false;
    bool dateLineOwnStop = false;
    bool focusFromInside = false;
    QPointer<QWidget> previousNeighbour;
    QPointer<QWidget> nextNeighbour;
    QJsonObject record;
    int narrationScope = 0;
};
