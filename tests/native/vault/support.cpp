/*
 * Turns hex text into bytes and back, views text as bytes, and builds the one vault that the tests
 * share.
 */
#include "support.hpp"

#include <cstdio>
#include <cstdlib>

namespace vault_test {

tavo::Bytes from_hex(std::string_view hex) {
    tavo::Bytes out;
    // Takes two digits at a time; a single digit left at the end is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    char two[3];
    for (auto b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

const tavo_vault::Created& vault_with_recovery() {
    // Initialised on the first call only, so later callers pay for no key derivation.
    static const tavo_vault::Created created = [] {
        auto c = tavo_vault::create_vault("first passphrase", true, kCheap);
        // Without the fixture no test result would mean anything.
        if (!c) std::abort();
        return std::move(*c);
    }();
    return created;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace vault_test
