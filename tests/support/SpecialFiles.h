#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace shiyuan::test {

// A named pipe, or a bound socket, at path: what another program can leave where a file belongs.
inline bool makeSpecialFile(const QString& path, bool socket)
{
    if (!socket) {
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    }
    const int handle = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (handle < 0 || size_t(name.size()) >= sizeof address.sun_path) {
        if (handle >= 0) {
            ::close(handle);
        }
        return false;
    }
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const bool bound = ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(handle);
    return bound;
}

} // namespace shiyuan::test
