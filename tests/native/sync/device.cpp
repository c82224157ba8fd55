/*
 * Builds a throwaway device for a test and drives its commands. The certificate store, the vault
 * and the account token share one in-memory keyring, and sign_in writes the same site address to
 * the settings file and to the token's record. A command runs through call, and value and error
 * wrap it, so that a failure throws in the one and comes back as text in the other.
 */
#include "device.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "signing/cmds.hpp"
#include "signin_cmds.hpp"
#include "tavo-signin/settings.hpp"

namespace sync_test {

// The process id separates test processes running side by side and the atomic counter separates
// calls within one: process 41 hands out token-41-0, then token-41-1.
std::string fresh_token() {
    static std::atomic<int> n{0};
    return "token-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
}

void keep_token(keychain::MemoryKeychain& keyring, const std::string& site,
                const std::string& token) {
    nlohmann::json held{{"site", site}, {"token", token}};
    ASSERT_FALSE(keyring.put(tavo_signin::account::kEntry, held.dump()));
}

Device::Device() {
    app.manage("certs", std::make_shared<tavoombra::sign_cmds::Certs>(
                            tavoombra::signing::certs::StoreOptions{keyring, nullptr}));
    app.manage("vault", std::make_shared<sync_cmds::Vault>(keyring));
    // The account client keeps a token it could not put in a keyring in one process-wide slot.
    fs::create_directories(dir / "config");
    (void)tavo_signin::account::forget(settings(), reach());
}

// The address goes to both places because an account whose setting and token name different sites
// counts as not signed in.
void Device::sign_in(FakeSite& site, const std::string& token) {
    site.accept_token(token);
    ASSERT_TRUE(tavo_signin::settings::set_at(settings(), "accountSite", site.url()));
    keep_token(*keyring, site.url(), token);
}

tavo_signin::account::Reach Device::reach() const {
    return tavoombra::signin_cmds::account_reach(*keyring);
}

sync_cmds::Vault& Device::vault() { return *app.state<sync_cmds::Vault>("vault"); }

tavo::Result<Json> Device::call(std::string_view name, Json args) {
    return suite_test::call(sync_cmds::commands(), name, app, std::move(args));
}

Json Device::value(std::string_view name, Json args) {
    auto got = call(name, std::move(args));
    if (!got) throw std::runtime_error(std::string(name) + ": " + got.error());
    return *got;
}

// An unexpected success returns its answer in brackets, so a comparison with the expected error
// fails and shows what came back.
std::string Device::error(std::string_view name, Json args) {
    auto got = call(name, std::move(args));
    return got ? "(no error: " + got->dump() + ")" : got.error();
}

std::string described(const tavoombra::sync::Fail& fail) {
    using namespace tavoombra::sync;
    if (auto* r = std::get_if<Rev>(&fail.kind())) return "Rev " + std::to_string(r->rev);
    if (auto* r = std::get_if<Rate>(&fail.kind())) return "Rate " + std::to_string(r->seconds);
    return fail.words();
}

}  // namespace sync_test
