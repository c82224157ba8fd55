/*
 * Wraps one random vault key under keys derived from a passphrase or a recovery key, and unwraps
 * it again. Creation and passphrase change both go through wrap_under, while recovery keys go
 * through attach_recovery; both end in seal. Unlocking runs the other way: the kind of secret
 * picks a derived key, an envelope and its AAD, and open decrypts with them. Sealing and opening
 * must build the same AAD string, so both take it from the same small functions.
 */
#include "tavo-vault/vault.hpp"

#include <openssl/crypto.h>

#include "tavo-vault/b32.hpp"
#include "tavo-vault/b64.hpp"
#include "tavo-vault/gcm.hpp"
#include "tavo-vault/random.hpp"
#include "tavo/utf8.hpp"

namespace tavo_vault {
namespace {

// Puts '|' before each field after the label, so {"wrap", "v1"} gives the label followed by
// "|wrap|v1". GCM authenticates this text, so changing the order or the separator makes existing
// envelopes fail to open.
std::string aad(std::initializer_list<std::string_view> fields) {
    std::string out(kFormatLabel);
    for (auto f : fields) {
        out.push_back('|');
        out.append(f);
    }
    return out;
}

Checked new_passphrase_allowed(std::string_view passphrase, const KdfSettings& settings) {
    // Each byte of an ill-formed sequence counts as one character, as a replacement would.
    if (tavo::utf8::count(passphrase, tavo::utf8::Replace::each_byte) < kMinPassphraseScalars)
        return Error::ShortPassphrase;
    if (!kdf::acceptable(settings)) return Error::KdfRefused;
    return {};
}

// A fresh salt and the wrap envelope of the key under the passphrase key from it.
Result<VaultRecord> wrap_under(std::string vault_id, const VaultKey& key,
                               std::string_view passphrase, const KdfSettings& settings) {
    // The salt goes into the record, because by_passphrase needs the same one to derive this key
    // again.
    std::array<std::uint8_t, kSaltSize> salt{};
    if (!random::fill(salt)) return Error::NoRandom;
    auto pkey = kdf::passphrase_key(passphrase, salt, settings);
    if (!pkey) return pkey.error();
    auto wrap = seal(*pkey, wrap_aad(vault_id), key.span());
    if (!wrap) return wrap.error();
    // vault_id is moved from here, after wrap_aad has read it.
    return VaultRecord::make(std::move(vault_id), settings, salt, std::move(*wrap));
}

// What open needs to recover the vault key. The envelope points into the caller's record, so this
// must not outlive it, and it is null for a refusal made before derivation: test key before
// following it.
struct Unwrapping {
    Result<Key> key;
    const Envelope* envelope;
    std::string aad;
};

Unwrapping by_passphrase(const VaultRecord& record, std::string_view passphrase) {
    auto salt = b64::decode(record.kdf.salt);
    // The costs come from the record, so they are checked before any derivation spends that memory
    // and time. This refusal also wins over a bad salt.
    if (!kdf::acceptable(record.kdf.settings())) return {Error::KdfRefused, nullptr, {}};
    // The fixed-size span below requires exactly kSaltSize bytes; another length would be
    // undefined behaviour.
    if (!salt || salt->size() != kSaltSize) return {Error::Unreadable, nullptr, {}};
    return {kdf::passphrase_key(passphrase, std::span<const std::uint8_t, kSaltSize>(*salt),
                                record.kdf.settings()),
            &record.wrap, wrap_aad(record.vault_id)};
}

Unwrapping by_recovery_key(const VaultRecord& record, std::string_view text) {
    if (!record.recovery) return {Error::NoRecoveryKey, nullptr, {}};
    auto bytes = b32::decode_grouped(text);
    if (!bytes) return {Error::NotRecoveryKey, nullptr, {}};
    return {kdf::recovery_key(bytes->span()), &*record.recovery, recovery_aad(record.vault_id)};
}

}  // namespace

// The leading word differs from the one in recovery_aad, so an envelope moved between the record's
// two slots does not open even under the same key.
std::string wrap_aad(std::string_view vault_id) { return aad({"wrap", vault_id}); }

std::string recovery_aad(std::string_view vault_id) { return aad({"recovery", vault_id}); }

// The revision is written in decimal, so an envelope sealed for revision 7 fails to open as
// revision 8.
std::string item_aad(std::string_view kind, std::string_view id, std::uint64_t rev) {
    return aad({kind, id, std::to_string(rev)});
}

Result<Envelope> seal(const Key& key, std::string_view aad,
                      std::span<const std::uint8_t> plaintext) {
    // Drawn anew for each call: repeating a nonce under one key breaks both the secrecy and the
    // authentication of GCM.
    std::array<std::uint8_t, kNonceSize> nonce{};
    if (!random::fill(nonce)) return Error::NoRandom;
    auto sealed = gcm::encrypt(key.span(), nonce, aad, plaintext);
    if (!sealed) return Error::NoRandom;
    return Envelope::make(nonce, *sealed);
}

Result<tavo::Bytes> open(const Key& key, std::string_view aad, const Envelope& envelope) {
    auto parts = envelope.parts();
    if (!parts) return parts.error();
    auto plain = gcm::decrypt(key.span(), parts->nonce, aad, parts->sealed);
    // A failed tag check cannot tell a wrong key from a different AAD or altered data, so they
    // share one error.
    if (!plain) return Error::WrongSecret;
    return std::move(*plain);
}

Result<Created> create_vault(std::string_view passphrase, bool with_recovery,
                             const KdfSettings& settings) {
    if (auto allowed = new_passphrase_allowed(passphrase, settings); !allowed) {
        return allowed.error();
    }
    // The key is random rather than derived from the passphrase, which is what lets
    // change_passphrase leave sealed items alone.
    VaultKey key;
    if (!random::fill(key.writable())) return Error::NoRandom;
    auto id = uuid();
    if (!id) return id.error();
    auto record = wrap_under(std::move(*id), key, passphrase, settings);
    if (!record) return record.error();
    // key and record are moved from here, so the recovery step works on the members of created. If
    // that step fails, the whole creation fails.
    Created created{std::move(*record), std::nullopt, std::move(key)};
    if (with_recovery) {
        auto text = attach_recovery(created.record, created.key);
        if (!text) return text.error();
        created.recovery_key = std::move(*text);
    }
    return created;
}

Result<VaultKey> unlock(const VaultRecord& record, const Secret& secret) {
    if (auto checked = record.check(); !checked) return checked.error();
    auto how = secret.kind() == Secret::Kind::Passphrase ? by_passphrase(record, secret.text())
                                                         : by_recovery_key(record, secret.text());
    if (!how.key) return how.key.error();
    auto plain = open(*how.key, how.aad, *how.envelope);
    if (!plain) return plain.error();
    // Stays Unreadable when the envelope opens but its content is not kKeySize bytes long.
    Result<VaultKey> out = Error::Unreadable;
    if (plain->size() == kKeySize) {
        out = VaultKey(std::span<const std::uint8_t, kKeySize>(plain->data(), kKeySize));
    }
    // Both outcomes pass through this wipe. A plain memset could be optimised away on memory about
    // to be freed.
    OPENSSL_cleanse(plain->data(), plain->size());
    return out;
}

// key must be the one unlock gave for this record; nothing here compares the two.
Result<VaultRecord> change_passphrase(const VaultRecord& record, const VaultKey& key,
                                      std::string_view new_passphrase,
                                      const KdfSettings& settings) {
    if (auto allowed = new_passphrase_allowed(new_passphrase, settings); !allowed) {
        return allowed.error();
    }
    auto changed = wrap_under(record.vault_id, key, new_passphrase, settings);
    if (!changed) return changed.error();
    // The old recovery envelope still opens, since its AAD depends on the vault id and that is
    // kept.
    changed->recovery = record.recovery;
    return changed;
}

Result<Rekeyed> new_recovery_key(const VaultRecord& record, const VaultKey& key) {
    VaultRecord copy = record;
    auto text = attach_recovery(copy, key);
    if (!text) return text.error();
    return Rekeyed{std::move(copy), std::move(*text)};
}

Result<SecretText> attach_recovery(VaultRecord& record, const VaultKey& key) {
    b32::RecoveryBytes bytes;
    if (!random::fill(bytes.writable())) return Error::NoRandom;
    auto rkey = kdf::recovery_key(bytes.span());
    auto envelope = seal(rkey, recovery_aad(record.vault_id), key.span());
    if (!envelope) return envelope.error();
    // Assigned after every step that can fail, so an error leaves the previous recovery envelope
    // in place.
    record.recovery = std::move(*envelope);
    return b32::encode_grouped(bytes.span());
}

Result<std::string> uuid() {
    std::array<std::uint8_t, 16> b{};
    if (!random::fill(b)) return Error::NoRandom;
    // Sets the version digit to 4 and keeps the low four bits: 0xAB becomes 0x4B.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    // Sets the top two bits to the variant 10, so 0xFF becomes 0xBF and the digit is 8, 9, a or b.
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10; 32 digits and 4 hyphens make the 36 reserved
        // characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[b[i] >> 4]);
        out.push_back(kHex[b[i] & 0x0F]);
    }
    return out;
}

}  // namespace tavo_vault
