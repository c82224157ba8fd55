/*
 * Decides which private keys the program accepts and signs with them. key_from_pkcs8 parses the
 * key, checks its kind and its shape or consistency, and only then hands out a Key. An RSA key is
 * also wrapped in a Key early, so that the ordinary sign can be tried on it. Signing and checking
 * both take their hash from digest_of, so the two cannot drift apart.
 */
#include "signing/certs_keys.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>

#include <cstring>

#include "signing/certs_detail.hpp"

namespace tavoombra::signing::certs {

using namespace detail;

namespace {

constexpr int kMinRsaBits = 2048;
constexpr int kMaxRsaBits = 4096;
constexpr int kRsaPrimeStep = 512;
constexpr unsigned long kMinRsaExponent = 65537;

using Bn = Owned<BIGNUM, BN_free>;

Bn bn_param(EVP_PKEY* pkey, const char* name) {
    BIGNUM* bn = nullptr;
    if (!EVP_PKEY_get_bn_param(pkey, name, &bn)) return Bn();
    return Bn(bn);
}

std::string group_name(EVP_PKEY* pkey) {
    char name[64] = {};
    size_t len = 0;
    if (!EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &len))
        return {};
    return std::string(name, len);
}

const EVP_MD* digest_of(Key::Kind kind) {
    return kind == Key::Kind::p384 ? EVP_sha384() : EVP_sha256();
}

bool consistent_ec(EVP_PKEY* pkey) {
    // Private scalar in range, public point on the curve and belonging to the scalar.
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
    // The check can also return a negative value on error, so only exactly 1 counts as passed.
    return ctx && EVP_PKEY_check(ctx.get()) == 1;
}

bool rsa_shape(EVP_PKEY* pkey) {
    int bits = EVP_PKEY_get_bits(pkey);
    if (bits < kMinRsaBits || bits > kMaxRsaBits) return false;
    Bn p = bn_param(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1);
    Bn q = bn_param(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2);
    Bn third = bn_param(pkey, OSSL_PKEY_PARAM_RSA_FACTOR3);
    Bn e = bn_param(pkey, OSSL_PKEY_PARAM_RSA_E);
    // A third factor means a key of more than two primes. A missing p, q or e leaves nothing to
    // judge the key by, so it is refused too.
    if (!p || !q || third || !e) return false;
    // A remainder refuses the key: primes of 1024 or 1536 bits pass, while one of 1000 bits leaves
    // 488 and does not.
    if (BN_num_bits(p.get()) % kRsaPrimeStep || BN_num_bits(q.get()) % kRsaPrimeStep) return false;
    Bn min_e(BN_new());
    return min_e && BN_set_word(min_e.get(), kMinRsaExponent) && BN_cmp(e.get(), min_e.get()) >= 0;
}

bool verifies(const Key& key, const Bytes& message, const Bytes& signature) {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, digest_of(key.kind()), nullptr, key.pkey()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

// An RSA key whose private and public halves do not belong together signs garbage; one
// round trip finds that before the key is kept.
bool consistent_rsa(const Key& key) {
    static const Bytes kProbe = {'o', 'm', 'b', 'r', 'a'};
    auto sig = key.sign(kProbe);
    return sig.ok() && verifies(key, kProbe, *sig);
}

}  // namespace

tavo::Result<Bytes> Key::sign(const Bytes& message) const {
    MdCtx ctx(EVP_MD_CTX_new());
    size_t len = 0;
    if (!ctx ||
        EVP_DigestSignInit(ctx.get(), nullptr, digest_of(kind_), nullptr, pkey_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, message.data(), message.size()) != 1) {
        ERR_clear_error();
        return tavo::fail("the key could not sign");
    }
    Bytes out(len);
    if (EVP_DigestSign(ctx.get(), out.data(), &len, message.data(), message.size()) != 1) {
        ERR_clear_error();
        return tavo::fail("the key could not sign");
    }
    // An ECDSA signature in DER varies in length and is often shorter than the size reported
    // first, so the unused tail is cut off.
    out.resize(len);
    return out;
}

tavo::Result<Key> key_from_pkcs8(const Bytes& pkcs8) {
    const unsigned char* p = pkcs8.data();
    P8 p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8.size())));
    // A failed parse leaves a null pointer here, which EVP_PKEY_free accepts, so one check below
    // covers both steps.
    std::shared_ptr<EVP_PKEY> pkey(p8 ? EVP_PKCS82PKEY(p8.get()) : nullptr, EVP_PKEY_free);
    ERR_clear_error();
    if (!pkey) return tavo::fail(kKeyRefused);
    int id = EVP_PKEY_get_base_id(pkey.get());
    if (id == EVP_PKEY_EC) {
        std::string group = group_name(pkey.get());
        // The whole pair is checked before the curve is looked at, so a key on a supported curve
        // is still refused when its halves do not match.
        bool ok = consistent_ec(pkey.get());
        ERR_clear_error();
        if (ok && group == "prime256v1") return Key(Key::Kind::p256, pkey);
        if (ok && group == "secp384r1") return Key(Key::Kind::p384, pkey);
        return tavo::fail(kKeyRefused);
    }
    // The cheap shape test comes first, so the trial signature is made only with a key of
    // acceptable size.
    if (id == EVP_PKEY_RSA && rsa_shape(pkey.get())) {
        Key key(Key::Kind::rsa, pkey);
        bool ok = consistent_rsa(key);
        ERR_clear_error();
        if (ok) return key;
    }
    ERR_clear_error();
    return tavo::fail(kKeyRefused);
}

}  // namespace tavoombra::signing::certs
