/*
 * Converts a signing identity to and from the JSON plaintext that is synced, and blanks the key
 * text in such a plaintext. Writing splits the certificate chain into the own certificate and the
 * others; reading joins them again in the same order. The key sits in the JSON as ordinary text,
 * so whoever holds a plaintext calls wipe_key after the last use of it.
 */
#include "sync/identity.hpp"

#include <openssl/crypto.h>

#include "tavo-vault/b64.hpp"

namespace tavoombra::sync {
namespace {

// Absent, not a string and not decodable all give none, so the caller has one message for each
// member. The text is read by reference, which avoids another copy of the key.
std::optional<tavo::Bytes> decoded(const Json& plain, const char* name) {
    if (!plain.is_object()) return std::nullopt;
    auto it = plain.find(name);
    if (it == plain.end() || !it->is_string()) return std::nullopt;
    return tavo_vault::b64::decode(it->get_ref<const std::string&>());
}

// A template because Json and Sorted are different types that need the same treatment.
template <class J>
void wipe_member(J& plain) {
    if (!plain.is_object()) return;
    auto it = plain.find("pkcs8");
    if (it == plain.end() || !it->is_string()) return;
    auto& text = it->template get_ref<std::string&>();
    // The reference reaches the string inside the JSON; a copy would leave the original readable.
    // The length stays and the bytes become zero.
    OPENSSL_cleanse(text.data(), text.size());
}

}  // namespace

void wipe_key(Json& plain) { wipe_member(plain); }
void wipe_key(Sorted& plain) { wipe_member(plain); }

Sorted identity_plain(const signing::certs::Identity& identity, const tavo::Bytes& pkcs8,
                      const std::vector<tavo::Bytes>& chain) {
    Sorted others = Sorted::array();
    // Starts at 1 because the first certificate goes under "cert": of three, the second and third
    // land in "chain". An empty chain gives an empty "cert" and an empty array.
    for (std::size_t i = 1; i < chain.size(); ++i)
        others.push_back(tavo_vault::b64::encode(chain[i]));
    return Sorted{{"name", identity.name},
                  {"created", identity.valid_from},
                  {"expires", identity.valid_until},
                  {"pkcs8", tavo_vault::b64::encode(pkcs8)},
                  {"cert", chain.empty() ? std::string() : tavo_vault::b64::encode(chain.front())},
                  {"chain", std::move(others)}};
}

tavo::Result<IdentityParts> identity_from(const Json& plain) {
    auto key = decoded(plain, "pkcs8");
    if (!key) return tavo::fail("A certificate in your account has no key.");
    auto cert = decoded(plain, "cert");
    if (!cert) return tavo::fail("A certificate in your account is missing its certificate.");
    // The own certificate goes in before the others are read, which is what keeps the chain from
    // ever being empty.
    IdentityParts parts{std::move(*key), {std::move(*cert)}};
    auto chain = plain.find("chain");
    // Key and certificate are enough, so a missing "chain" is no failure.
    if (chain == plain.end() || !chain->is_array()) return parts;
    for (const Json& c : *chain) {
        if (!c.is_string()) continue;
        if (auto der = tavo_vault::b64::decode(c.get_ref<const std::string&>()))
            parts.chain.push_back(std::move(*der));
    }
    return parts;
}

}  // namespace tavoombra::sync
