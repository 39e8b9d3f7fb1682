#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

namespace platform {

// One process per data root. The primary instance holds an exclusive lock on
// a file in the user's runtime folder and listens on a local socket of the
// same name; a later process for the same data root finds the lock taken,
// asks the primary through the socket to come forward, and reports that it
// is not primary. The kernel drops the lock when a primary crashes, so the
// next process takes over.
class DesktopSingleInstance : public QObject {
    Q_OBJECT

public:
    // dataPath: the isolated data root, or empty for the default one.
    // Throws std::runtime_error with the user's message on failure.
    explicit DesktopSingleInstance(const QString& dataPath);
    ~DesktopSingleInstance() override;

    bool isPrimary() const { return primary; }

    // Installs what an activation does; a request that arrived earlier is
    // delivered now.
    void setActivationHandler(std::function<void()> handler);

    // Marks a request pending and delivers it on the next turn of the event
    // loop; several requests before delivery give one call.
    void requestActivation();

    // "vemu.Shiyuan" for the default data root; for an isolated one followed
    // by "." and the SHA-256 (lower-case hex) of its cleaned canonical path.
    // Paths are compared as they are: this file system tells letter case apart.
    static QString instanceName(const QString& dataPath);

    DesktopSingleInstance(const DesktopSingleInstance&) = delete;
    DesktopSingleInstance& operator=(const DesktopSingleInstance&) = delete;

private:
    void becomePrimary(const QString& socketPath);
    void acceptConnections();
    void releaseLock();

    int lockDescriptor = -1;
    QLocalServer* server = nullptr;
    bool primary = false;
    bool activationPending = false;
    std::function<void()> activationHandler;
};

} // namespace platform
