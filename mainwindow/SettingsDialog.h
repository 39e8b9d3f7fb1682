#pragma once

#include <QDialog>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QStringList>

#include <functional>

class QFormLayout;
class QListWidget;
class QSpinBox;
class QStackedWidget;
class Store;

// The settings: display and font size, screen-reader narration, six-line
// preferences. Every change is stored and applied the moment a control
// changes; the only button is Close. Preferences go through the store (and
// so to every chart at once); the look and the font size go to the settings
// file and to the running application.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    SettingsDialog(Store& store, QWidget* parent);
    ~SettingsDialog() override;

private:
    using ResetAction = std::function<bool()>;

    QFormLayout* addPage(const QString& title);
    void buildDisplayPage();
    void buildReadingPage();
    void buildZeduzaPage();
    bool savePreference(const QString& key, const QJsonValue& value);
    QJsonValue stored(const QString& key);
    void addSwitchRow(QFormLayout* page, const QString& key, const QString& text, const QString& description);
    void addChoiceRow(QFormLayout* page, const QString& key, const QString& label, const QStringList& texts,
            const QStringList& values);
    void addTwoWayChoiceRow(QFormLayout* page, const QString& key, const QString& label, const QString& falseText,
            const QString& trueText);
    void addIntensityPanel(QFormLayout* page);
    void addRestoreButton(QFormLayout* page, const QString& objectName);
    void setFontSize(int size);

    Store* store;
    QListWidget* categories = nullptr;
    QStackedWidget* pages = nullptr;
    QSpinBox* fontSize = nullptr;
    // Reset actions of each page's preference controls, while building.
    QHash<QFormLayout*, QList<ResetAction>> resets;
};
