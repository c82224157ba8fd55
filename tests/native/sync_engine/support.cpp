/*
 * Sets up both ends of a sync test: an in-memory account whose items are sealed with one fixed
 * key, and a device whose state and certificate store are given the same vault id. Seeding writes
 * straight into the account's map, so it adds nothing to the recorded requests and a later
 * comparison sees just what the pass sent. Each pass hands the device's styles to the engine and
 * takes the resulting ones back, so passes can be chained as on a real device.
 */
#include "support.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

namespace engine_test {

const tavo_vault::VaultKey& vault_key() {
    static const auto bytes = store_key();
    static const tavo_vault::VaultKey key{std::span<const std::uint8_t, 32>(bytes)};
    return key;
}

tavoombra::signing::certs::VaultKey store_key() {
    tavoombra::signing::certs::VaultKey k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(7 * i + 1);
    return k;
}

MemoryRemote account() {
    MemoryRemote r;
    r.vault = ListedVault{kVault, 1};
    return r;
}

std::string item_id(char digit) {
    std::string id(36, digit);
    // The hyphens overwrite digits at 8, 13, 18 and 23, which leaves groups of 8, 4, 4, 4 and 12.
    for (std::size_t i : {8, 13, 18, 23}) id[i] = '-';
    return id;
}

Json style(const std::string& id, const std::string& name, const std::string& ink) {
    return Json{{"id", id}, {"name", name}, {"kind", "typed"}, {"ink", ink}};
}

void seed(MemoryRemote& remote, const std::string& item, const std::string& kind, std::uint64_t rev,
          const Sorted& plain) {
    auto envelope = seal_json(vault_key(), kind, item, rev, plain);
    if (!envelope) throw std::runtime_error(envelope.fail().words());
    remote.items[item] = StoredItem{kind, envelope.value(), rev};
}

void seed_style(MemoryRemote& remote, const std::string& item, std::uint64_t rev,
                const Json& style) {
    seed(remote, item, "appearance", rev, appearance_plain(style));
}

Json synced(const Json& style, const std::string& item, std::uint64_t rev) {
    return with_sync(style, AppearanceSync{false, item, rev, kVault, hash_of(style)});
}

void expect_requests(const MemoryRemote& remote, const std::vector<std::string>& expected) {
    ASSERT_EQ(remote.requests.size(), expected.size()) << ::testing::PrintToString(remote.requests);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Only "?" is replaced, but the rest of the text is also read as a regular expression and
        // must match the whole request.
        std::string pattern = std::regex_replace(expected[i], std::regex(R"(\?)"), "[0-9a-f-]{36}");
        EXPECT_TRUE(std::regex_match(remote.requests[i], std::regex(pattern)))
            << expected[i] << " / " << remote.requests[i];
    }
}

Device::Device(std::string device_name) : name(std::move(device_name)) {
    state.vault_id = kVault;
    certs.store->set_vault(kVault, store_key());
}

Outcome Device::pass(MemoryRemote& remote) {
    // The styles are moved into the run, so the next line has to refill them before another pass.
    Outcome out = run(remote, vault_key(), state, *certs.store, std::move(styles), name);
    styles = out.appearances;
    return out;
}

}  // namespace engine_test
