// The certificate and signing commands and the managed states they share: `Certs`, the
// process's one certificate store built on first use, and `Pending`, the certificate files
// picked for import and the signatures prepared for signing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command.hpp"
#include "files/files.hpp"
#include "signing/certs.hpp"
#include "signing/pades.hpp"
#include "tavo/guarded.hpp"
#include "webview/dialogs.hpp"

namespace tavoombra::files {
class Files;
}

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

// A signature `sign_prepare` parked for one `sign_pdf`: what to sign, the opened identity
// (its private key in memory) and the name proposed for the signed copy, bound to the
// document it was prepared for.
struct Prepared {
    std::string document;
    signing::pades::Request request;
    signing::certs::Signer signer;
    std::string name;
    std::chrono::steady_clock::time_point made;
};

// How long a prepared signature waits for its sign_pdf.
inline constexpr std::chrono::minutes kPreparedLife{10};

// The prepared signatures by token, behind their own lock (held for one insertion or removal).
// An entry leaves at its sign_pdf, when its document closes, or kPreparedLife after it was
// made; the opened key goes with it. A reaper thread, started with the first entry, drops
// entries when their time is up even when no call comes. Thread-safe.
class PreparedSignatures {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit PreparedSignatures(Clock clock = {});
    ~PreparedSignatures();
    PreparedSignatures(const PreparedSignatures&) = delete;
    PreparedSignatures& operator=(const PreparedSignatures&) = delete;

    // Parks an entry made now (its `made` is set here).
    tavo::Status put(const std::string& token, Prepared prepared);
    // Removes the token's entry and answers it; none when unknown, used or past its life.
    tavo::Result<std::optional<Prepared>> take(const std::string& token);
    // Drops every entry prepared for the document.
    void drop_document(const std::string& id);
    // Entries held now, past their life or not (for tests).
    std::size_t held();

private:
    using Map = std::map<std::string, Prepared>;
    std::chrono::steady_clock::time_point now() const;
    // Drops the entries past their life; answers when the next one is due.
    std::optional<std::chrono::steady_clock::time_point> sweep(Map& map);
    void reap();

    Clock clock_;
    tavo::Guarded<Map> map_;
    std::mutex timer_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread reaper_;
};

// Managed state `pending`: two maps, each behind its own lock and never held together. The
// certificate files `cert_pick` chose, by token (entries stay until an import gets anything
// but a wrong password, or until the process ends), and the prepared signatures.
struct Pending {
    tavo::Guarded<std::map<std::string, files::Source>> picked;
    PreparedSignatures prepared;
};

// The largest certificate file `cert_import` reads (exactly this size is accepted).
inline constexpr std::size_t kMaxCertificateFile = 1'048'576;

// The store, built on the first call: the "certificates" folder of the application's data
// folder, with the vault id that signature sync has in use. Callers arriving while it is built
// wait and get the same store.
tavo::Result<std::shared_ptr<Store>> store(App& app, Certs& certs);

// The save dialog for the window with one filter, a proposed name and its title, starting in
// the remembered folder. None when cancelled; "that place cannot be written" when the answer is
// not a usable place. Blocks the calling task until the user answers.
tavo::Result<std::optional<std::filesystem::path>> ask_save(App& app, const std::string& name,
                                                            const webview::FileFilter& filter,
                                                            const std::string& title = {});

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

// ---- signing (cmds_signing.cpp) ----

// A raw-body call's header as text; "the call did not say its {name}" when it is missing or
// holds a byte other than TAB and 0x20 to 0x7E.
tavo::Result<std::string> header(const command::Request& request, std::string_view name);

// Opens the identity and parks the signature for the document `id`; answers the token.
command::Outcome sign_prepare(App& app, Certs& certs, Pending& pending, files::Files& files,
                              const command::Json& prepare, const std::string& id);
// Signs the raw body (or the file as saved) with the parked signature named by "ombra-token",
// for the document named by "ombra-id", and saves the copy where the user says.
command::Outcome sign_pdf(App& app, command::Request& request, files::Files& files,
                          Pending& pending);
// Checks the file as saved, with the trusted signers of the store in the managed `certs`. With
// a token, the signatures are told to the page as they are judged (kSignaturesChecked, carrying
// the token).
inline constexpr const char* kSignaturesChecked = "signatures-checked";
inline constexpr auto kProgressEvery = std::chrono::milliseconds(100);
command::Outcome signatures_check(App& app, const std::string& id, files::Files& files,
                                  const std::optional<std::string>& token = std::nullopt);
command::Outcome signer_trust(App& app, Certs& certs, const std::string& certificate);
command::Outcome signer_untrust(App& app, Certs& certs, const std::string& fingerprint);

// The rows of sign_prepare, sign_pdf, signatures_check, signer_trust and signer_untrust.
command::Table signing_commands();

}  // namespace tavoombra::sign_cmds
