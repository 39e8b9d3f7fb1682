#pragma once

#include <QByteArray>

#include <vector>

namespace store {

// A short-lived text made from a secret (such as a key in hexadecimal form),
// kept in one buffer that is wiped when it goes out of scope.
class SecretText {
public:
    SecretText() = default;
    ~SecretText();
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    // The engine's raw-key form: x'<64 lower-case hex digits>'.
    static void rawKey(SecretText& out, const QByteArray& key);

    const char* data() const { return bytes.data(); }
    int size() const { return int(bytes.size()); }
    // A view on the buffer; valid while this object lives.
    QByteArray view() const { return QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())); }

private:
    std::vector<char> bytes;
};

} // namespace store
