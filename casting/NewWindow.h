#pragma once

#include "casting/CompletedCast.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMainWindow>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>

class CastButton;
class CastPreview;
class FolderChoices;
class MetadataButton;
class Plate;
class QFormLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabWidget;
class QTextEdit;
class QuietCombo;
class StateCombo;
class Store;
class TrigramCombo;

// The casting window: a form page (question, folder, casting time or
// hand-picked pillars, six lines by line values, trigrams or coins) and a
// result page (the chart with the question and the judgment). Every shown
// result enters the casting history at once; "保存卦例" turns it into a case.
// An unsaved form is kept as the workspace's one draft and restored into the
// next window. Deletes itself when closed.
class NewWindow : public QMainWindow {
    Q_OBJECT

public:
    // clock: the current casting time (empty: defaultCastingClock). cast: a
    // finished home-panel cast; the window then keeps no draft and the owner
    // calls showResult next.
    NewWindow(Store& store, QWidget* parent, std::function<QDateTime()> clock, const CompletedCast* cast);
    ~NewWindow() override;

    // Computes and presents the chart; error boxes are parented to owner
    // (null: this window).
    void showResult(QWidget* owner);
    // The main window's "保存": saves the result as a case, or on the form
    // page only writes pending edits.
    void saveRecord();
    void addToCaseGroup();
    // Stores or drops the workspace draft; throws when it cannot be stored.
    void saveDraft();
    Plate* resultPlate() const;
    void refreshCalendar();

    // The casting request of the form as it stands.
    QJsonObject chartRequest() const;
    // Question, title, source, judgment and folder; throws
    // std::invalid_argument with the field's message.
    QJsonObject recordFields() const;
    QString shownHistoryId() const { return historyId; }
    QString savedId() const { return savedRecordId; }
    QDateTime castingTime() const { return castTime; }
    bool castingTimeChosen() const { return timeChosen; }
    bool castingTimeLocked() const { return timeLocked; }

signals:
    void resultAvailable(bool ready);
    void resultFailed();
    void saved(const QString& id, QMainWindow* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Construction (NewWindow.cpp)
    QWidget* buildFormPage();
    void keepFocusInSight(QWidget* page);
    void addFolderRow(QFormLayout* form);
    void addTimePlaques(QFormLayout* form);
    void addMethodRow(QFormLayout* form);
    QWidget* buildCastingSurface();
    QWidget* buildFormFooter();
    QWidget* buildLinePage();
    QWidget* buildTrigramPage();
    QWidget* buildCoinPage();
    QWidget* buildResultPage(bool withReturn);
    QWidget* buildPreviewPlateRegion(QWidget*& dateLine);
    QTabWidget* buildJudgmentTabs();
    void connectResultTexts();
    void createShortcuts();
    void refreshFolders();
    bool chooseSaveFolder();
    void pageChanged(int index);

    // Result, history, saving and the draft (NewWindowResult.cpp)
    void lockTime();
    void revealCast(bool oneShake);
    void finishReveal();
    void resultTextChanged();
    // The result page's question and judgment as the history entry keeps them.
    QJsonObject resultTexts() const;
    // Writes the result page's texts into the history entry; the error's
    // message, or empty when written or nothing was to write.
    QString writeHistoryText();
    // Writes the texts the shown entry could not take when the user went back
    // to the form; the error's message, or empty when written or none wait.
    QString writeLeftHistoryText();
    // The error's message of writing texts into a history entry, or empty.
    QString updateHistoryText(const QString& id, const QJsonObject& texts);
    bool saveHistoryText(bool interactive);
    void backToInput();
    void clearStatus();
    // A question or judgment over its rule: said in a hint, not as a failed casting.
    void refuseInput(QWidget* owner, const QString& message);
    // Asks whether to close although what the user typed cannot be kept.
    bool confirmDiscard(const QString& cause);
    void editJudgment();
    void saveAsCase(const QString& joinTarget, const QString& targetFolder, bool targetIsGroup,
            const QString& groupName);
    void restoreDraft();
    bool formHasContent(const QJsonObject& request) const;

    // Methods and line input (NewWindowMethods.cpp)
    int method() const;
    void switchCastingMethod(int index);
    void linePickerChanged();
    void trigramPickerChanged(int picker);
    void trigramPickerActivated(int picker);
    void syncTrigramsFromLines();
    void syncLinesFromTrigrams();
    void setLinePicker(int index, int value);
    void castNextLine();
    void castAllLines();
    void resetCast();
    void updateCastStatus();
    void calculate();
    void clearChart();
    void clearLinePickers();
    void setRevealing(bool on);

    // Time and plaques (NewWindowTime.cpp)
    void tickLiveTime();
    void openTimeDialog(bool pillars);

    Store* store;
    QString savedRecordId;
    QString historyId;
    QString draftId = QStringLiteral("current");
    QJsonObject restoredDraft;
    QJsonObject restoredRequest;
    bool computing = false;
    QTimer historySaveTimer;
    QTimer historySaveCapTimer;
    bool historyDirty = false;
    // The entry, and its result-page texts, that a failed write left behind
    // on "返回输入": they stay pending until the store takes them, at the
    // next casting or when the window closes.
    QString leftHistoryId;
    QJsonObject leftHistoryTexts;
    QStackedWidget* pages = nullptr;
    QTextEdit* newQuestion = nullptr;
    QTextEdit* previewQuestion = nullptr;
    QTextEdit* previewJudgment = nullptr;
    QuietCombo* newFolder = nullptr;
    FolderChoices* folderChoices = nullptr;
    // A change of the store waits to be read into the folders offered.
    bool foldersPending = false;
    QuietCombo* castingMethod = nullptr;
    std::array<TrigramCombo*, 4> trigramPickers{};
    QStackedWidget* methodPages = nullptr;
    CastButton* instantCast = nullptr;
    MetadataButton* chooseTime = nullptr;
    MetadataButton* choosePillars = nullptr;
    CastButton* castCoins = nullptr;
    QPushButton* calculateButton = nullptr;
    QPushButton* resetCastButton = nullptr;
    QPushButton* clearChartButton = nullptr;
    QDateTime castTime;
    std::function<QDateTime()> clock;
    bool timeChosen = false;
    bool timeLocked = false;
    bool linesFromTrigrams = false;
    // The user gave line input (pickers, trigrams, coins copied over or a
    // restored draft): the default trigram lines alone are no content.
    bool linesEntered = false;
    std::array<bool, 2> changedFollowsPrimary{true, true};
    bool revealing = false;
    bool oneShake = false;
    CastPreview* castPreview = nullptr;
    QJsonObject manualPillars;
    QJsonArray castLines;
    std::array<StateCombo*, 6> linePickers{};
    QLabel* castStatus = nullptr;
    Plate* plate = nullptr;
    QJsonObject resultSnapshot;
    QScrollArea* formScroll = nullptr;
    QScrollArea* plateScroll = nullptr;
    QTabWidget* judgmentTabs = nullptr;
    bool fromHomeCast = false;
};
