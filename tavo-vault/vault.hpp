// The passphrase vault: a random 32-byte vault key, kept only wrapped under a passphrase key
// (Argon2id) and optionally a recovery key (HKDF-SHA256), seals every synced item with
// AES-256-GCM bound to its kind, id and revision.
//
// Pure functions without shared state: any of them may run on any thread at once. The ones
// that derive a passphrase key (create_vault, unlock with a passphrase, change_passphrase)
// take the Argon2id memory and time and belong on a worker, never the window's thread.
// Key material lives in SecretBytes/SecretText and nothing here logs or shows a secret.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavo-vault/error.hpp"
#include "tavo-vault/format.hpp"
#include "tavo-vault/kdf.hpp"
#include "tavo-vault/record.hpp"
#include "tavo-vault/secret.hpp"
#include "tavo/result.hpp"

namespace tavo_vault {

// What unlock is given: the passphrase, or the recovery key text as the user typed it.
class Secret {
public:
    enum class Kind { Passphrase, RecoveryKey };

    static Secret passphrase(std::string text) { return Secret(Kind::Passphrase, std::move(text)); }
    static Secret recovery_key(std::string text) {
        return Secret(Kind::RecoveryKey, std::move(text));
    }

    Kind kind() const { return kind_; }
    std::string_view text() const { return text_.view(); }

private:
    Secret(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    SecretText text_;
};

inline constexpr std::size_t kMinPassphraseScalars = 8;

inline constexpr std::string_view kKindIdentity = "identity";
inline constexpr std::string_view kKindAppearance = "appearance";

struct Created {
    VaultRecord record;
    std::optional<SecretText> recovery_key;  // only when asked for; shown once, never stored
    VaultKey key;
};

struct Rekeyed {
    VaultRecord record;
    SecretText recovery_key;
};

// A new vault. ShortPassphrase under 8 Unicode scalar values, then KdfRefused for settings
// outside the ranges, NoRandom when the random source fails.
Result<Created> create_vault(std::string_view passphrase, bool with_recovery,
                             const KdfSettings& settings);

// The vault key. Unreadable for a record that fails its check; with a passphrase KdfRefused
// for costs outside the ranges (the length is not checked); with a recovery key
// NoRecoveryKey when the record has none, then NotRecoveryKey for text that is not one;
// WrongSecret when the secret is wrong or the record was changed.
Result<VaultKey> unlock(const VaultRecord& record, const Secret& secret);

// The record re-wrapped under a new passphrase and salt, same vault id and recovery envelope;
// the vault key and every sealed item stay valid. Same refusals as create_vault.
Result<VaultRecord> change_passphrase(const VaultRecord& record, const VaultKey& key,
                                      std::string_view new_passphrase, const KdfSettings& settings);

// A copy of the record with a fresh recovery key; the old recovery key no longer opens it.
Result<Rekeyed> new_recovery_key(const VaultRecord& record, const VaultKey& key);

// Seals the vault key under a fresh recovery key into the record's "recovery" (replacing
// any), and answers the key's text. The record is untouched on failure (NoRandom).
Result<SecretText> attach_recovery(VaultRecord& record, const VaultKey& key);

// One AES-256-GCM sealing under a fresh random nonce (NoRandom when the source or the
// cipher fails).
Result<Envelope> seal(const Key& key, std::string_view aad,
                      std::span<const std::uint8_t> plaintext);
// Unreadable for a malformed envelope, WrongSecret when the key, AAD or data do not match.
Result<tavo::Bytes> open(const Key& key, std::string_view aad, const Envelope& envelope);

// The item body for the revision it will have once stored, as compact JSON. Checks, in
// order: UnknownKind, BadItemId, TooLarge (plaintext over 524288 bytes).
Result<std::string> seal_item(const VaultKey& key, std::string_view kind, std::string_view id,
                              std::uint64_t rev, std::span<const std::uint8_t> plaintext);
// The item's plaintext. Checks, in order: UnknownKind, BadItemId, TooLarge (text over 786432
// bytes), Unreadable, then WrongSecret for another key, kind, id or revision.
Result<tavo::Bytes> open_item(const VaultKey& key, std::string_view kind, std::string_view id,
                              std::uint64_t rev, std::string_view envelope);

// 36 characters: lowercase hex digits with "-" at 8, 13, 18 and 23 (version and variant
// digits are not tested). The form of vault ids and item ids alike.
bool is_item_id(std::string_view text);
Result<std::string> new_item_id();
// A random version-4 UUID in lowercase (NoRandom).
Result<std::string> uuid();

std::string wrap_aad(std::string_view vault_id);
std::string recovery_aad(std::string_view vault_id);
std::string item_aad(std::string_view kind, std::string_view id, std::uint64_t rev);

}  // namespace tavo_vault
