#pragma once

#include "account/AccountControl.h"

#include <QObject>
#include <QString>

#include <memory>

class QWidget;
class Store;

// Holds the running session together: the account control of the data root
// for the whole run and, for the active profile, its workspace store and the
// one top-level window (the main window, or the start-up error window when
// the profile cannot be opened). Window swaps never happen inside a signal
// of the window being replaced.
class AccountApp : public QObject {
    Q_OBJECT

public:
    // Throws when the account data of the data root cannot be opened (for
    // example while another process holds its lock).
    explicit AccountApp(const QString& dataRoot, QObject* parent = nullptr);
    ~AccountApp() override;

    AccountApp(const AccountApp&) = delete;
    AccountApp& operator=(const AccountApp&) = delete;

    // Opens the active profile and shows its main window; a failure shows the
    // start-up error window instead.
    void start();
    // Brings the program forward when a second instance asks for it.
    void activate();

    QWidget* window() const { return topWindow.get(); }
    Store* currentStore() const { return store.get(); }
    AccountControl& accountControl() { return control; }

signals:
    void syncCompleted(bool announceResult);
    void syncAttentionRequired();
    void syncFailed();
    void announcementShown();

private:
    void openCurrent();
    void showStartupError(const QString& message);
    void retryStart();

    AccountControl control;
    // Declared before the window so that it is destroyed after it: the
    // window's views still point at the store while they go.
    std::unique_ptr<Store> store;
    std::unique_ptr<QWidget> topWindow;
};
