// Synced items: sealing bound to kind, id and revision, and the id form they share with vaults.
#include "tavo-vault/vault.hpp"

namespace tavo_vault {
namespace {

constexpr std::size_t kIdLength = 36;

bool is_dash_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

bool known_kind(std::string_view kind) { return kind == kKindIdentity || kind == kKindAppearance; }

// The common gate of seal_item and open_item. The kind is tested first, so a call with both
// arguments wrong answers UnknownKind.
Checked item_allowed(std::string_view kind, std::string_view id) {
    if (!known_kind(kind)) return Error::UnknownKind;
    if (!is_item_id(id)) return Error::BadItemId;
    return {};
}

}  // namespace

// Accepts 01234567-89ab-cdef-0123-456789abcdef, but not the same text in upper case. The version
// and variant digits of a UUID are not looked at.
bool is_item_id(std::string_view text) {
    if (text.size() != kIdLength) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok =
            is_dash_position(i) ? c == '-' : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!ok) return false;
    }
    return true;
}

Result<std::string> new_item_id() { return uuid(); }

// The returned JSON carries no kind, id or rev, as they go only into the associated data. The
// caller must keep them to open the item again.
Result<std::string> seal_item(const VaultKey& key, std::string_view kind, std::string_view id,
                              std::uint64_t rev, std::span<const std::uint8_t> plaintext) {
    if (auto allowed = item_allowed(kind, id); !allowed) return allowed.error();
    if (plaintext.size() > kMaxItemPlaintext) return Error::TooLarge;
    auto envelope = seal(key, item_aad(kind, id, rev), plaintext);
    if (!envelope) return envelope.error();
    return record::envelope_json(*envelope);
}

Result<tavo::Bytes> open_item(const VaultKey& key, std::string_view kind, std::string_view id,
                              std::uint64_t rev, std::string_view envelope) {
    if (auto allowed = item_allowed(kind, id); !allowed) return allowed.error();
    // Comes before parsing because parse_envelope sets no limit itself. The largest item fits:
    // 524288 bytes and a 16-byte tag make 699072 base64 characters.
    if (envelope.size() > kMaxEnvelopeText) return Error::TooLarge;
    auto parsed = record::parse_envelope(envelope);
    if (!parsed) return parsed.error();
    return open(key, item_aad(kind, id, rev), *parsed);
}

}  // namespace tavo_vault
