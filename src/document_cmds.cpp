#include "document_cmds.hpp"

#include "files.hpp"
#include "recent.hpp"
#include "save.hpp"
#include "sidecar.hpp"
#include "sign_cmds.hpp"
#include "tavo-recent/journal.hpp"
#include "tavo-signin/settings.hpp"
#include "watch.hpp"

namespace tavoombra::document_cmds {

using namespace command;

namespace {

std::string path_text(const std::filesystem::path& p) { return p.string(); }

// Recording is skipped only when the window settings say rememberRecent is false.
bool remembers_recent(const App& app) {
    auto settings = tavo_signin::settings::window_get(app, "ui.ombra.settings");
    if (!settings) return true;
    const auto ptr = nlohmann::json::json_pointer("/general/rememberRecent");
    return !(settings->contains(ptr) && settings->at(ptr).is_boolean() && !settings->at(ptr).get<bool>());
}

// The base and the signature facts of a PDF; fails with read_base's text. Answers the file's
// watcher stamp too when the file held still while it was hashed, so it is read only once.
tavo::Result<std::optional<tavo_watch::Stamp>> add_pdf_facts(Args& a, const std::string& id,
                                                             const files::Source& source,
                                                             files::Opened& opened) {
    const auto* path = source.path();
    if (!path) return tavo::fail(files::kNoContent);
    const auto before = tavo_watch::look(*path);
    auto read = save::read_base(*path);
    if (!read) return read.failure();
    const auto after = tavo_watch::look(*path);
    std::optional<tavo_watch::Stamp> stamp;
    if (before.state == tavo_watch::Look::State::found &&
        after.state == tavo_watch::Look::State::found && before.quick == after.quick &&
        after.quick.size == read->base.current_len)
        stamp = tavo_watch::Stamp{after.quick, read->base.current_sha};
    files::add_signatures(opened, source, read->signatures);
    auto bases = a.state<save::Bases>("bases").lock();
    if (!bases) return bases.failure();
    (**bases)[id] = read->base;
    return stamp;
}

Outcome open_document(Args& a) {
    const std::string& id = a.str("id");
    auto source = a.state<files::Files>("files").source(id);
    if (!source) return source.failure();
    auto opened = files::describe(id, *source);
    if (!opened) return opened.failure();
    std::optional<tavo_watch::Stamp> stamp;
    if (opened->kind == kinds::Kind::pdf) {
        auto facts = add_pdf_facts(a, id, *source, *opened);
        if (!facts) return facts.failure();
        stamp = *facts;
    }
    const auto* path = source->path();
    std::string stored = path ? path_text(*path) : *source->address();
    if (path) opened->location = recent::place(stored);
    opened->key = recent::key(stored);
    if (path) (void)a.state<watch::Watch>("watch").watcher().watch(id, *path, stamp);
    if (remembers_recent(a.app()) && path)
        (void)tavo_recent::record(tavo_recent::kOmbra, *path, opened->name);
    return value(files::to_json(*opened));
}

Outcome close_pdf(Args& a) {
    const std::string& id = a.str("id");
    a.state<watch::Watch>("watch").watcher().unwatch(id);
    a.state<files::Files>("files").release(id);
    a.state<sidecar::Sidecars>("sidecars").forget(id);
    // A signature prepared for the document goes with it, and its key with it.
    a.state<sign_cmds::Pending>("pending").prepared.drop_document(id);
    return null();
}

Outcome file_check(Args& a) {
    const std::string& id = a.str("id");
    auto source = a.state<files::Files>("files").source(id);
    if (!source) return source.failure();
    {
        auto bases = a.state<save::Bases>("bases").lock();
        if (!bases) return bases.failure();
    }
    a.state<watch::Watch>("watch").watcher().check(id);
    return null();
}

Outcome file_keep(Args& a) {
    const std::string& id = a.str("id");
    auto source = a.state<files::Files>("files").source(id);
    if (!source) return source.failure();
    auto bases = a.state<save::Bases>("bases").lock();
    if (!bases) return bases.failure();
    auto& watcher = a.state<watch::Watch>("watch").watcher();
    watcher.keep(id);
    auto stamp = watcher.stamp(id);
    auto base = (**bases).find(id);
    if (source->path() && stamp && base != (**bases).end()) {
        base->second.size = stamp->quick.size;
        base->second.modified = stamp->quick.modified;
        base->second.current_sha = stamp->sha256;
        base->second.current_len = stamp->quick.size;
    }
    return null();
}

}  // namespace

Table commands() {
    return {
        {"open_document", Runs::sync,
         {app(), state("files"), state("bases"), state("watch"), str("id")}, open_document},
        {"close_pdf", Runs::sync,
         {state("files"), state("sidecars"), state("watch"), state("pending"), str("id")},
         close_pdf},
        {"file_check", Runs::sync,
         {app(), state("files"), state("bases"), state("watch"), str("id")}, file_check},
        {"file_keep", Runs::sync, {state("files"), state("bases"), state("watch"), str("id")},
         file_keep},
    };
}

}  // namespace tavoombra::document_cmds
