#pragma once

#include <QCheckBox>
#include <QPointer>
#include <QRadioButton>

class Store;
class QWidget;

namespace session {
class SyncTransport;
}
namespace synccontrol {
class SyncRuntime;
}

// The on/off switch of cloud sync: a painted track and knob after the label;
// a click anywhere on it toggles it.
class SyncSwitch : public QCheckBox {
    Q_OBJECT

public:
    using QCheckBox::QCheckBox;
    ~SyncSwitch() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

// A mode radio button whose arrow keys only move the focus to its partner,
// so arrows alone never change the mode.
class SyncChoiceRadio : public QRadioButton {
    Q_OBJECT

public:
    using QRadioButton::QRadioButton;
    QPointer<QWidget> partner;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The one place where the user turns cloud sync on or off, picks automatic
// or manual sync, starts a manual run, reads the sync state and opens the
// review of differences. Runs modally.
void showDataSyncDialog(QWidget* parent, Store& store, session::SyncTransport& service,
        synccontrol::SyncRuntime& runtime);
