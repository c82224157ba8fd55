// One device of signature sync for the tests: its own folders, a keyring in memory shared by
// the certificate store, the vault key and the account token, and the account of the fake site.
#pragma once

#include <memory>
#include <string>

#include "app.hpp"
#include "command.hpp"
#include "fake_site.hpp"
#include "signing/keychain.hpp"
#include "support.hpp"
#include "sync/remote.hpp"
#include "sync/cmds.hpp"
#include "tavo-signin/account.hpp"

namespace sync_test {

namespace fs = std::filesystem;
using suite_test::FakeSite;
using tavoombra::command::Json;
namespace keychain = tavoombra::signing::keychain;
namespace sync_cmds = tavoombra::sync_cmds;

// A token the site accepts and that no test reuses.
std::string fresh_token();

// The account token as the account client keeps it in the keyring.
void keep_token(keychain::MemoryKeychain& keyring, const std::string& site,
                const std::string& token);

struct Device {
    suite_test::TempDir dir;
    std::shared_ptr<keychain::MemoryKeychain> keyring =
        std::make_shared<keychain::MemoryKeychain>();
    tavoombra::App app = suite_test::app_in(dir.path());

    Device();
    // Points settings.json at the site and signs in with the token.
    void sign_in(FakeSite& site, const std::string& token);
    fs::path settings() const { return dir / "config" / "settings.json"; }
    tavo_signin::account::Reach reach() const;
    sync_cmds::Vault& vault();

    // A command through its row, as the dispatcher serves it.
    tavo::Result<Json> call(std::string_view name, Json args = Json::object());
    Json value(std::string_view name, Json args = Json::object());
    std::string error(std::string_view name, Json args = Json::object());
};

// A failure as a test reads it: "Rev 7", "Rate 120", else its words.
std::string described(const tavoombra::sync::Fail& fail);

}  // namespace sync_test
