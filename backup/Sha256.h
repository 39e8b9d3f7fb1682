#pragma once

#include <QByteArray>

#include <memory>

struct evp_md_ctx_st;

namespace backup {

// SHA-256 over data given in pieces, through the system's cryptographic library, which uses the
// processor's hashing instructions where it has them (several times the speed of a portable
// implementation, which matters for members of hundreds of megabytes). A failure of the
// library throws the backup error.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const char* data, qsizetype length);
    // The 32-byte digest of everything added; once only.
    QByteArray result();

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context;
};

} // namespace backup
