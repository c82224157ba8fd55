// Helpers shared by the certificate store's files: OpenSSL ownership, hashes, random bytes, UTC
// text, character counts and file writes (hex and system texts are the program-wide ones).
// Internal to the certificate store and its commands.
#pragma once

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavo/hex.hpp"
#include "tavo/os_error.hpp"
#include "tavo/result.hpp"

namespace tavoombra::signing::certs::detail {

using tavo::Bytes;

template <class T, void (*F)(T*)>
struct Freer {
    void operator()(T* p) const { F(p); }
};
template <class T, void (*F)(T*)>
using Owned = std::unique_ptr<T, Freer<T, F>>;

using PKey = Owned<EVP_PKEY, EVP_PKEY_free>;
using PKeyCtx = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtx = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using Cert = Owned<X509, X509_free>;
using P8 = Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using P12 = Owned<PKCS12, PKCS12_free>;
using Name = Owned<X509_NAME, X509_NAME_free>;

inline void free_bags(STACK_OF(PKCS12_SAFEBAG) * s) {
    sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free);
}
inline void free_safes(STACK_OF(PKCS7) * s) { sk_PKCS7_pop_free(s, PKCS7_free); }
using Bags = Owned<STACK_OF(PKCS12_SAFEBAG), free_bags>;
using Safes = Owned<STACK_OF(PKCS7), free_safes>;

using tavo::hex;

Bytes sha256(const std::uint8_t* data, std::size_t size);
inline Bytes sha256(const Bytes& b) { return sha256(b.data(), b.size()); }

// Bytes from the system random source; fails with "no random numbers".
tavo::Result<Bytes> random_bytes(std::size_t n);

// YYYY-MM-DDTHH:MM:SSZ, the year zero-padded to four digits.
std::string utc_text(std::int64_t unix_seconds);

// Unicode scalar values in valid UTF-8 text (continuation bytes are not counted).
std::size_t char_count(std::string_view utf8);

// The pattern with its "{}" replaced by `inner`.
std::string formatted(std::string_view pattern, std::string_view inner);

// The first queued OpenSSL reason in words (or "unknown error"); clears the queue.
std::string openssl_error();

// DER of an OpenSSL object through its i2d function; empty on failure.
template <class T, class I2d>
Bytes der_of(T* obj, I2d i2d) {
    unsigned char* out = nullptr;
    int n = i2d(obj, &out);
    if (n <= 0) return {};
    Bytes b(out, out + n);
    OPENSSL_free(out);
    return b;
}

Cert parse_cert(const Bytes& der);
Bytes cert_der(X509* cert);

// The file's bytes, at most `limit` of them; none on failure with errno in `error` (ENOENT for
// a missing file).
std::optional<Bytes> read_file(const std::filesystem::path& path, int& error,
                               std::size_t limit = SIZE_MAX);

// Writes the bytes to `temp` (created exclusively with `mode`), flushes it, gives it the
// permission bits of an existing `path` when `keep_mode`, renames it over `path` and flushes the
// folder. Answers 0, or the errno of the failed step after removing `temp`.
int replace_file(const std::filesystem::path& path, const std::filesystem::path& temp,
                 unsigned mode, bool keep_mode, const Bytes& bytes);

using tavo::system_text;

// Wipes a secret's bytes before it is released.
void wipe(std::string& secret);

}  // namespace tavoombra::signing::certs::detail
