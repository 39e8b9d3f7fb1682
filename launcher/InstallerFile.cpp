/*
 * Holds one regular file open by its descriptor, hashes its bytes and later checks that a path
 * still leads to that file in the state it was hashed. The calls go open, sha256Hex, unchangedAt:
 * hashing records the file's status in hashedState_, and the check compares against that record.
 * Closing or reopening clears hashed_, so a newly opened file fails the check until it has been
 * hashed.
 */
#include "launcher/InstallerFile.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace launcher {

namespace {

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string toHex(const unsigned char* bytes, unsigned int length)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xA7 gives "a7".
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 0x0F]);
    }
    return hex;
}

} // namespace

InstallerFile::~InstallerFile()
{
    close();
}

bool InstallerFile::open(const std::string& path)
{
    close();
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        return false;
    }
    struct stat state {};
    // Judged on the descriptor, so the type checked is that of the file held, whatever the path
    // names by now.
    if (::fstat(fd_, &state) != 0 || !S_ISREG(state.st_mode)) {
        close();
        return false;
    }
    return true;
}

void InstallerFile::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    hashed_ = false;
}

std::string InstallerFile::sha256Hex()
{
    if (fd_ < 0) {
        return {};
    }
    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    // The status is taken before the first read, so times changed by a write during hashing differ
    // from it in unchangedAt.
    if (!context || ::fstat(fd_, &hashedState_) != 0
        || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return {};
    }
    std::array<unsigned char, 65536> buffer{};
    off_t offset = 0;
    for (;;) {
        // The explicit offset leaves the descriptor's own position alone, so a repeated call reads
        // from byte 0 again.
        const ssize_t count = ::pread(fd_, buffer.data(), buffer.size(), offset);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return {};
        }
        if (count == 0) {
            break;
        }
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count)) != 1) {
            return {};
        }
        offset += count;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // A file that grew from 100 to 120 bytes while being read gives no hash.
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || offset != hashedState_.st_size) {
        return {};
    }
    hashed_ = true;
    return toHex(digest.data(), length);
}

bool InstallerFile::unchangedAt(const std::string& path) const
{
    struct stat now {};
    struct stat atPath {};
    if (fd_ < 0 || !hashed_ || ::fstat(fd_, &now) != 0 || ::lstat(path.c_str(), &atPath) != 0) {
        return false;
    }
    // The open descriptor keeps its inode in use, so a replacement file cannot carry the same
    // number.
    return S_ISREG(atPath.st_mode) && atPath.st_dev == now.st_dev && atPath.st_ino == now.st_ino
        && now.st_size == hashedState_.st_size && sameTime(now.st_mtim, hashedState_.st_mtim)
        && sameTime(now.st_ctim, hashedState_.st_ctim);
}

} // namespace launcher
