#pragma once

#include <string>
#include <sys/stat.h>

namespace launcher {

// The downloaded installer, opened once without following a link and held
// open until it has run. It is hashed from this descriptor, and before it
// runs the path must still name the same file with nothing written since.
class InstallerFile {
public:
    InstallerFile() = default;
    ~InstallerFile();
    InstallerFile(const InstallerFile&) = delete;
    InstallerFile& operator=(const InstallerFile&) = delete;

    // False when the path is a link, not a regular file, or cannot be read.
    bool open(const std::string& path);
    void close();

    // SHA-256 of the file's bytes as 64 lower-case hex digits; "" on failure.
    std::string sha256Hex();

    // True when the path still names the opened file (not through a link)
    // and its size and times are those seen when it was hashed.
    bool unchangedAt(const std::string& path) const;

private:
    int fd_ = -1;
    bool hashed_ = false;
    struct stat hashedState_ {};
};

} // namespace launcher
