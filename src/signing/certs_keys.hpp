// The private keys the program signs with and an opened identity ready to sign.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "tavo/result.hpp"

namespace tavoombra::signing::certs {

using tavo::Bytes;

// A private key the program signs with, fixed when it is loaded.
class Key {
public:
    enum class Kind { p256, p384, rsa };

    Key(Kind kind, std::shared_ptr<EVP_PKEY> pkey) : kind_(kind), pkey_(std::move(pkey)) {}
    Kind kind() const { return kind_; }
    EVP_PKEY* pkey() const { return pkey_.get(); }

    // The raw signature of the whole message: ECDSA with SHA-256 (P-256) or SHA-384 (P-384),
    // DER-encoded; RSASSA-PKCS1-v1_5 with SHA-256 (RSA), modulus-length bytes.
    // Fails with "the key could not sign".
    tavo::Result<Bytes> sign(const Bytes& message) const;

private:
    Kind kind_;
    std::shared_ptr<EVP_PKEY> pkey_;
};

// An opened identity ready to sign: its key and chain (DER, the identity's own first).
struct Signer {
    Key key;
    std::vector<Bytes> chain;
};

inline constexpr const char* kKeyRefused =
    "Ombra can sign with ECDSA P-256 and P-384 and RSA keys of 2048 bits or more; this key is "
    "none of those.";

// A PKCS#8 key the program can sign with: ECDSA P-256 or P-384 (a consistent key pair), or RSA
// of 2048 to 4096 bits made of two primes of a multiple of 512 bits each and a public exponent
// of at least 65537. Anything else is refused with kKeyRefused.
tavo::Result<Key> key_from_pkcs8(const Bytes& pkcs8);

}  // namespace tavoombra::signing::certs
