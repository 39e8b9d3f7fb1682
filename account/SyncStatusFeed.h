#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// What the account corner shows and says about cloud sync, read from the
// sync controller of the signed-in profile. The controller (or an adapter of
// it) implements this; the corner only reads it and listens to its signals.
class SyncStatusFeed : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The status line: "自动同步已开启", "等待自动同步", "有待同步内容",
    // "正在同步", "已同步" (never "同步完成"), "同步需要处理" or a failure text.
    virtual QString statusText() const = 0;
    // "上次同步：yyyy-MM-dd HH:mm" or "尚未同步".
    virtual QString lastSyncText() const = 0;
    // "" while sync is off, "manual" or "automatic".
    virtual QString mode() const = 0;
    // The message of the last failed run; empty once a run settled.
    virtual QString failureMessage() const = 0;
    // A launched run has not reported back yet.
    virtual bool runInFlight() const = 0;
    // The ids of the sync reviews waiting for the user (an empty text for a
    // review without one). Throws std::runtime_error when they cannot be read.
    virtual QStringList reviewIds() const = 0;

signals:
    // Anything shown may have changed.
    void changed();
    // A run finished successfully; announceResult asks for it to be heard.
    void completed(bool announceResult);
};
