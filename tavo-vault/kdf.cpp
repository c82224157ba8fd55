/*
 * Derives 32-byte keys from a passphrase or from recovery bytes. passphrase_key and recovery_key
 * write straight into a Key, which wipes itself, by way of the raw primitives argon2id and
 * hkdf_sha256 over libargon2 and OpenSSL. The vault's cost ranges are enforced in passphrase_key
 * alone; a direct call of argon2id meets only the library's own limits.
 */
#include "tavo-vault/kdf.hpp"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace tavo_vault::kdf {
namespace {

constexpr std::size_t kMaxArgonInput = std::numeric_limits<std::uint32_t>::max();

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An empty input becomes null with length 0, which libargon2 accepts as absent.
std::uint8_t* mutable_ptr(std::span<const std::uint8_t> s) {
    // libargon2 takes non-const pointers but only writes them with the CLEAR flags, never set here.
    return s.empty() ? nullptr : const_cast<std::uint8_t*>(s.data());
}

// The parameter points at the bytes without copying them, so they must outlive the derive call.
OSSL_PARAM octets(const char* name, std::span<const std::uint8_t> s) {
    return OSSL_PARAM_construct_octet_string(name, const_cast<std::uint8_t*>(s.data()), s.size());
}

}  // namespace

// Both ends of each range are included: kAppSettings (65536, 3, 1) passes, t = 1 or p = 5 does
// not.
bool acceptable(const KdfSettings& s) {
    return s.m >= kMinMemoryKiB && s.m <= kMaxMemoryKiB && s.t >= kMinPasses && s.t <= kMaxPasses &&
           s.p >= kMinLanes && s.p <= kMaxLanes;
}

bool argon2id(const Argon2idInput& in, std::span<std::uint8_t> out) {
    // The context holds 32-bit lengths, so a larger size would be silently cut by the casts below
    // and hash only part of the input.
    for (auto part : {in.password, in.salt, in.secret, in.associated}) {
        if (part.size() > kMaxArgonInput) return false;
    }
    if (out.size() > kMaxArgonInput) return false;
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<std::uint32_t>(out.size());
    ctx.pwd = mutable_ptr(in.password);
    ctx.pwdlen = static_cast<std::uint32_t>(in.password.size());
    ctx.salt = mutable_ptr(in.salt);
    ctx.saltlen = static_cast<std::uint32_t>(in.salt.size());
    ctx.secret = mutable_ptr(in.secret);
    ctx.secretlen = static_cast<std::uint32_t>(in.secret.size());
    ctx.ad = mutable_ptr(in.associated);
    ctx.adlen = static_cast<std::uint32_t>(in.associated.size());
    ctx.t_cost = in.cost.t;
    ctx.m_cost = in.cost.m;
    ctx.lanes = in.cost.p;
    // One thread for each lane. The lane count changes the hash; the thread count only changes how
    // fast it is computed.
    ctx.threads = in.cost.p;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    return argon2_ctx(&ctx, Argon2_id) == ARGON2_OK;
}

Result<Key> passphrase_key(std::string_view passphrase,
                           std::span<const std::uint8_t, kSaltSize> salt,
                           const KdfSettings& settings) {
    // Must come before hashing: settings may stem from a stored record, whose check() leaves the
    // costs untested, and m decides how much memory is claimed. The upper limit of 262144 KiB is
    // 256 MiB.
    if (!acceptable(settings)) return Error::KdfRefused;
    Key key;
    Argon2idInput in{bytes_of(passphrase), salt, {}, {}, settings};
    if (!argon2id(in, key.writable())) return Error::KdfRefused;
    return key;
}

bool hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                          EVP_KDF_free);
    if (!kdf) return false;
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()),
                                                                  EVP_KDF_CTX_free);
    if (!ctx) return false;
    // Room for digest, key, salt, info and the end marker, the most that can be filled in.
    OSSL_PARAM params[5];
    std::size_t n = 0;
    params[n++] =
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
    params[n++] = octets(OSSL_KDF_PARAM_KEY, ikm);
    // An absent salt or info is the empty one (RFC 5869: a salt of HashLen zeros is the same key).
    if (!salt.empty()) params[n++] = octets(OSSL_KDF_PARAM_SALT, salt);
    if (!info.empty()) params[n++] = octets(OSSL_KDF_PARAM_INFO, info);
    params[n] = OSSL_PARAM_construct_end();
    // No mode is set, so OpenSSL runs both HKDF steps, extract and expand.
    return EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
}

Key recovery_key(std::span<const std::uint8_t, kRecoveryBytes> bytes) {
    Key key;
    if (!hkdf_sha256(bytes, bytes_of(kRecoverySalt), bytes_of(kRecoveryInfo), key.writable())) {
        std::abort();
    }
    return key;
}

}  // namespace tavo_vault::kdf
