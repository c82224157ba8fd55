// The certificate store: the user's signing identities on this device, each a password-protected
// PKCS#12 file `<id>.p12` with its certificate `<id>.cer` and side record `<id>.json` in one
// folder, plus the trusted signers in `trusted.json`. One store per process, shared by the
// certificate commands, signing, signature checking and signature sync.
//
// Every operation is a synchronous call that answers a value or a sentence the page shows as it
// stands; sentences that begin "locked:", "vault-locked:", "old-vault:", "wrong-password:" or
// "wrong:" tell the page what to ask for. Nothing is cached between calls: every operation reads
// the folder again. Thread-safe: the password cache and the vault are each behind a lock held for
// one lookup or change only; writes of one identity's files (and of trusted.json) are serialised
// by a lock of that identity.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "signing/certs_info.hpp"
#include "signing/certs_keys.hpp"
#include "signing/keychain.hpp"
#include "tavo/guarded.hpp"
#include "tavo/result.hpp"

namespace tavoombra::signing::certs {

using Json = nlohmann::ordered_json;
using VaultKey = std::array<std::uint8_t, 32>;

// Passwords under which the store keeps or exports an identity, in Unicode scalar values.
inline constexpr std::size_t kMinPassword = 8;
// Bytes of an identity id (24 hex digits).
inline constexpr std::size_t kIdBytes = 12;
// X.509's upper bounds for the names the store writes (ub-common-name, ub-organization-name).
inline constexpr std::size_t kMaxCommonName = 64;
inline constexpr std::size_t kMaxOrganisation = 64;

inline constexpr const char* kNoSuchCertificate = "There is no such certificate.";
inline constexpr const char* kLocked = "locked:Enter the certificate's password.";
inline constexpr const char* kVaultLockedAccount =
    "vault-locked:This certificate came from your TavoStudio account. Unlock signature sync with "
    "your sync passphrase to use it.";
inline constexpr const char* kOldVault =
    "old-vault:This certificate came from your earlier sync setup. Enter the old sync passphrase "
    "to keep using it.";
inline constexpr const char* kWrongPassword =
    "wrong-password:The password is not right for this certificate.";
inline constexpr const char* kVaultLocked = "vault-locked:Unlock signature sync first.";
inline constexpr const char* kWrongPassphrase =
    "wrong:That passphrase does not open this certificate.";

// Signature-sync bookkeeping of one identity (owned by signature sync; the store keeps it).
struct SyncMeta {
    bool off = false;
    std::optional<std::string> uuid;
    std::uint64_t rev = 0;
    std::optional<std::string> vault;
};

// The side record `<id>.json`.
struct Meta {
    std::string added;  // UTC text; empty for an identity without a side record
    SyncMeta sync;
    std::optional<std::string> derived;        // the account item id the password derives from
    std::optional<std::string> derived_vault;  // the vault id it was derived under
};

Json to_json(const SyncMeta& s);
Json to_json(const Meta& m);
// Keys in any order, unknown keys ignored; "added" required, the rest defaulted.
tavo::Result<Meta> meta_from_json(const nlohmann::json& j);
tavo::Result<SyncMeta> sync_meta_from_json(const nlohmann::json& j);

// What the page and signature sync see of a stored identity.
struct Identity {
    std::string id, name, email, organisation, issuer;
    bool self_signed = false;
    std::string valid_from, valid_until;  // UTC text
    bool expired = false, not_yet_valid = false;
    std::string key_type, fingerprint, subject;
    bool unlocked = false, remembered = false;
    std::string added;
    bool stranded = false, sync_on = false, synced = false, from_account = false;
    std::optional<std::string> note;  // why a password asked to be remembered was not
};
Json to_json(const Identity& i);

// The New certificate wizard's record. Dates are YYYY-MM-DD; key_type "p256" or "rsa3072".
struct NewIdentity {
    std::string name, email, organisation, valid_from, valid_until, key_type;
};
// None when the JSON object is a NewIdentity ("name", "validFrom", "validUntil", "keyType"
// required texts; "email", "organisation" optional texts), else the reason.
std::optional<std::string> new_identity_check(const Json& j);
NewIdentity new_identity_from(const Json& j);  // after new_identity_check

// One trusted signer.
struct Trusted {
    std::string fingerprint, name, added;
};
Json to_json(const Trusted& t);

struct Day {
    int year, month, day;
};

// An identity opened with its password.
struct Opened {
    Bytes key;                 // PKCS#8
    std::vector<Bytes> chain;  // DER, the identity's own first
    std::string password;      // the password that opened it
};

struct KeyAndCerts {
    Bytes key;
    std::vector<Bytes> chain;
};

// 24 ASCII hex digits of either case, else "There is no such certificate.".
tavo::Status valid_id(std::string_view id);

// Replaces `path` with the bytes, owner-only (0600): a temporary sibling with a unique name,
// full write, fsync, rename, folder fsync. On failure the temporary file is removed, `path` is
// unchanged and the answer is "The certificate could not be kept on this device ({})."
tavo::Status write_private(const std::filesystem::path& path, const Bytes& bytes);

// "YYYY-MM-DD" (surrounding blanks allowed, a leading "+" on each number), year 1950..9999,
// a day that exists; else "“{text}” is not a date." quoting the text as received.
tavo::Result<Day> parse_day(std::string_view text);

// The password of an identity from the account: unpadded URL-safe base64 of
// HMAC-SHA-256(vault key, context label || derived). Always 43 characters.
std::string derived_password(const VaultKey& key, std::string_view derived);

struct StoreOptions {
    std::shared_ptr<keychain::Keychain> keychain;  // the system keyring when null
    std::function<std::int64_t()> clock;           // Unix seconds; the system clock when empty
};

class Store {
public:
    explicit Store(std::filesystem::path folder, StoreOptions options = {});
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

