#pragma once

#include <QJsonArray>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

class Store;
class QWidget;

namespace session {
class SyncTransport;
}
namespace synccontrol {
class SyncRuntime;
}

// The list of sync differences: extended selection whose changes are
// announced, except those made by plain vertical moves.
class SyncReviewList : public QListWidget {
    Q_OBJECT

public:
    explicit SyncReviewList(QWidget* parent = nullptr);

    bool announces() const { return announce; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool announce = true;
};

// A choice button whose arrow keys move to its partner.
class SyncReviewButton : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;
    QPointer<QWidget> partner;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The reviews whose user has not chosen yet, in metadata key order.
QJsonArray openReviews(synccontrol::SyncRuntime& runtime);

// Lists the open differences and lets the user take the local or the cloud
// content for one or several; runs modally and asks for a run at once after
// a choice.
void showSyncReviewDialog(QWidget* parent, Store& store, session::SyncTransport& service,
        synccontrol::SyncRuntime& runtime);
