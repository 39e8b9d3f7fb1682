/*
 * Keeps one primary process per data folder and lets later starts ask it to come forward. The
 * constructor competes for a file lock: the winner listens on a local socket beside the lock file,
 * while a loser sends one line to that socket and ends up without a server. The primary answers a
 * valid line by running the activation handler later from its event loop. The lock alone decides
 * who is primary; the socket only carries requests.
 */
#include "platform/DesktopSingleInstance.h"
#include "platform/PrivateFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* cannotCheck = "无法检查蓍苑是否已运行。";
constexpr const char* cannotPrepare = "无法准备蓍苑窗口切换。";
constexpr QByteArrayView activationMessage = "activate\n";
constexpr qint64 handOverTimeoutMs = 5000;
constexpr unsigned long retryDelayMs = 20;

// True means the whole message left this socket's buffer, not that the primary has acted on it.
bool askPrimary(const QString& socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath, QIODevice::WriteOnly);
    if (!socket.waitForConnected(100)) {
        return false;
    }
    if (socket.write(activationMessage.data(), activationMessage.size()) != activationMessage.size()) {
        return false;
    }
    const bool written = socket.bytesToWrite() == 0 || socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return written;
}

} // namespace

QString DesktopSingleInstance::instanceName(const QString& dataPath)
{
    const QString base = QStringLiteral("vemu.Shiyuan");
    if (dataPath.isEmpty()) {
        return base;
    }
    // The folder is made first, so that the first start and every later one
    // name it by the same canonical path.
    makePrivateFolders(dataPath);
    const QFileInfo info(dataPath);
    QString path = info.canonicalFilePath();
    if (path.isEmpty()) {
        path = info.absoluteFilePath();
    }
    path = QDir::cleanPath(path);
    // The name ends a local socket's path, which the system caps at 107 bytes
    // with the runtime folder in front; 96 bits of the digest tell a user's
    // data folders apart and leave that folder room.
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256);
    // Twelve bytes give 24 hex digits, so the name has 12 + 1 + 24 = 37 characters.
    return base + QLatin1Char('.') + QString::fromLatin1(digest.first(12).toHex());
}

DesktopSingleInstance::DesktopSingleInstance(const QString& dataPath)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        throw std::runtime_error(cannotCheck);
    }
    const QString name = instanceName(dataPath);
    const QString lockPath = folder + QLatin1Char('/') + name + QStringLiteral(".lock");
    const QString socketPath = folder + QLatin1Char('/') + name;

    lockDescriptor = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockDescriptor < 0) {
        throw std::runtime_error(cannotCheck);
    }
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (::flock(lockDescriptor, LOCK_EX | LOCK_NB) == 0) {
            try {
                becomePrimary(socketPath);
            } catch (...) {
                // A constructor that throws gets no destructor call, so the lock must be given up
                // here.
                releaseLock();
                throw;
            }
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            releaseLock();
            throw std::runtime_error(cannotCheck);
        }
        // The holder may be starting, not yet listening, or just ending, so a failed request leads
        // to another try for the lock after 20 ms. After 5 seconds the start gives up without an
        // exception and stays non-primary.
        if (askPrimary(socketPath) || clock.elapsed() >= handOverTimeoutMs) {
            releaseLock();
            return;
        }
        QThread::msleep(retryDelayMs);
    }
}

DesktopSingleInstance::~DesktopSingleInstance()
{
    // Closing removes the socket file, so it comes before the lock is released; a successor could
    // otherwise lose its new socket.
    if (server != nullptr) {
        server->close();
    }
    releaseLock();
}

void DesktopSingleInstance::becomePrimary(const QString& socketPath)
{
    // Holding the lock proves that a socket left behind belongs to a process
    // that has ended.
    QLocalServer::removeServer(socketPath);
    server = new QLocalServer(this);
    // Must be set before listen, which applies the access restriction to the socket.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath)) {
        throw std::runtime_error(cannotPrepare);
    }
    connect(server, &QLocalServer::newConnection, this, &DesktopSingleInstance::acceptConnections);
    primary = true;
}

void DesktopSingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto readRequest = [this, socket] {
            // An incomplete line waits for the next readyRead, but more than 64 buffered bytes
            // without a newline end the connection.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > 64) {
                    socket->abort();
                }
                return;
            }
            if (socket->readLine(64) == activationMessage.toByteArray()) {
                requestActivation();
            }
            socket->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, this, readRequest);
        // Data that arrived before readyRead was connected would otherwise go unnoticed.
        if (socket->bytesAvailable() > 0) {
            readRequest();
        }
    }
}

void DesktopSingleInstance::setActivationHandler(std::function<void()> handler)
{
    activationHandler = std::move(handler);
    // Delivers a request that came in before there was a handler.
    if (activationPending) {
        requestActivation();
    }
}

void DesktopSingleInstance::requestActivation()
{
    activationPending = true;
    // Requests made before the timer fires share one handler call: the first callback clears the
    // flag and the others find it false.
    QTimer::singleShot(0, this, [this] {
        if (activationPending && activationHandler) {
            activationPending = false;
            activationHandler();
        }
    });
}

void DesktopSingleInstance::releaseLock()
{
    if (lockDescriptor >= 0) {
        ::close(lockDescriptor);
        // Makes a second release do nothing, as when the destructor follows a lost start.
        lockDescriptor = -1;
    }
}

} // namespace platform
