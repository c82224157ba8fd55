// libFuzzer target over a sync pass with what an account's item store may hold: up to three items
// whose plaintexts are the input's (sealed under the vault key, so that the pass opens them and
// reads them as signature styles or signing identities), beside the page's styles, also the
// input's. A pass never fails as a whole: it ends in an outcome of its words, which the page can
// be sent, and a second pass on what the first left runs as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "memory_remote.hpp"
#include "scratch.hpp"
#include "signing/certs.hpp"
#include "signing/keychain.hpp"
#include "sync/engine.hpp"
#include "sync/state.hpp"
#include "tavo-vault/vault.hpp"

namespace {

namespace fs = std::filesystem;
namespace sync = tavoombra::sync;
using sync::Json;

const std::string kVault = "0f0e0d0c-0b0a-4908-8706-050403020100";
// The outcome's states: the pass's own and the machine words of what stops it.
const std::set<std::string> kStates = {"ok", "off", "vault-changed", "error", "missing", "offline", "quota",
                                       "rate", "rev", "signed-out", "vault-gone", "too-large"};

const tavo_vault::VaultKey& key() {
    static const tavo_vault::VaultKey k = [] {
        std::array<std::uint8_t, tavo_vault::kKeySize> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(7 * i + 1);
        return tavo_vault::VaultKey(std::span<const std::uint8_t, tavo_vault::kKeySize>(bytes));
    }();
    return k;
}

std::string item_id(char digit) {
    std::string id(36, digit);
    for (std::size_t i : {8, 13, 18, 23}) id[i] = '-';
    return id;
}

std::vector<std::string_view> pieces(std::string_view text) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto cut = text.find('\x1e');
        out.push_back(text.substr(0, cut));
        if (cut == std::string_view::npos || out.size() == 4) return out;
        text.remove_prefix(cut + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = pieces(std::string_view(reinterpret_cast<const char*>(data), size));
    engine_test::MemoryRemote remote;
    remote.vault = sync::ListedVault{kVault, 1};
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].empty()) continue;
        const std::string_view kind = parts[i][0] % 2 ? tavo_vault::kKindIdentity : tavo_vault::kKindAppearance;
        const std::string_view plain = parts[i].substr(1);
        const std::string id = item_id("abc"[i - 1]);
        auto sealed = tavo_vault::seal_item(key(), kind, id, i,
                                            std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
        if (!sealed) std::abort();
        remote.items[id] = {std::string(kind), *sealed, i};
    }
    const Json styles = Json::parse(parts[0].begin(), parts[0].end(), nullptr, false);

    const fs::path folder = fuzz::scratch("sync-items-fuzz") / "certificates";
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    tavoombra::signing::certs::Store store(folder, {std::make_shared<tavoombra::signing::keychain::MemoryKeychain>(), [] { return 0; }});
    sync::State state;
    state.vault_id = kVault;
    for (int pass = 0; pass < 2; ++pass) {
        sync::Outcome out = sync::run(remote, key(), state, store, styles.is_discarded() ? Json::array() : styles, "fuzz");
        if (!kStates.count(out.state)) std::abort();
        if (!out.appearances.is_array() || out.received > remote.items.size() + 3) std::abort();
        (void)out.to_json().dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return 0;
}
