/*
 * Runs one OpenSSL digest from the constructor's start through each add to result, which finalises
 * it, so no add may follow.
 */
#include "backup/Sha256.h"

#include "backup/BackupArchive.h"

#include <openssl/evp.h>

namespace backup {

void Sha256::Free::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

Sha256::Sha256() : context(EVP_MD_CTX_new())
{
    requireBackup(context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1);
}

Sha256::~Sha256() = default;

void Sha256::add(const char* data, qsizetype length)
{
    requireBackup(EVP_DigestUpdate(context.get(), data, size_t(length)) == 1);
}

QByteArray Sha256::result()
{
    // OpenSSL may write up to EVP_MAX_MD_SIZE bytes and reports the real length, 32 here, to which
    // the buffer is cut.
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    requireBackup(EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) == 1);
    digest.truncate(qsizetype(length));
    return digest;
}

} // namespace backup
