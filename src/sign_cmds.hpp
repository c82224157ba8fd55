// The certificate commands and the managed states they share: `Certs`, the process's one
// certificate store built on first use, and `Pending`, the certificate files picked for import.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "command.hpp"
#include "signing/certs.hpp"
#include "tavo/guarded.hpp"
#include "webview/dialogs.hpp"

namespace tavoombra::sign_cmds {

using signing::certs::Store;

// Managed state `certs`: a cell holding the one store of the process, filled by `store`.
class Certs {
public:
    // The options of the store it builds (tests hand in a keyring in memory and a clock).
    explicit Certs(signing::certs::StoreOptions options = {}) : options_(std::move(options)) {}

private:
    friend tavo::Result<std::shared_ptr<Store>> store(App& app, Certs& certs);
    std::mutex mutex_;
    std::shared_ptr<Store> store_;
    signing::certs::StoreOptions options_;
};

// Managed state `pending`: token -> the certificate file `cert_pick` chose. Entries stay until
// an import gets anything but a wrong password, or until the process ends. (Signing keeps its
// prepared signatures beside this map, under a lock of their own.)
struct Pending {
    tavo::Guarded<std::map<std::string, std::filesystem::path>> picked;
};

// The largest certificate file `cert_import` reads (exactly this size is accepted).
inline constexpr std::size_t kMaxCertificateFile = 1'048'576;

// The store, built on the first call: the "certificates" folder of the application's data
// folder, with the vault id that signature sync has in use. Callers arriving while it is built
// wait and get the same store.
tavo::Result<std::shared_ptr<Store>> store(App& app, Certs& certs);

// The save dialog for the window with one filter and a proposed name, starting in the
// remembered folder. None when cancelled; "that place cannot be written" when the answer is
// not a usable place. Blocks the calling task until the user answers.
tavo::Result<std::optional<std::filesystem::path>> ask_save(App& app, const std::string& name,
                                                            const webview::FileFilter& filter);

// The command logic, one function per command, arguments in table order.
command::Outcome cert_list(App& app, Certs& certs);
command::Outcome cert_create(App& app, const command::Json& identity, const std::string& password,
                             bool remember);
command::Outcome cert_delete(App& app, Certs& certs, const std::string& id);
command::Outcome cert_export(App& app, const std::string& id, Certs& certs,
                             const std::optional<std::string>& password,
                             const std::string& export_password, const std::string& name);
command::Outcome cert_export_public(App& app, const std::string& id, Certs& certs,
                                    const std::string& name);
command::Outcome cert_import(App& app, Certs& certs, Pending& pending, const std::string& token,
                             const std::string& password, bool remember);
command::Outcome cert_lock(App& app, Certs& certs, const std::string& id);
command::Outcome cert_pick(App& app, Pending& pending);
command::Outcome cert_unlock(App& app, Certs& certs, const std::string& id,
                             const std::string& password, bool remember);
command::Outcome signers_trusted(App& app, Certs& certs);

// The rows of the certificate commands for the one command table.
command::Table commands();

}  // namespace tavoombra::sign_cmds