    // Identities newest first ("added" descending, then name); never fails.
    std::vector<Identity> list();
    tavo::Result<Identity> identity(std::string_view id);

    tavo::Result<Identity> create(const NewIdentity& identity, const std::string& password,
                                  bool remember);
    tavo::Result<Identity> import(const Bytes& p12, const std::string& password, bool remember);
    tavo::Result<Bytes> export_p12(std::string_view id, const std::optional<std::string>& password,
                                   const std::string& export_password);

    tavo::Result<Bytes> stored_cert(std::string_view id);
    // Forgets the keyring entry and the cached password, then removes the files.
    tavo::Status remove(std::string_view id);

    tavo::Result<Identity> keep(const Bytes& key, const std::vector<Bytes>& chain,
                                const std::string& password, bool remember);
    tavo::Result<Identity> keep_with(const Bytes& key, const std::vector<Bytes>& chain,
                                     const std::string& password, bool remember, const Meta& meta);

    // The side record: the default one when `<id>.json` is missing; a record that exists but
    // does not read fails with its sentence, so nobody writes a default over it.
    tavo::Result<Meta> meta(std::string_view id);
    tavo::Status write_meta(std::string_view id, const Meta& meta);
    tavo::Result<SyncMeta> sync_meta(std::string_view id);
    tavo::Status set_sync_meta(std::string_view id, const SyncMeta& sync);

    tavo::Status trust(const Bytes& der);
    tavo::Status untrust(std::string_view fingerprint);
    // Empty when trusted.json is missing; fails when it exists but does not read.
    tavo::Result<std::vector<Trusted>> trusted();
    // For a check: an unreadable trusted.json counts as empty (its signers show as not
    // trusted); the user's own identities are always in.
    std::set<std::string> trusted_fingerprints();

    // Passwords and locking.
    tavo::Result<Opened> open(std::string_view id, const std::optional<std::string>& password);
    tavo::Result<Identity> unlock(std::string_view id, const std::string& password, bool remember);
    tavo::Result<Identity> lock(std::string_view id);
    tavo::Result<Signer> signer(std::string_view id, const std::optional<std::string>& password);
    tavo::Result<KeyAndCerts> key_and_certs(std::string_view id);
    tavo::Result<Identity> keep_synced(const Bytes& key, const std::vector<Bytes>& chain,
                                       const SyncMeta& sync);
    tavo::Status rewrap(std::string_view id, const VaultKey& earlier);
    std::vector<std::pair<std::string, std::string>> stranded();
    std::optional<std::string> vault_password(const Meta& meta);
    bool is_stranded(const Meta& meta);
    void set_vault(std::optional<std::string> id, std::optional<VaultKey> key);
    void set_vault_id(std::optional<std::string> id);
    // The vault id passwords derive under now; none when unset or the vault lock is poisoned.
    std::optional<std::string> vault_id();

private:
    struct Vault {
        std::optional<std::string> id;
        std::optional<VaultKey> key;
        void drop_key();
    };

    std::int64_t now() const;
    std::filesystem::path file(std::string_view id, const char* ext) const;
    tavo::Status make_folder() const;
    std::shared_ptr<std::mutex> writer(const std::string& name);
    tavo::Result<Meta> read_meta(const std::string& id) const;
    tavo::Status store_meta(const std::string& id, const Meta& meta);
    tavo::Result<Identity> describe(const std::string& id, std::optional<std::string> note);
    tavo::Status write_trusted(const std::vector<Trusted>& list);

    std::optional<std::string> cached(const std::string& id);
    void cache(const std::string& id, const std::string& password);
    void uncache(const std::string& id);
    // Forgets the remembered and the cached password; a keyring that kept it is logged.
    void forget_password(const std::string& id);
    std::optional<std::string> remember(const std::string& id, const std::string& password,
                                        bool asked);
    tavo::Result<Vault> vault_copy();

    std::filesystem::path folder_;
    std::shared_ptr<keychain::Keychain> keychain_;
    std::function<std::int64_t()> clock_;
    tavo::Guarded<std::map<std::string, std::string>> passwords_;
    tavo::Guarded<Vault> vault_;
    std::mutex writers_mutex_;
    std::map<std::string, std::shared_ptr<std::mutex>> writers_;
};

}  // namespace tavoombra::signing::certs
