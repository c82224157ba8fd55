// Identity passwords: finding one without asking (typed, opened before in this run, remembered
// in the keyring, or derived from the sync vault key), opening, unlocking, locking, and the
// identities that came from the account.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <iostream>

#include "signing/certs.hpp"
#include "signing/certs_detail.hpp"
#include "signing/certs_pkcs12.hpp"

namespace tavoombra::signing::certs {

using namespace detail;

namespace {

// Mixed into every derived password. Identities from the account are stored under passwords
// derived with it, so it can never change.
constexpr std::string_view kDerivationLabel = "TavoOmbra identity password:";
// Stops the build if an edit changes the label's length. A change that keeps the length would
// pass, so the text itself still has to be left alone.
static_assert(kDerivationLabel.size() == 28);

constexpr const char* kLostKey = "The stored certificate has lost its key.";
constexpr const char* kDamaged =
    "The stored certificate file is damaged or of a kind Ombra cannot read ({}).";

// Where open got its password. Only a wrong typed one leaves the cache and the keyring untouched.
enum class Found { typed, cached, keyring, derived };

std::string base64url(const std::uint8_t* data, std::size_t size) {
    // Base64 turns every 3 bytes, or part of 3, into 4 characters, and EVP_EncodeBlock adds a
    // terminating zero. A 32-byte MAC needs 4 * 11 + 1 = 45 bytes; 44 characters are kept, and 43
    // remain once the single "=" is removed.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

}  // namespace

// The same vault key and the same derived text give the same password each time, so an account
// identity can be opened without its password being stored. The result is the HMAC-SHA-256 of the
// label followed by that text, in URL-style base64.
std::string derived_password(const VaultKey& key, std::string_view derived) {
    std::string message(kDerivationLabel);
    message.append(derived);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &len);
    std::string out = base64url(mac, len);
    OPENSSL_cleanse(mac, sizeof mac);
    return out;
}

void Store::Vault::drop_key() {
    // Resetting the optional does not erase the bytes it held, so they are overwritten first.
    if (key) OPENSSL_cleanse(key->data(), key->size());
    key.reset();
}

// ---- the password cache (a broken lock counts as an empty cache) ----

std::optional<std::string> Store::cached(const std::string& id) {
    auto map = passwords_.lock();
    if (!map) return std::nullopt;
    auto it = (*map)->find(id);
    if (it == (*map)->end()) return std::nullopt;
    return it->second;
}

void Store::cache(const std::string& id, const std::string& password) {
    auto map = passwords_.lock();
    if (map) (**map)[id] = password;
}

void Store::forget_password(const std::string& id) {
    // A message from the keyring is only printed; the cached copy is dropped in either case.
    if (auto kept = keychain_->forget(id)) std::cerr << "ombra: " << *kept << "\n";
    uncache(id);
}

void Store::uncache(const std::string& id) {
    auto map = passwords_.lock();
    if (!map) return;
    auto it = (*map)->find(id);
    if (it == (*map)->end()) return;
    // Erasing the entry only releases its memory, so the password is overwritten before that.
    wipe(it->second);
    (*map)->erase(it);
}

std::optional<std::string> Store::remember(const std::string& id, const std::string& password,
                                           bool asked) {
    if (!asked) return std::nullopt;
    return keychain_->put(id, password);
}

// ---- the vault (a broken lock counts as no id and no key) ----

bool Store::is_stranded(const Meta& meta) {
    // An identity is stranded when the vault it was encrypted for is known and differs from the
    // current one. With derived_vault "A" and current id "B" it is; with no current id the
    // question stays open and the answer is false.
    if (!meta.derived || !meta.derived_vault) return false;
    auto v = vault_.lock();
    return v && (*v)->id && *meta.derived_vault != *(*v)->id;
}

std::optional<std::string> Store::vault_password(const Meta& meta) {
    // A key of another vault would give a wrong password, so a stranded identity gets none.
    // is_stranded has let go of the vault lock by the time it is taken here.
    if (!meta.derived || is_stranded(meta)) return std::nullopt;
    auto v = vault_.lock();
    if (!v || !(*v)->key) return std::nullopt;
    return derived_password(*(*v)->key, *meta.derived);
}

// Replaces id and key under one lock, so a reader cannot pair the new id with the old key.
void Store::set_vault(std::optional<std::string> id, std::optional<VaultKey> key) {
    auto v = vault_.lock();
    if (!v) return;
    (*v)->drop_key();
    (*v)->id = std::move(id);
    (*v)->key = key;
    // The vault now holds its own copy, so the one in this parameter is wiped.
    if (key) OPENSSL_cleanse(key->data(), key->size());
}

void Store::set_vault_id(std::optional<std::string> id) {
    auto v = vault_.lock();
    // Setting the same id again keeps the key. A different id drops it, because a key belongs to
    // one vault.
    if (!v || (*v)->id == id) return;
    (*v)->drop_key();
    (*v)->id = std::move(id);
}

std::optional<std::string> Store::vault_id() {
    auto v = vault_.lock();
    if (!v) return std::nullopt;
    return (*v)->id;
}

// Takes id and key together under one lock, so that they match, and lets the caller do slow work
// without holding it. The caller should call drop_key on the copy when finished with the key.
tavo::Result<Store::Vault> Store::vault_copy() {
    auto v = vault_.lock();
    if (!v) return tavo::fail(tavo::kPoisoned);
    return Vault{(*v)->id, (*v)->key};
}

// ---- opening ----

tavo::Result<Opened> Store::open(std::string_view id_text,
                                 const std::optional<std::string>& password) {
    if (auto st = valid_id(id_text); !st) return st.failure();
    std::string id(id_text);
    std::optional<std::string> used;
    Found found = Found::typed;
    // An empty password counts as none given, so the search goes on to the cache, the keyring and
    // the derived password, in that order.
    if (password && !password->empty()) {
        used = *password;
    } else if ((used = cached(id))) {
        found = Found::cached;
    } else if ((used = keychain_->get(id))) {
        found = Found::keyring;
    } else {
        // Only an identity that needs its side record reads it: the password is sought before
        // the file is read.
        auto meta = read_meta(id);
        if (!meta) return meta.failure();
        used = vault_password(*meta);
        found = Found::derived;
        // The order of these answers matters: a stranded identity is also a derived one, so it has
        // to be recognised first to get its own message.
        if (!used) {
            if (is_stranded(*meta)) return tavo::fail(kOldVault);
            if (meta->derived) return tavo::fail(kVaultLockedAccount);
            return tavo::fail(kLocked);
        }
    }
    int err = 0;
    auto file_bytes = read_file(file(id, "p12"), err);
    if (!file_bytes) return tavo::fail(kNoSuchCertificate);
    pkcs12::Reading reading = pkcs12::read(*file_bytes, *used);
    if (auto* refusal = std::get_if<pkcs12::Refusal>(&reading)) {
        switch (refusal->fault) {
            case pkcs12::Fault::wrong_password:
                // A stale password at hand is dropped so that the user is asked again; a
                // password the user just typed leaves what is remembered alone.
                if (found != Found::typed) {
                    forget_password(id);
                }
                return tavo::fail(kWrongPassword);
            case pkcs12::Fault::too_costly:
                return tavo::fail(refusal->reason);
            case pkcs12::Fault::unreadable:
                return tavo::fail(formatted(kDamaged, refusal->reason));
        }
    }
    auto& contents = std::get<pkcs12::Contents>(reading);
    if (!contents.key) return tavo::fail(kLostKey);
    // The chain may be empty here; export_p12 and rewrap check for that themselves.
    return Opened{std::move(*contents.key), std::move(contents.chain), std::move(*used)};
}

tavo::Result<KeyAndCerts> Store::key_and_certs(std::string_view id) {
    auto opened = open(id, std::nullopt);
    if (!opened) return opened.failure();
    return KeyAndCerts{std::move(opened->key), std::move(opened->chain)};
}

tavo::Result<Signer> Store::signer(std::string_view id,
                                   const std::optional<std::string>& password) {
    auto opened = open(id, password);
    if (!opened) return opened.failure();
    // Only what the user typed is kept; a password found some other way is already at hand.
    if (password && !password->empty()) cache(std::string(id), *password);
    auto key = key_from_pkcs8(opened->key);
    if (!key) return key.failure();
    return Signer{std::move(*key), std::move(opened->chain)};
}

tavo::Result<Identity> Store::unlock(std::string_view id, const std::string& password,
                                     bool remember_asked) {
    // With an empty password open looks for one itself. In that case nothing was typed, so nothing
    // is cached or remembered below.
    auto opened = open(id, password);
    if (!opened) return opened.failure();
    bool typed = !password.empty();
    std::string key(id);
    if (typed) cache(key, password);
    // A problem with the keyring does not undo the unlocking; whatever remember returns goes to
    // describe as a note.
    auto note = remember(key, password, remember_asked && typed);
    return describe(key, std::move(note));
}

tavo::Result<Identity> Store::lock(std::string_view id) {
    if (auto st = valid_id(id); !st) return st.failure();
    std::string key(id);
    forget_password(key);
    return describe(key, std::nullopt);
}

std::vector<std::pair<std::string, std::string>> Store::stranded() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Identity& i : list()) {
        if (!i.stranded) continue;
        // list gives no vault id, so the side record is read again. An identity whose record
        // cannot be read now is left out.
        auto meta = read_meta(i.id);
        if (meta && meta->derived_vault) out.emplace_back(i.id, *meta->derived_vault);
    }
    return out;
}

