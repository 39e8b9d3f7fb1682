#pragma once

#include "engine/ChartEngine.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/WindowTest.h"

#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>

// Charts, records and a real workspace for the plate, detail and notes tests.
namespace platefixture {

// A chart the engine casts for a civil time and six line values (bottom first).
inline QJsonObject chart(const QString& time, const QList<int>& lines)
{
    QJsonArray values;
    for (const int line : lines) {
        values.append(line);
    }
    return engine::computeChart(QJsonObject{{"time", time}, {"lines", values}});
}

// 地雷复 moving to 山地剥 (lines 1 and 6 move), cast 2024-03-15 10:20: line 2 carries the
// hidden spirit 父母巳火.
inline QJsonObject movingChart()
{
    static const QJsonObject snapshot = chart("2024-03-15T10:20:00", {9, 8, 8, 8, 8, 6});
    return snapshot;
}

// 乾为天 with no moving line.
inline QJsonObject stillChart()
{
    static const QJsonObject snapshot = chart("2024-02-10T09:05:00", {7, 7, 7, 7, 7, 7});
    return snapshot;
}

inline QJsonObject record(const QString& id, const QJsonObject& snapshot, const QString& question = "问财",
        const QString& judgment = "得财")
{
    return QJsonObject{{"id", id}, {"snapshot", snapshot}, {"question", question}, {"judgment", judgment}};
}

// Publishes preferences for the life of the scope, as the settings do.
class PreferenceScope {
public:
    explicit PreferenceScope(const QJsonObject& preferences)
        : previous(qApp->property("sharedPreferences"))
    {
        qApp->setProperty("sharedPreferences", QVariant::fromValue(preferences));
    }
    ~PreferenceScope() { qApp->setProperty("sharedPreferences", previous); }
    PreferenceScope(const PreferenceScope&) = delete;
    PreferenceScope& operator=(const PreferenceScope&) = delete;

private:
    QVariant previous;
};

// A fresh workspace with one folder and one saved case of the moving chart.
class Workspace {
public:
    Workspace()
    {
        store::registerWorkspaceDrivers();
        opened = std::make_unique<Store>(folder.path(), nullptr, QByteArray());
        folderId = opened->addFolder(QStringLiteral("卦例"));
        recordId = addCase(QStringLiteral("问财"), movingChart());
    }
    Store& store() { return *opened; }
    QString path() const { return folder.path(); }

    QString addCase(const QString& question, const QJsonObject& snapshot)
    {
        return opened->addRecord(QJsonObject{{"folder", folderId}, {"question", question}, {"snapshot", snapshot}},
                QString(), QString(), false, QString());
    }

    QString folderId;
    QString recordId;

private:
    QTemporaryDir folder;
    std::unique_ptr<Store> opened;
};

// Runs `act` on the next modal dialog or message box that opens (the shared window-test helper),
// and never leaves the test blocked in it when a check inside `act` failed.
inline void whenModal(std::function<void(QWidget*)> act)
{
    shiyuan::test::whenModal([act = std::move(act)](QWidget* modal) {
        QPointer<QWidget> guard(modal);
        act(modal);
        if (QTest::currentTestFailed() && guard && guard->isVisible()) {
            if (auto* dialog = qobject_cast<QDialog*>(guard.data())) {
                dialog->done(QDialog::Rejected);
            }
        }
    });
}

// Answers the next message box with the given button; keeps its text and title.
inline void answerMessageBox(QMessageBox::StandardButton button, QString* text = nullptr, QString* title = nullptr)
{
    whenModal([=](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) {
            return;
        }
        if (text != nullptr) {
            *text = box->text();
        }
        if (title != nullptr) {
            *title = box->windowTitle();
        }
        box->button(button)->click();
    });
}

} // namespace platefixture
