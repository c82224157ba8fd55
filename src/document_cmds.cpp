#include "document_cmds.hpp"

#include "files/files.hpp"
#include "recent.hpp"
#include "recovery.hpp"
#include "save/save.hpp"
#include "sidecar.hpp"
#include "signing/cmds.hpp"
#include "signing/verify.hpp"
#include "tavo-recent/journal.hpp"
#include "tavo-signin/settings.hpp"
#include "watch.hpp"
#include "wiring.hpp"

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

// The watcher stamp of a file looked at when opened and hashed afterwards: the hash's when the
// file held still from the opening to the hash's end, so it is read only once. When it changed
// meanwhile, the file as opened, of a digest no file has, so the watcher reports the change.
// When it was not there to look at, a stamp of its own; none when it cannot be stamped.
std::optional<tavo_watch::Stamp> stamp_since_opened(const tavo_watch::Look& opened,
                                                    const std::filesystem::path& path,
                                                    const save::Base& base) {
    using State = tavo_watch::Look::State;
    if (opened.state != State::found) {
        auto own = tavo_watch::Stamp::of(path);
        return own ? std::optional(*own) : std::nullopt;
    }
    const auto after = tavo_watch::look(path);
    if (after.state == State::found && opened.quick == after.quick &&
        after.quick.size == base.current_len)
        return tavo_watch::Stamp{after.quick, base.current_sha};
    return tavo_watch::Stamp{opened.quick, {}};
}

// Makes the base of a PDF in the background, so its first page need not wait for the whole file
// to be hashed, then watches the file; a close or a reload meanwhile stops the reading, and the
// file is then not watched for it. The page asks for the signature facts with document_facts.
void make_pdf_base(Args& a, const std::string& id, const std::filesystem::path& path) {
    auto& watcher = a.state<watch::Watch>("watch").watcher();
    const auto opened = tavo_watch::look(path);
    // Taken by the reading, so that the watching, under the Bases locks, never reads the file.
    auto stamp = std::make_shared<std::optional<tavo_watch::Stamp>>();
    a.state<save::Bases>("bases").make(
        id,
        [path, opened, stamp](std::stop_token stop) -> tavo::Result<save::BaseRead> {
            auto read = save::read_base(path, std::move(stop));
            if (read) *stamp = stamp_since_opened(opened, path, read->base);
            return read;
        },
        [&watcher, id, path, stamp] {
            if (*stamp) (void)watcher.watch(id, path, *stamp);
        });
}

Outcome open_document(Args& a) {
    const std::string& id = a.str("id");
    auto source = a.state<files::Files>("files").source(id);
    if (!source) return source.failure();
    // A file a crash left half written in place is put back before it is read.
    std::optional<std::string> restored;
    if (const auto* p = source->path()) {
        auto undone = wiring::undo_log(a.app()).undo_torn(*p);
        if (undone) restored = *undone;
    }
    auto opened = files::describe(id, *source);
    if (!opened) return opened.failure();
    const auto* path = source->path();
    const bool pdf = opened->kind == kinds::Kind::pdf;
    if (pdf && !path) return tavo::fail(files::kNoContent);
    std::string stored = path ? path_text(*path) : *source->address();
    if (path) opened->location = recent::place(stored);
    opened->key = recent::key(stored);
    if (pdf)
        make_pdf_base(a, id, *path);
    else if (path)
        (void)a.state<watch::Watch>("watch").watcher().watch(id, *path);
    if (remembers_recent(a.app()) && path)
        (void)tavo_recent::record(tavo_recent::kOmbra, *path, opened->name);
    Json answer = files::to_json(*opened);
    if (restored) answer["restored"] = *restored;
    return value(std::move(answer));
}

// The signature facts of an opened PDF, once its base is made; fails with read_base's text.
Outcome document_facts(Args& a) {
    const std::string& id = a.str("id");
    auto source = a.state<files::Files>("files").source(id);
    if (!source) return source.failure();
    auto made = a.state<save::Bases>("bases").made(id);
    if (!made) return made.failure();
    // The bytes name /ByteRange: the signatures are counted as the checker lists them, and the
    // certification is read from every revision's signature dictionaries.
    std::uint64_t signatures = made->signatures;
    std::optional<signing::verify::Facts> found;
    if (signatures > 0) {
        auto bytes = source->read_all();
        if (bytes) found = signing::verify::facts(*bytes);
        if (found) signatures = found->count;
    }
    const std::optional<int> level =
        signatures > 0 && found ? found->certification : std::nullopt;
    return value(Json{{"signatures", signatures},
                      {"certified", level == 1},
                      {"certification", level ? Json(*level) : Json(nullptr)},
                      {"pastEnd", found && found->past_end}});
}

Outcome close_pdf(Args& a) {
    const std::string& id = a.str("id");
    // Forgotten first: a base still being made then no longer watches the file after the unwatch.
    a.state<save::Bases>("bases").forget(id);
    a.state<watch::Watch>("watch").watcher().unwatch(id);
    a.state<files::Files>("files").release(id);
    a.state<sidecar::Sidecars>("sidecars").forget(id);
    // A signature prepared for the document goes with it, and its key with it.
    a.state<sign_cmds::Pending>("pending").prepared.drop_document(id);
    // Its drafts stay, to be offered once no window holds them.
    recovery::let_go(id);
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
    auto base = (**bases).find(id);
    // The other program's version, which the window's next save writes over, is kept first as a
    // kept original; when it cannot be, nothing changes and that save stays refused.
    if (source->path() && base != (**bases).end() &&
        watcher.told(id) == tavo_watch::Change::changed) {
        auto bytes = source->read_all();
        if (!bytes) return bytes.failure();
        if (auto kept = recovery::keep_original(a.app(), *source, source->name(), *bytes); !kept)
            return kept.failure();
    }
    watcher.keep(id);
    auto stamp = watcher.stamp(id);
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
        {"document_facts", Runs::async, {state("files"), state("bases"), str("id")},
         document_facts},
        {"close_pdf", Runs::sync,
         {state("files"), state("bases"), state("sidecars"), state("watch"), state("pending"),
          str("id")},
         close_pdf},
        {"file_check", Runs::sync,
         {app(), state("files"), state("bases"), state("watch"), str("id")}, file_check},
        {"file_keep", Runs::sync,
         {app(), state("files"), state("bases"), state("watch"), str("id")}, file_keep},
    };
}

}  // namespace tavoombra::document_cmds
