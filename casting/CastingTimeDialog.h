#pragma once

#include "casting/PillarChoice.h"
#include "casting/QuickDate.h"
#include "casting/SolarTermTable.h"

#include <QDateTime>
#include <QDialog>
#include <QJsonObject>

#include <array>
#include <functional>

class QLabel;
class QLineEdit;
class DialogPicker;
class QStackedWidget;

// The request of a casting window without its lines: the time as
// "yyyy-MM-ddTHH:mm:ss", six young-yang placeholder lines, the zi-hour
// preference and, when given, the hand-picked pillars.
QJsonObject baseChartRequest(const QDateTime& time, const QJsonObject& manual);

// The casting window's dialog of the casting time ("timeDialog": quick
// digits, five pickers, the solar term in force and a calendar preview) or
// of hand-picked pillars ("pillarDialog"). OK checks the choice with the
// chart engine and leaves it in chosenTime() and chosenPillars().
class CastingTimeDialog : public QDialog {
    Q_OBJECT

public:
    CastingTimeDialog(QWidget* parent, bool pillars, const QDateTime& castTime, std::function<QDateTime()> clock);

    bool pillarMode() const { return pillars; }
    // The pickers' date and time (China Standard Time fields tagged as UTC).
    QDateTime chosenTime() const;
    // Pillar mode: the pillars object; date mode: empty.
    QJsonObject chosenPillars() const { return pillarsObject; }

private:
    QWidget* buildDatePage();
    QWidget* buildPillarPage();
    QLabel* caption(const QString& text, QWidget* buddy);
    DialogPicker* picker(const QString& name, const QString& accessibleName);
    void setDialogTime(const QDateTime& time);
    void fitDayChoices();
    void pickerEdited();
    void updateTimePreview();
    bool parseQuickDate(bool final);
    void announceQuickDate();
    void jumpToTerm(int index);
    void refreshPillarChoices();
    void pillarStemChanged(int pillar);
    void pillarBranchChanged(int pillar);
    // Whether OK's check would send the focus to that picker.
    bool pillarNeeded(int pillar, bool branch) const;
    void resetPillars();
    void applyTimeDialog();

    bool pillars;
    std::function<QDateTime()> clock;
    SolarTermTable table;
    int seconds = 0;
    bool settingPickers = false;
    bool applyingQuickInput = false;
    QuickDateNarration narration;
    QStackedWidget* stack = nullptr;
    QLineEdit* quickDate = nullptr;
    QLabel* quickDateError = nullptr;
    QLabel* preview = nullptr;
    DialogPicker* year = nullptr;
    DialogPicker* month = nullptr;
    DialogPicker* day = nullptr;
    DialogPicker* hour = nullptr;
    DialogPicker* minute = nullptr;
    DialogPicker* solarTerm = nullptr;
    PillarChoice choice;
    std::array<DialogPicker*, 4> stemPickers{};
    std::array<DialogPicker*, 4> branchPickers{};
    QLabel* pillarSummary = nullptr;
    QLabel* pillarNotice = nullptr;
    QJsonObject pillarsObject;
};
