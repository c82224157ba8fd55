// The plaintext of an identity item: a signing identity's key and certificates as they travel
// through the account.
#pragma once

#include <vector>

#include "signing/certs.hpp"
#include "sync/appearance.hpp"
#include "tavo/result.hpp"

namespace tavoombra::sync {

// {"cert", "chain", "created", "expires", "name", "pkcs8"}: DER and PKCS#8 in unpadded URL-safe
// base64; the chain's first certificate is "cert", the others "chain".
Sorted identity_plain(const signing::certs::Identity& identity, const tavo::Bytes& pkcs8,
                      const std::vector<tavo::Bytes>& chain);

struct IdentityParts {
    tavo::Bytes key;                 // PKCS#8
    std::vector<tavo::Bytes> chain;  // DER, the own certificate first; never empty
};

// The key and certificates of an identity plaintext: "A certificate in your account has no
// key." without a readable "pkcs8", "A certificate in your account is missing its
// certificate." without a readable "cert"; unreadable "chain" elements are dropped.
tavo::Result<IdentityParts> identity_from(const Json& plain);

// Overwrites the key text of an identity plaintext once it is no longer needed.
void wipe_key(Json& plain);
void wipe_key(Sorted& plain);

}  // namespace tavoombra::sync
