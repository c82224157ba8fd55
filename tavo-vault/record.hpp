// The vault's three records and their JSON form. Written compact with the keys in a fixed
// order; byte strings are strict URL-safe base64 without padding; on reading, unknown keys
// are ignored, every key is required except "recovery" (missing or null: none), and numbers
// are unsigned 32-bit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavo-vault/error.hpp"
#include "tavo-vault/format.hpp"
#include "tavo-vault/kdf.hpp"
#include "tavo/result.hpp"

namespace tavo_vault::record {

// One AES-256-GCM sealing: the wrap and recovery envelopes and the body of every synced item.
struct Envelope {
    std::uint32_t v = kFormatVersion;
    std::string alg;
    std::string nonce;  // base64
    std::string ct;     // base64 of the ciphertext followed by the tag

    // Version 1, "A256GCM".
    static Envelope make(std::span<const std::uint8_t, kNonceSize> nonce,
                         std::span<const std::uint8_t> ciphertext_with_tag);

    struct Parts {
        std::array<std::uint8_t, kNonceSize> nonce;
        tavo::Bytes sealed;  // ciphertext followed by the tag
    };

    // Unreadable unless "v" is 1 and "alg" is "A256GCM".
    Checked check() const;
    // The decoded nonce (exactly 12 bytes) and ciphertext (at least the tag); else Unreadable.
    Result<Parts> parts() const;
};

struct KdfRecord {
    std::string alg;
    std::uint32_t m = 0;
    std::uint32_t t = 0;
    std::uint32_t p = 0;
    std::string salt;  // base64 of 16 bytes

    KdfSettings settings() const { return {m, t, p}; }
};

struct VaultRecord {
    std::uint32_t v = kFormatVersion;
    std::string vault_id;
    KdfRecord kdf;
    Envelope wrap;
    std::optional<Envelope> recovery;

    // Version 1, "argon2id", the salt in base64, no recovery envelope.
    static VaultRecord make(std::string vault_id, const KdfSettings& settings,
                            std::span<const std::uint8_t, kSaltSize> salt, Envelope wrap);

    // Version, algorithms, id form, salt size and both envelopes, in that order; Unreadable
    // at the first that fails. The cost settings are left to unlock.
    Checked check() const;
};

// An envelope text (an item body); Unreadable when it is not one or fails Envelope::check.
// The caller applies the size limit first.
Result<Envelope> parse_envelope(std::string_view text);
std::string envelope_json(const Envelope& e);

}  // namespace tavo_vault::record

namespace tavo_vault {

using record::Envelope;
using record::VaultRecord;

// TooLarge over 4096 bytes (before any parsing), Unreadable for a text that is not a record
// or fails VaultRecord::check.
Result<VaultRecord> parse_record(std::string_view text);

// Compact JSON in the fixed key order; "recovery" is left out when there is none.
std::string record_json(const VaultRecord& r);

}  // namespace tavo_vault
