/*
 * Turns the certificate commands into calls on the one shared store, and their results into JSON,
 * a null or a failure. Import takes two commands: cert_pick parks the chosen file under a fresh
 * token and answers that token, and cert_import later exchanges the token and a password for an
 * identity. The exports make their bytes first, then ask for a place, then write. A cancelled
 * dialog answers null, not a failure. The table at the end binds the functions to their names,
 * their arguments and the way they run.
 */
#include "signing/cmds.hpp"

#include <cerrno>
#include <cstring>

#include "files/files.hpp"
#include "save/save.hpp"
#include "signing/certs_detail.hpp"
#include "sync/cmds.hpp"
#include "tavo-platform/file_dialog.hpp"

namespace tavoombra::sign_cmds {

namespace fs = std::filesystem;
using command::Json;
using signing::certs::Identity;
namespace detail = signing::certs::detail;

namespace {

constexpr std::size_t kTokenBytes = 16;
constexpr const char* kNoDialogs = "No file dialog can be shown in this window.";

std::optional<fs::path> dialog_folder(const App&) {
    return tavo_platform::file_dialog::dialog_folder();
}
void remember_folder(const fs::path& chosen) {
    tavo_platform::file_dialog::remember_folder_of(chosen);
}

tavo::Result<std::string> fresh_token() { return files::fresh_id(); }

std::string display_name(const fs::path& p) { return files::display_name(p); }

tavo::Status write_export(const fs::path& path, const tavo::Bytes& bytes) {
    auto written = save::safe_write(path, std::span<const std::uint8_t>(bytes));
    if (!written) return written.failure();
    return {};
}

// ---- helpers ----

Json list_json(const std::vector<Identity>& list) {
    Json out = Json::array();
    for (const auto& i : list) out.push_back(signing::certs::to_json(i));
    return out;
}

// Takes the result by value, so a store call can be passed straight in; a failure passes through
// unchanged.
command::Outcome identity_answer(tavo::Result<Identity> r) {
    if (!r) return r.failure();
    return command::value(signing::certs::to_json(*r));
}

// The answer holds the display name of the place, not its path.
command::Outcome exported(const fs::path& place) {
    return command::value(Json{{"name", display_name(place)}});
}

// A certificate's name proposed as a file name: it names no folder.
std::string proposed(const std::string& name, const char* ext) {
    // A slash would split the path and a NUL would cut it short, so "Sales/North" with "p12"
    // becomes "Sales_North.p12".
    std::string s = name;
    for (char& c : s)
        if (c == '/' || c == '\0') c = '_';
    return s + "." + ext;
}

Certs* certs_of(App& app) { return app.state<Certs>("certs"); }

// A path is read no further than one byte past the limit, enough to know it is too large.
tavo::Result<tavo::Bytes> read_source(const files::Source& source) {
    const fs::path* path = source.path();
    // A source without a path has no such bound: it is read whole, and read_picked judges its size
    // afterwards.
    if (!path) return source.read_all();
    int err = 0;
    auto bytes = detail::read_file(*path, err, kMaxCertificateFile + 1);
    if (!bytes) return tavo::fail("the file cannot be read (" + files::error_kind(err) + ")");
    return std::move(*bytes);
}

tavo::Result<tavo::Bytes> read_picked(const files::Source& source) {
    auto bytes = read_source(source);
    if (!bytes) return tavo::fail("The file cannot be read (" + bytes.error() + ").");
    // A file of exactly 1,048,576 bytes passes. One of 5,000,000 bytes stops at 1,048,577 in
    // read_source, which is one over the limit and refused here.
    if (bytes->size() > kMaxCertificateFile)
        return tavo::fail("This file is too large to be a certificate.");
    return std::move(*bytes);
}

}  // namespace

// The lock is held through the whole build, and store_ is set last, after the vault id, so no
// caller gets a half-prepared store. A failure leaves the cell empty, and the next call tries
// again.
tavo::Result<std::shared_ptr<Store>> store(App& app, Certs& certs) {
    std::lock_guard lock(certs.mutex_);
    if (certs.store_) return certs.store_;
    if (app.data_dir().empty()) return tavo::fail("The application's data folder is not known.");
    auto made = std::make_shared<Store>(app.data_dir() / "certificates", certs.options_);
    made->set_vault_id(sync_cmds::vault_in_use(app));
    certs.store_ = made;
    return made;
}

// Three outcomes travel in one value: a failure, a success holding nothing when the user cancels,
// and a success holding the path. Callers therefore test `place` first, then `*place`, and reach
// the path with `**place`.
tavo::Result<std::optional<fs::path>> ask_save(App& app, const std::string& name,
                                               const webview::FileFilter& filter,
                                               const std::string& title) {
    webview::Dialogs* dialogs = app.dialogs();
    if (!dialogs) return tavo::fail(kNoDialogs);
    webview::SaveOptions options;
    options.title = title;
    options.folder = dialog_folder(app);
    options.name = name;
    options.filters = {filter};
    auto chosen = dialogs->pick_save(options);
    if (!chosen) return std::optional<fs::path>();
    remember_folder(*chosen);
    // A path such as "/tmp/" has no file name part, so there is nothing to write to.
    if (chosen->empty() || chosen->filename().empty())
        return tavo::fail("that place cannot be written");
    return std::optional<fs::path>(*chosen);
}

command::Outcome cert_list(App& app, Certs& certs) {
    auto s = store(app, certs);
    if (!s) return s.failure();
    return command::value(list_json((*s)->list()));
}

command::Outcome cert_create(App& app, const Json& identity, const std::string& password,
                             bool remember) {
    // This command's row lists no managed state, so the lookup and its failure are handled here.
    Certs* certs = certs_of(app);
    if (!certs) return tavo::fail("state not managed for field `certs`");
    auto s = store(app, *certs);
    if (!s) return s.failure();
    return identity_answer(
        (*s)->create(signing::certs::new_identity_from(identity), password, remember));
}

command::Outcome cert_delete(App& app, Certs& certs, const std::string& id) {
    auto s = store(app, certs);
    if (!s) return s.failure();
    // Success answers null, as there is no identity left to describe.
    if (auto st = (*s)->remove(id); !st) return st.failure();
    return command::null();
}

command::Outcome cert_export(App& app, const std::string& id, Certs& certs,
                             const std::optional<std::string>& password,
                             const std::string& export_password, const std::string& name) {
    auto s = store(app, certs);
    if (!s) return s.failure();
    // Refusals (locked, a wrong password, a short new password) come before any dialog.
    auto bytes = (*s)->export_p12(id, password, export_password);
    if (!bytes) return bytes.failure();
    auto place = ask_save(app, proposed(name, "p12"), {"Certificate with its key", {"*.p12"}},
                          "Export .p12");
    if (!place) return place.failure();
    // The user cancelled: nothing is written, and the exported bytes are dropped with this call.
    if (!*place) return command::null();
    if (auto st = write_export(**place, *bytes); !st) return st.failure();
    return exported(**place);
}

command::Outcome cert_export_public(App& app, const std::string& id, Certs& certs,
                                    const std::string& name) {
    auto s = store(app, certs);
    if (!s) return s.failure();
    // A malformed id is refused before it is used to look anything up.
    if (auto st = signing::certs::valid_id(id); !st) return st.failure();
    auto der = (*s)->stored_cert(id);
    if (!der) return der.failure();
    auto place = ask_save(app, proposed(name, "cer"), {"Certificate", {"*.cer", "*.crt"}},
                          "Export public certificate");
    if (!place) return place.failure();
    if (!*place) return command::null();
    if (auto st = write_export(**place, *der); !st) return st.failure();
    return exported(**place);
}

// Parks a source and not bytes read here; cert_import does the reading and applies the size limit.
command::Outcome cert_pick(App& app, Pending& pending) {
    webview::Dialogs* dialogs = app.dialogs();
    if (!dialogs) return tavo::fail(kNoDialogs);
    webview::OpenOptions options;
    options.title = "Import .p12";
    options.folder = dialog_folder(app);
    // Both letter cases are listed, for dialogs that match patterns by case.
    options.filters = {{"Certificates with their keys", {"*.p12", "*.pfx", "*.P12", "*.PFX"}}};
    options.multiple = false;
    auto chosen = dialogs->pick_open(options);
    // An empty list is a cancelled dialog; with `multiple` off, the front entry is the one choice.
    if (chosen.empty()) return command::null();
    remember_folder(chosen.front());
    auto source = chosen.front().empty() ? std::nullopt : source_of(chosen.front());
    if (!source) return tavo::fail("That file cannot be read.");
    auto token = fresh_token();
    if (!token) return token.failure();
    // The name is copied out first, since the source is moved into the map below.
    std::string name = source->name();
    {
        auto map = pending.picked.lock();
        if (!map) return map.failure();
        (*map)->insert_or_assign(*token, std::move(*source));
    }
    return command::value(Json{{"token", *token}, {"name", name}});
}

command::Outcome cert_import(App& app, Certs& certs, Pending& pending, const std::string& token,
                             const std::string& password, bool remember) {
    std::optional<files::Source> source;
    {
        auto map = pending.picked.lock();
        if (!map) return map.failure();
        auto it = (*map)->find(token);
        if (it == (*map)->end()) return tavo::fail("Choose the file again.");
        // Copied, not moved: the entry must stay for another try, and the lock is let go before
        // the file is read and imported.
        source = it->second;
    }
    // A failed read, a file too large or a missing store keep the token for another try.
    auto bytes = read_picked(*source);
    if (!bytes) return bytes.failure();
    auto s = store(app, certs);
    if (!s) return s.failure();
    // A failure whose text begins with "wrong-password:" keeps the token. Success and the other
    // failures of import go on to the erase, so that file has to be picked again.
    auto imported = (*s)->import(*bytes, password, remember);
    // A wrong password keeps the token, so the page can try another one for the same file.
    if (!imported && imported.error().rfind("wrong-password:", 0) == 0) return imported.failure();
    {
        // The lock is taken anew, so another call may have removed the token meanwhile; erasing an
        // absent key does nothing.
        auto map = pending.picked.lock();
        if (!map) return map.failure();
        (*map)->erase(token);
    }
    return identity_answer(std::move(imported));
}

command::Outcome cert_lock(App& app, Certs& certs, const std::string& id) {
    auto s = store(app, certs);
    if (!s) return s.failure();
    return identity_answer((*s)->lock(id));
}

command::Outcome cert_unlock(App& app, Certs& certs, const std::string& id,
                             const std::string& password, bool remember) {
    auto s = store(app, certs);
    if (!s) return s.failure();
    return identity_answer((*s)->unlock(id, password, remember));
}

// Lists the entries of trusted.json alone; the user's own identities, which trusted_fingerprints
// adds, are not among them.
command::Outcome signers_trusted(App& app, Certs& certs) {
    auto s = store(app, certs);
    if (!s) return s.failure();
    auto list = (*s)->trusted();
    if (!list) return list.failure();
    Json out = Json::array();
    for (const auto& t : *list) out.push_back(signing::certs::to_json(t));
    return command::value(std::move(out));
}

// A row's argument list names what its handler reads from Args, so a name has to match in both
// places. The commands that open a dialog run as async, because the dialog blocks until the user
// answers, and cert_create runs on the pool.
command::Table commands() {
    using namespace command;
    using command::boolean;
    // The helper holds no data; handlers that need it copy it with [=], as they outlive this call.
    auto certs = [](Args& a) -> Certs& { return a.state<Certs>("certs"); };
    return {
        {"cert_list",
         Runs::sync,
         {app(), state("certs")},
         [=](Args& a) { return cert_list(a.app(), certs(a)); }},
        {"cert_create",
         Runs::pool,
         {app(), record("identity", signing::certs::new_identity_check), str("password"),
          boolean("remember")},
         [](Args& a) {
             return cert_create(a.app(), a.json("identity"), a.str("password"),
                                a.boolean("remember"));
         }},
        {"cert_delete",
         Runs::sync,
         {app(), state("certs"), str("id")},
         [=](Args& a) { return cert_delete(a.app(), certs(a), a.str("id")); }},
        {"cert_export",
         Runs::async,
         {app(), str("id"), state("certs"), opt("password"), str("exportPassword"), str("name")},
         [=](Args& a) {
             return cert_export(a.app(), a.str("id"), certs(a), a.opt("password"),
                                a.str("exportPassword"), a.str("name"));
         }},
        {"cert_export_public",
         Runs::async,
         {app(), str("id"), state("certs"), str("name")},
         [=](Args& a) {
             return cert_export_public(a.app(), a.str("id"), certs(a), a.str("name"));
         }},
        {"cert_import",
         Runs::sync,
         {app(), state("certs"), state("pending"), str("token"), str("password"),
          boolean("remember")},
         [=](Args& a) {
             return cert_import(a.app(), certs(a), a.state<Pending>("pending"), a.str("token"),
                                a.str("password"), a.boolean("remember"));
         }},
        {"cert_lock",
         Runs::sync,
         {app(), state("certs"), str("id")},
         [=](Args& a) { return cert_lock(a.app(), certs(a), a.str("id")); }},
        {"cert_pick",
         Runs::async,
         {app(), state("pending")},
         [](Args& a) { return cert_pick(a.app(), a.state<Pending>("pending")); }},
        {"cert_unlock",
         Runs::sync,
         {app(), state("certs"), str("id"), str("password"), boolean("remember")},
         [=](Args& a) {
             return cert_unlock(a.app(), certs(a), a.str("id"), a.str("password"),
                                a.boolean("remember"));
         }},
        {"signers_trusted",
         Runs::sync,
         {app(), state("certs")},
         [=](Args& a) { return signers_trusted(a.app(), certs(a)); }},
    };
}

}  // namespace tavoombra::sign_cmds
