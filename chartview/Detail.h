#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class NotesPanel;
class Plate;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QSplitter;
class QTabWidget;
class QTextEdit;
class QToolButton;
class Store;

// One saved case, edited in place: the plate with the chart time and the
// question in one column, the judgment and the notes in two tabs of the other,
// and a bar with the verification toggle and the save state. Question,
// judgment and status go through the store's write-behind edits; every view
// of the same case follows Store::changed.
class Detail : public QWidget {
    Q_OBJECT

public:
    Detail(Store& store, const QString& recordId, QWidget* parent = nullptr);

    void showRecord(const QString& id);
    QString shownRecordId() const { return recordId; }
    Plate* chartPlate() const { return plate; }
    // Gives the keyboard to the question (where a case's own window opens);
    // focusing the view itself reaches its first stop, the date line.
    void focusQuestion();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The steps of the constructor.
    QWidget* buildPlateColumn(QWidget*& dateLine);
    void buildTextTabs();
    QHBoxLayout* buildVerificationBar();
    void addShortcuts();
    void connectEdits();
    void refresh(bool force);
    void saveField(const QString& field, const QString& text);
    void setSaveState(bool saved, const QString& message);
    void toggleVerification();
    void updateVerification();
    void editJudgment();
    void scheduleEditorWidth();
    void applyEditorWidth();
    void tabChanged(int index);

    Plate* plate = nullptr;
    Store& store;
    QString recordId;
    QTextEdit* question = nullptr;
    QTextEdit* judgment = nullptr;
    QLabel* saveState = nullptr;
    QToolButton* verification = nullptr;
    QSplitter* columns = nullptr;
    int editorWidth = 0;
    bool editorWidthPending = false;

    QTabWidget* tabs = nullptr;
    NotesPanel* notes = nullptr;
    QScrollArea* plateArea = nullptr;
    QPointer<QWidget> filteredWindow;
    QString verificationStatus;
    // The stored judgment while the editor holds only its start; null otherwise.
    QString judgmentBeyondView;
};
