/*
 * Keeps secrets by entry name, either in the desktop's Secret Service through libsecret or in
 * memory. The free functions forward to one shared service-backed instance. Its methods check the
 * off switch and the entry name, connect, then unlock and search before they touch an item. `get`
 * turns every failure into an empty result, whereas `put` and `forget` return a text for the user
 * and nothing when there is nothing to report. The small structs release GLib objects on every
 * return path; the in-memory store guards its state with one mutex.
 */
#include "signing/keychain.hpp"

#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace tavoombra::signing::keychain {

namespace {

// put's answer for a refusal other than an unreachable keyring.
std::string refused(const std::string& reason) {
    return "The system keyring did not take the password (" + reason + ").";
}

// The schema is static because callers get a bare pointer to it. The row with the null name ends
// the attribute list.
const SecretSchema* schema() {
    // Items are matched by their two attributes alone, so entries written by another client
    // under the same attributes are found too.
    static const SecretSchema s = {
        "studio.tavo.ombra.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return &s;
}

// Frees the error on scope exit. GLib expects the error pointer to be null when a call starts, so
// every call gets a fresh box.
struct GErrorBox {
    GError* error = nullptr;
    ~GErrorBox() {
        if (error) g_error_free(error);
    }
};

struct Service {
    SecretService* service = nullptr;
    ~Service() {
        if (service) g_object_unref(service);
    }
};

struct Attributes {
    GHashTable* table = nullptr;
    ~Attributes() {
        if (table) g_hash_table_unref(table);
    }
};

// Owns both the list nodes and one reference to each item. Copying is deleted because two owners
// would release the items twice; a move leaves null behind, which is a valid empty list.
struct ItemList {
    GList* items = nullptr;
    ItemList() = default;
    ItemList(ItemList&& other) noexcept : items(std::exchange(other.items, nullptr)) {}
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
    // Walks the whole list on each call.
    guint size() const { return g_list_length(items); }
};

// Making the entry: its name must be a non-empty UTF-8 text without NUL, as D-Bus carries it.
std::optional<std::string> entry_refusal(const std::string& entry) {
    if (entry.empty()) return "Attribute username is invalid: cannot be empty";
    if (entry.find('\0') != std::string::npos ||
        !g_utf8_validate(entry.data(), entry.size(), nullptr))
        return "Attribute username is invalid: not a UTF-8 text";
    return std::nullopt;
}

// `c_str()` ends at the first NUL, so callers run `entry_refusal` first; otherwise a name with a
// NUL inside would match a shorter one. The final nullptr ends the argument list.
Attributes attributes_of(const std::string& entry) {
    Attributes a;
    a.table =
        secret_attributes_build(schema(), "service", kService, "username", entry.c_str(), nullptr);
    return a;
}

// Asks for a session at once because secrets travel to and from the service through it. The error
// text is dropped; callers learn only that there is no connection.
bool connect(Service& s) {
    GErrorBox err;
    s.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.error);
    return s.service != nullptr;
}

// Formats the items' D-Bus paths for the message about ambiguous matches, as in "[/a, /b]".
std::string listing(const ItemList& list) {
    std::string s = "[";
    for (GList* l = list.items; l; l = l->next) {
        if (l != list.items) s += ", ";
        s += g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data));
    }
    return s + "]";
}

// Unlocks the default collection through the desktop's prompt when it is locked, so items are
// stored, read and deleted there. False when it stays locked (the prompt was dismissed).
bool unlock_default(Service& s) {
    GErrorBox err;
    SecretCollection* collection = secret_collection_for_alias_sync(
        s.service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err.error);
    if (!collection) return true;  // none yet: storing makes it
    bool open = !secret_collection_get_locked(collection);
    if (!open) {
        // A one-node list on the stack is enough for the call, so only the collection is released
        // afterwards.
        GList objects{collection, nullptr, nullptr};
        GErrorBox unlock_err;
        // The call returns how many objects it unlocked, so 1 means this collection is open.
        open = secret_service_unlock_sync(s.service, &objects, nullptr, nullptr,
                                          &unlock_err.error) == 1;
    }
    g_object_unref(collection);
    return open;
}

