/*
 * Seals JSON values into envelopes, opens them again and turns failures into words for the page.
 * Both directions pass the kind, id and revision to the vault along with the key, and both wipe
 * the plaintext buffer they handled before they look at the result. The wording functions rely on
 * the "kind:sentence" form of Fail::words() and split it at the first colon.
 */
#include "sync/items.hpp"

#include <openssl/crypto.h>

#include "tavo-vault/vault.hpp"

namespace tavoombra::sync {
namespace {

// Clearing alone would only reset the length and leave the bytes in memory; OPENSSL_cleanse is a
// write the compiler does not drop. It has to come first, while size() still covers the text.
void wipe(std::string& s) {
    OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

void wipe(tavo::Bytes& b) {
    OPENSSL_cleanse(b.data(), b.size());
    b.clear();
}

}  // namespace

Answer<std::string> seal_json(const tavo_vault::VaultKey& key, std::string_view kind,
                              const std::string& id, std::uint64_t rev, const Sorted& value) {
    std::string text = value.dump(-1, ' ', false, Sorted::error_handler_t::replace);
    auto sealed = tavo_vault::seal_item(
        key, kind, id, rev,
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // Wiped before the result is examined, so the success and both failure paths are covered.
    wipe(text);
    if (sealed) return std::move(*sealed);
    if (sealed.error() == tavo_vault::Error::TooLarge) return Fail(Other{kTooLarge});
    return Fail(Other{"It could not be encrypted (" +
                      std::string(tavo_vault::text(sealed.error())) + ")."});
}

tavo::Result<Json> open_json(const tavo_vault::VaultKey& key, std::string_view kind,
                             const std::string& id, std::uint64_t rev,
                             const std::string& envelope) {
    auto opened = tavo_vault::open_item(key, kind, id, rev, envelope);
    if (!opened)
        return tavo::fail("An item in your account could not be opened (" +
                          std::string(tavo_vault::text(opened.error())) + ").");
    Json plain = Json::parse(opened->begin(), opened->end(), nullptr, false);
    // The parsed JSON holds its own copies, so the bytes can go now, also when parsing failed. The
    // copy in the returned JSON is left to the caller.
    wipe(*opened);
    if (plain.is_discarded())
        return tavo::fail("An item in your account is not one Ombra can read.");
    return plain;
}

tavo_vault::Result<std::string> item_id_for(const std::optional<std::string>& uuid) {
    if (uuid && tavo_vault::is_item_id(*uuid)) return *uuid;
    return tavo_vault::new_item_id();
}

// The waiting and no-room cases get short words of their own; any other failure shows its sentence
// without the kind, so Missing reads "That is no longer in your account."
std::string item_words(const Fail& fail) {
    if (fail.is<Rate>()) return "Waiting to send";
    if (fail.is<Quota>()) return "No room in your account";
    if (fail.is<Offline>()) return "Waiting for connection";
    std::string words = fail.words();
    auto colon = words.find(':');
    return colon == std::string::npos ? words : words.substr(colon + 1);
}

// SignedOut gives the state "signed-out" and its sentence as the message. Words without a colon,
// which Other may carry, become the message whole under the state "error".
void stopped(Outcome& out, const Fail& fail) {
    std::string words = fail.words();
    auto colon = words.find(':');
    if (colon == std::string::npos) {
        out.state = "error";
        out.message = words;
    } else {
        out.state = words.substr(0, colon);
        out.message = words.substr(colon + 1);
    }
}

}  // namespace tavoombra::sync
