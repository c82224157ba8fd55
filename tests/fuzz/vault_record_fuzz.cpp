// libFuzzer target over the vault's texts as the account store hands them back: the vault record
// and an item's envelope read as a value or a refusal, and what reads is written and read back
// unchanged; an envelope under another key never opens; the bytes sealed as an item's plaintext
// open again as the JSON they are, or as the one sentence for a plaintext that is not JSON.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "sync/items.hpp"
#include "tavo-vault/record.hpp"
#include "tavo-vault/vault.hpp"

namespace {

using tavoombra::sync::Json;

const tavo_vault::VaultKey& key() {
    static const tavo_vault::VaultKey k = [] {
        std::array<std::uint8_t, tavo_vault::kKeySize> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
        return tavo_vault::VaultKey(std::span<const std::uint8_t, tavo_vault::kKeySize>(bytes));
    }();
    return k;
}

constexpr const char* kItem = "0f8fad5b-d9cb-469f-a165-70867728950e";

void records(std::string_view text) {
    if (auto r = tavo_vault::parse_record(text)) {
        if (!r->check()) std::abort();
        const std::string written = tavo_vault::record_json(*r);
        auto again = tavo_vault::parse_record(written);
        if (!again || tavo_vault::record_json(*again) != written) std::abort();
    }
    if (auto e = tavo_vault::record::parse_envelope(text)) {
        if (!e->check()) std::abort();
        const std::string written = tavo_vault::record::envelope_json(*e);
        auto again = tavo_vault::record::parse_envelope(written);
        if (!again || tavo_vault::record::envelope_json(*again) != written) std::abort();
        if (auto parts = e->parts(); parts && parts->sealed.size() < tavo_vault::kTagSize) std::abort();
    }
    // Bytes from outside never open under this key: GCM's tag stands between.
    if (tavoombra::sync::open_json(key(), tavo_vault::kKindAppearance, kItem, 1, std::string(text)))
        std::abort();
}

void plaintexts(std::string_view text) {
    if (text.size() > tavo_vault::kMaxItemPlaintext) return;
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    auto sealed = tavo_vault::seal_item(key(), tavo_vault::kKindIdentity, kItem, 3, bytes);
    if (!sealed) std::abort();
    auto opened = tavoombra::sync::open_json(key(), tavo_vault::kKindIdentity, kItem, 3, *sealed);
    const Json expected = Json::parse(text.begin(), text.end(), nullptr, false);
    if (expected.is_discarded() != !opened) std::abort();
    if (opened && *opened != expected) std::abort();
    if (!opened && opened.error() != "An item in your account is not one Ombra can read.") std::abort();
    // Another revision, kind or item is another sealing.
    if (tavoombra::sync::open_json(key(), tavo_vault::kKindIdentity, kItem, 4, *sealed)) std::abort();
    if (tavoombra::sync::open_json(key(), tavo_vault::kKindAppearance, kItem, 3, *sealed)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    records(text);
    plaintexts(text);
    return 0;
}
