/*
 * Writes key bytes as a quoted hexadecimal literal in a buffer zeroed before reuse or release.
 */
#include "store/SecretText.h"

#include <openssl/crypto.h>

namespace store {

SecretText::~SecretText()
{
    if (!bytes.empty())
        OPENSSL_cleanse(bytes.data(), bytes.size());
}

void SecretText::rawKey(SecretText& out, const QByteArray& key)
{
    static constexpr char digits[] = "0123456789abcdef";
    // assign may free the old block uncleared.
    if (!out.bytes.empty())
        OPENSSL_cleanse(out.bytes.data(), out.bytes.size());
    // Two digits per byte plus x and two quotes: 32 bytes give 67 characters, no terminator.
    out.bytes.assign(std::size_t(key.size()) * 2 + 3, '\0');
    std::size_t i = 0;
    out.bytes[i++] = 'x';
    out.bytes[i++] = '\'';
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        out.bytes[i++] = digits[byte >> 4];
        out.bytes[i++] = digits[byte & 0x0f];
    }
    out.bytes[i] = '\'';
}

} // namespace store
