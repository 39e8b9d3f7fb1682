// GLib's headers use "signals" as a field name, which Qt defines as a macro:
// include them before anything from Qt.
#include <libsecret/secret.h>

#include "platform/SecretServiceKey.h"

#include <QFileInfo>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {

namespace {

constexpr const char* busName = "org.freedesktop.secrets";
// This pair is the whole search key: storing and looking up both use it, so changing either string
// would leave a key stored earlier unfound.
constexpr const char* attributeName = "purpose";
constexpr const char* attributeValue = "credential-master-key";
constexpr const char* itemLabel = "蓍苑 本机凭据主密钥";

const SecretSchema* masterKeySchema()
{
    // With DONT_MATCH_NAME a search goes by the attributes alone and ignores the schema's name.
    // The entry with a null name ends the attribute list.
    static const SecretSchema schema = {
        "org.vemu.Shiyuan.CredentialMasterKey",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{attributeName, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

std::unique_ptr<GHashTable, HashTableUnref> keyAttributes()
{
    // No free functions are given: key and value are borrowed constants, and only the table itself
    // is released.
    std::unique_ptr<GHashTable, HashTableUnref> table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), gpointer(attributeName), gpointer(attributeValue));
    return table;
}

// The session bus address as GLib would find it, without GLib's last resort
// of launching a new bus when there is none.
QByteArray sessionBusAddress()
{
    // A set, non-empty address wins as it stands; otherwise XDG_RUNTIME_DIR=/run/user/1000 gives
    // unix:path=/run/user/1000/bus, provided that path exists. An empty result means there is no
    // bus to ask.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return {};
    const QByteArray socket = QByteArray(runtime) + "/bus";
    if (!QFileInfo(QString::fromLocal8Bit(socket)).exists())
        return {};
    return "unix:path=" + socket;
}

// Calls a method of the bus daemon itself, waiting at most 5 seconds. An error, a timeout or a
// reply of another type all come back as null; the error's text is dropped. A floating parameters
// value is taken over by the call.
VariantPtr callBus(GDBusConnection* bus, const char* method, GVariant* parameters, const char* replyType)
{
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, parameters,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                  &raw);
    ErrorPtr error(raw);
    return VariantPtr(reply);
}

bool nameActivatable(GDBusConnection* bus)
{
    const VariantPtr names = callBus(bus, "ListActivatableNames", nullptr, "(as)");
    if (!names)
        return false;
    // The iterator is allocated by g_variant_get and must be freed; the strings read with &s are
    // borrowed from the reply, so names must outlive the loop.
    GVariantIter* iterator = nullptr;
    g_variant_get(names.get(), "(as)", &iterator);
    const gchar* name = nullptr;
    bool found = false;
    while (g_variant_iter_loop(iterator, "&s", &name))
        found = found || std::strcmp(name, busName) == 0;
    g_variant_iter_free(iterator);
    return found;
}

} // namespace

// Asks only the bus, so the check itself neither starts the service nor prompts. A service that is
// running, or one the bus could start on demand, counts as available.
bool secretServiceAvailable()
{
    const QByteArray address = sessionBusAddress();
    if (address.isEmpty())
        return false;
    GError* raw = nullptr;
    // A private connection, unlike GLib's shared one for the session bus, so it can be closed
    // below without disturbing other users. The message bus flag makes GLib send the Hello a bus
    // expects first.
    GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
        address.constData(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                             | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    ErrorPtr error(raw);
    if (!bus)
        return false;
    const VariantPtr owned = callBus(bus.get(), "NameHasOwner", g_variant_new("(s)", busName), "(b)");
    gboolean hasOwner = FALSE;
    if (owned)
        g_variant_get(owned.get(), "(b)", &hasOwner);
    const bool available = hasOwner || nameActivatable(bus.get());
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return available;
}

// Missing is reported only when the search succeeded and found nothing; a failed call, a locked
// item or several matches give the default result, so they are not reported as an absent key.
SecretServiceLookup lookupSecretServiceKey()
{
    GError* raw = nullptr;
    GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
    ErrorPtr error(raw);
    if (!service)
        return {};
    const auto attributes = keyAttributes();
    // No unlocking here: an unlock would need a prompt, and a failed prompt
    // must read as a refusal, not as a missing key.
    GList* items = secret_service_search_sync(service.get(), masterKeySchema(), attributes.get(),
                                              SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                              nullptr, &raw);
    error.reset(raw);
    if (error)
        return {};
    if (!items)
        return {SecretServiceLookup::Status::Missing, {}};
    SecretServiceLookup result;
    auto* item = static_cast<SecretItem*>(items->data);
    // SECRET_SEARCH_ALL makes duplicates visible: with two matches there is no telling which key
    // is the right one, so neither is used.
    if (g_list_length(items) == 1 && !secret_item_get_locked(item)) {
        if (SecretValue* value = secret_item_get_secret(item)) {
            gsize size = 0;
            const gchar* bytes = secret_value_get(value, &size);
            // The length is passed because a binary key may contain zero bytes; QByteArray copies
            // them before the value is released.
            result = {SecretServiceLookup::Status::Found, QByteArray(bytes, qsizetype(size))};
            secret_value_unref(value);
        }
    }
    g_list_free_full(items, g_object_unref);
    return result;
}

bool storeSecretServiceKey(const QByteArray& key)
{
    GError* raw = nullptr;
    GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
    ErrorPtr error(raw);
    if (!service)
        return false;
    // Never a dialog: a missing or locked default keyring would make the
    // service ask for a password, so it is a refusal here.
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    error.reset(raw);
    if (!collection || secret_collection_get_locked(collection.get()))
        return false;
    SecretValue* value = secret_value_new(key.constData(), key.size(), "application/octet-stream");
    const auto attributes = keyAttributes();
    // REPLACE overwrites an item with the same attributes, so storing again does not add a second
    // match, which the lookup would refuse.
    GObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), masterKeySchema(), attributes.get(),
                                                        itemLabel, value, SECRET_ITEM_CREATE_REPLACE, nullptr,
                                                        &raw));
    secret_value_unref(value);
    error.reset(raw);
    return item && !error;
}

} // namespace platform
