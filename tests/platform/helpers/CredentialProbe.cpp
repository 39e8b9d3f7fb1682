// A separate process that seals or opens one credential, so that each test
// step meets the desktop session (bus, keyring) it was started in, as the
// program does at every start.
//
//   credential_probe where <key file>                 prints "service" or "file"
//   credential_probe seal <key file> <hex data> <entropy>   prints the hex blob
//   credential_probe open <key file> <hex blob> <entropy>   prints the hex data
//   credential_probe lock                             locks the default keyring
// Exit code 2: the operation was refused.
#include <libsecret/secret.h>

#include "platform/CredentialProtection.h"
#include "platform/SecretServiceKey.h"
#include "support/DieWithParent.h"

#include <cstdio>
#include <cstring>

namespace {

int lockDefaultKeyring()
{
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    if (!service)
        return 2;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
    if (!collection) {
        g_object_unref(service);
        return 2;
    }
    GList* objects = g_list_append(nullptr, collection);
    const gboolean locked = secret_service_lock_sync(service, objects, nullptr, nullptr, nullptr);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    return locked ? 0 : 2;
}

int print(const std::optional<QByteArray>& bytes)
{
    if (!bytes)
        return 2;
    std::printf("%s\n", bytes->toHex().constData());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    testsupport::dieWithParent();
    if (argc == 2 && std::strcmp(argv[1], "lock") == 0)
        return lockDefaultKeyring();
    if (argc < 3)
        return 1;
    platform::setCredentialMasterKeyFile(QString::fromLocal8Bit(argv[2]));
    if (std::strcmp(argv[1], "where") == 0) {
        std::printf("%s\n", platform::secretServiceAvailable() ? "service" : "file");
        return 0;
    }
    if (argc != 5)
        return 1;
    const QByteArray data = QByteArray::fromHex(argv[3]);
    const QByteArray entropy(argv[4]);
    if (std::strcmp(argv[1], "seal") == 0)
        return print(platform::protectCredentialData(data, entropy));
    if (std::strcmp(argv[1], "open") == 0)
        return print(platform::unprotectCredentialData(data, entropy));
    return 1;
}
