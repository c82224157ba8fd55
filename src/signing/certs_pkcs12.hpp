// PKCS#12 files (RFC 7292) as the certificate store writes and reads them.
//
// Written layout, one key entry:
// - the key in a shrouded key bag: PBES2 (PBKDF2 with HMAC-SHA-256, 10000 iterations, a 32-byte
//   random salt, AES-256-CBC), with friendlyName (the alias) and localKeyId (the first 20 bytes of
//   the SHA-256 of the first certificate's DER);
// - the chain, first certificate first, in certificate bags inside encrypted content under the
//   same scheme (the first bag also carries the alias and localKeyId);
// - an HMAC-SHA-256 integrity MAC, 10000 iterations, key from the PKCS#12 key derivation with
//   SHA-256 and an 8-byte random salt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavo/result.hpp"

namespace tavoombra::signing::certs::pkcs12 {

using tavo::Bytes;

inline constexpr int kIterations = 10000;
inline constexpr int kPbeSaltBytes = 32;
inline constexpr int kMacSaltBytes = 8;
inline constexpr int kLocalKeyIdBytes = 20;
inline constexpr const char* kDefaultAlias = "Ombra";
// Files asking for more rounds of password hashing than this are refused before any is done.
inline constexpr std::int64_t kMaxIterations = 10'000'000;
inline constexpr const char* kTooCostly =
    "This file asks for more than 10,000,000 rounds of password hashing, so Ombra does not open "
    "it.";

// A PKCS#12 of the PKCS#8 key and the DER chain under the password. A key or certificate that
// does not load fails with "the key cannot be stored ({})" / "the certificate cannot be stored
// ({})"; a failure while encrypting with `encrypt_failure` ("...({})"), the reason in the braces.
tavo::Result<Bytes> build(const Bytes& key, const std::vector<Bytes>& chain,
                          const std::string& password, std::string_view encrypt_failure);

// What a file holds once opened: the first key (PKCS#8 DER) and, with a key, the chain with
// the key's own certificate first (empty when no certificate belongs to the key); without a
// key, every certificate.
struct Contents {
    std::optional<Bytes> key;
    std::vector<Bytes> chain;
};

enum class Fault {
    wrong_password,  // the MAC or a decryption failed for this password
    unreadable,      // not PKCS#12, truncated, or an algorithm that is not available
    too_costly,      // an iteration count above kMaxIterations
};

struct Refusal {
    Fault fault;
    std::string reason;  // OpenSSL's reason in words (kTooCostly for too_costly)
};

using Reading = std::variant<Contents, Refusal>;

// Opens the file with the password. Iteration counts are checked before each key derivation.
// Thread-safe.
Reading read(const Bytes& file, const std::string& password);

// Makes the algorithms of OpenSSL's legacy provider (RC2, RC4, DES, ...) available, next to the
// default ones, for old files. Idempotent; quietly does nothing when the provider is missing.
void load_legacy_provider();

}  // namespace tavoombra::signing::certs::pkcs12