// Every item of the entry, locked ones unlocked on the way when `unlock` (they stay locked when
// the prompt is dismissed). Nothing on a failure of the search.
std::optional<ItemList> search(Service& s, const std::string& entry, bool unlock,
                               bool load_secrets = false) {
    Attributes attrs = attributes_of(entry);
    // Without the ALL flag the search would stop at one match, and duplicates would go unnoticed
    // by `get` and `put`.
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL |
                                                (unlock ? SECRET_SEARCH_UNLOCK : 0) |
                                                (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    GErrorBox err;
    ItemList found;
    found.items =
        secret_service_search_sync(s.service, schema(), attrs.table, flags, nullptr, &err.error);
    // An empty list is also a null pointer, so only the error tells a failed search from one
    // without matches.
    if (err.error) return std::nullopt;
    return found;
}

class SecretServiceKeychain : public Keychain {
public:
    std::optional<std::string> get(const std::string& entry) override {
        if (switched_off() || entry_refusal(entry)) return std::nullopt;
        Service s;
        // A dismissed unlock prompt is not shown again for the items.
        if (!connect(s) || !unlock_default(s)) return std::nullopt;
        auto found = search(s, entry, true, true);
        // Several matches give no answer, because nothing says which of them is the right one.
        if (!found || found->size() != 1) return std::nullopt;
        SecretValue* value = secret_item_get_secret(SECRET_ITEM(found->items->data));
        if (!value) return std::nullopt;  // still locked: the unlock prompt was dismissed
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        std::optional<std::string> secret;
        // The check covers the full length and also refuses a NUL inside. The text is copied out
        // before the value is released, since `data` belongs to it.
        if (data && g_utf8_validate(data, static_cast<gssize>(length), nullptr))
            secret.emplace(data, length);
        secret_value_unref(value);
        return secret;
    }

    // Returns nothing on success and the message to show otherwise. The name and the secret are
    // checked before connecting, so a bad one never raises an unlock prompt.
    std::optional<std::string> put(const std::string& entry, const std::string& secret) override {
        if (switched_off()) return kTurnedOff;
        if (auto refusal = entry_refusal(entry)) return refusal;
        if (!g_utf8_validate(secret.data(), static_cast<gssize>(secret.size()), nullptr))
            return refused("Data is not UTF-8 encoded");
        Service s;
        if (!connect(s)) return kNoKeyring;
        // A collection that stays locked is storage that cannot be reached.
        if (!unlock_default(s)) return kNoKeyring;
        {
            // Looks before storing: with one match the store replaces it, with none it adds an
            // item, and with several it is refused. The block releases the found items before the
            // store begins.
            auto found = search(s, entry, true);
            if (!found) return kNoKeyring;
            if (found->size() > 1)
                return refused("Entry is matched by " + std::to_string(found->size()) +
                               " credentials: " + listing(*found));
        }
        Attributes attrs = attributes_of(entry);
        SecretValue* value =
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        // The label is for display in keyring tools; lookups go by the attributes.
        std::string label = "TavoOmbra: " + entry;
        GErrorBox err;
        gboolean ok =
            secret_service_store_sync(s.service, schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                      label.c_str(), value, nullptr, &err.error);
        secret_value_unref(value);
        // Every failure of the service itself (no provider, a platform failure, a locked or
        // inaccessible store) means there is no usable keyring.
        if (!ok) return kNoKeyring;
        return std::nullopt;
    }

    // Deletes all matches, so it also clears duplicates that `get` and `put` refuse. Being
    // switched off, a bad name, no connection and no match all count as nothing to report.
    std::optional<std::string> forget(const std::string& entry) override {
        if (switched_off() || entry_refusal(entry)) return std::nullopt;
        Service s;
        if (!connect(s)) return std::nullopt;
        // If the unlock prompt was dismissed, the search runs without unlocking, so the user is
        // not asked a second time.
        auto found = search(s, entry, unlock_default(s));
        if (!found || found->size() == 0) return std::nullopt;
        std::size_t removed = 0;
        for (GList* l = found->items; l; l = l->next) {
            GErrorBox err;
            if (secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &err.error)) ++removed;
        }
        // One item left behind is enough for the message, even if others were deleted.
        if (removed == found->size()) return std::nullopt;
        return "The system keyring kept the secret of " + entry + ": it stayed locked.";
    }
};

}  // namespace

// Only the exact value "off" counts; an unset variable or "OFF" leaves the keyring on. The
// environment is read anew on each call.
bool switched_off() {
    const char* v = std::getenv("TAVO_OMBRA_KEYRING");
    return v && std::strcmp(v, "off") == 0;
}

// Created on the first call, with initialization that is thread-safe in C++. The static pointer
// keeps the instance alive, which is why `system` can hand out a plain reference.
std::shared_ptr<Keychain> system_shared() {
    static const std::shared_ptr<Keychain> instance = std::make_shared<SecretServiceKeychain>();
    return instance;
}

Keychain& system() { return *system_shared(); }

std::optional<std::string> get(const std::string& entry) { return system().get(entry); }
std::optional<std::string> put(const std::string& entry, const std::string& secret) {
    return system().put(entry, secret);
}
std::optional<std::string> forget(const std::string& entry) { return system().forget(entry); }

// While a refusal is set, stored entries read as missing, but they are kept and return once it is
// lifted.
std::optional<std::string> MemoryKeychain::get(const std::string& entry) {
    if (switched_off()) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (refusal_) return std::nullopt;
    auto it = entries_.find(entry);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

// Replaces an existing secret without complaint. Under a refusal its text is returned and nothing
// changes.
std::optional<std::string> MemoryKeychain::put(const std::string& entry,
                                               const std::string& secret) {
    if (switched_off()) return kTurnedOff;
    std::lock_guard lock(mutex_);
    if (refusal_) return refusal_;
    entries_[entry] = secret;
    return std::nullopt;
}

// The holding text is returned only for an entry that exists, and that entry stays. A refusal set
// through `refuse` does not stop a deletion.
std::optional<std::string> MemoryKeychain::forget(const std::string& entry) {
    if (switched_off()) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (holding_ && entries_.count(entry)) return holding_;
    entries_.erase(entry);
    return std::nullopt;
}

// An empty optional lifts the hold again; `refuse` works the same way for its own text.
void MemoryKeychain::hold_on(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    holding_ = std::move(text);
}

void MemoryKeychain::refuse(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(text);
}

// Looks straight at the stored entries, ignoring the off switch and any refusal, so it can show a
// secret that `get` would withhold.
std::optional<std::string> MemoryKeychain::peek(const std::string& entry) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(entry);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::size_t MemoryKeychain::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace tavoombra::signing::keychain