// ---- identities from the account ----

tavo::Result<Identity> Store::keep_synced(const Bytes& key, const std::vector<Bytes>& chain,
                                          const SyncMeta& sync) {
    // Refuses an unusable key before a password is derived or anything is stored.
    if (auto k = key_from_pkcs8(key); !k) return k.failure();
    if (!sync.uuid) return tavo::fail("the item has no id");
    auto vault = vault_copy();
    if (!vault) return vault.failure();
    if (!vault->key) return tavo::fail(kVaultLocked);
    std::string password = derived_password(*vault->key, *sync.uuid);
    vault->drop_key();
    Meta meta;
    meta.added = utc_text(now());
    meta.sync = sync;
    // Recording the uuid and the vault id is what lets vault_password derive this same password
    // later and is_stranded notice a change of vault. Both come from the copy taken above, so the
    // id belongs to the key that was used.
    meta.derived = sync.uuid;
    meta.derived_vault = vault->id;
    auto kept = keep_with(key, chain, password, false, meta);
    wipe(password);
    return kept;
}

// Moves an account identity from an earlier vault key to the current one: it opens the file with
// the password derived from the earlier key, encrypts the contents under the one from the current
// key, then replaces the file and its side record.
tavo::Status Store::rewrap(std::string_view id_text, const VaultKey& earlier) {
    if (auto st = valid_id(id_text); !st) return st;
    std::string id(id_text);
    auto meta = read_meta(id);
    if (!meta) return meta.failure();
    if (!meta->derived) return tavo::fail("This certificate did not come from the account.");
    // A password passed in counts as typed, so a wrong earlier key does not make open forget what
    // the cache or keyring holds.
    auto opened = open(id, derived_password(earlier, *meta->derived));
    if (!opened) return tavo::fail(kWrongPassphrase);
    auto vault = vault_copy();
    if (!vault) return vault.failure();
    if (!vault->key) return tavo::fail(kVaultLocked);
    std::string password = derived_password(*vault->key, *meta->derived);
    vault->drop_key();
    if (opened->chain.empty()) return tavo::fail("there is no certificate for this key");
    auto p12 = pkcs12::build(opened->key, opened->chain, password,
                             "the certificate could not be encrypted ({})");
    wipe(password);
    wipe(opened->password);
    if (!p12) return p12.failure();
    // Taken only now, so that the slow decryption and encryption do not hold up other writers of
    // this identity.
    std::lock_guard lock(*writer(id));
    if (auto st = write_private(file(id, "p12"), *p12); !st) return st;
    // Read again under the lock so that a sync flag written meanwhile is kept.
    auto current = read_meta(id);
    if (!current) return current.failure();
    // Names the vault whose key now protects the file, so is_stranded no longer reports this
    // identity while that vault is current.
    current->derived_vault = vault->id;
    return store_meta(id, *current);
}

}  // namespace tavoombra::signing::certs
