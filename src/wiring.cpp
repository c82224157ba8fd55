/*
 * Builds the callbacks that the save, copy and recent-list logic work with, out of the states of
 * the running app. save_wiring hands out save_over and copying as factories: each takes one
 * command's arguments, looks up the states in that command's app and returns lambdas that hold
 * references or pointers to them, so the lambdas must not outlive the app. Within one save, source
 * has to run first, because it leaves the source it found in a shared slot that in_place and
 * read_only then read.
 */
#include "wiring.hpp"

#include <ctime>

#include "content.hpp"
#include "files/files.hpp"
#include "meta.hpp"
#include "pick.hpp"
#include "recovery.hpp"
#include "signing/pades.hpp"
#include "signing/signing.hpp"
#include "tavo-signin/identity.hpp"
#include "watch.hpp"

namespace tavoombra::wiring {

namespace {

constexpr std::string_view kAppName = "Ombra";

// Puts the save's probe into the watcher's stamp form so that tavo_watch::compare can judge the
// file, then maps the answer onto the save's own enum.
save::Outside outside_of(const std::filesystem::path& path, const save::Probe& probe) {
    tavo_watch::Stamp stamp;
    stamp.quick.size = probe.size;
    stamp.quick.modified = probe.modified;
    stamp.sha256 = probe.sha256;
    switch (tavo_watch::compare(path, stamp).change) {
        case tavo_watch::Change::same: return save::Outside::same;
        case tavo_watch::Change::changed: return save::Outside::changed;
        case tavo_watch::Change::removed: return save::Outside::removed;
    }
    // Reached only with a value that no case names. It counts as changed, so an unknown answer is
    // never taken for an untouched file.
    return save::Outside::changed;
}

// The watcher's stamp of a file this program just wrote: its metadata and the written bytes' digest.
tavo_watch::Stamp stamp_of(const struct stat& st, const save::Sha256& digest) {
    return tavo_watch::Stamp{tavo_watch::quick_of(st), digest};
}

// The source looked up once: the content-address road needs it after the Bases lock is taken,
// when Files may no longer be asked.
using Looked = std::shared_ptr<std::optional<files::Source>>;

// Fills the slot only when the lookup succeeds; on failure the slot keeps what it had and the
// caller gets the error.
tavo::Result<save::Place> place_of(files::Files& files, const std::string& id, Looked looked) {
    auto source = files.source(id);
    if (!source) return source.failure();
    *looked = *source;
    // A source with a path gives that path. One without gives an empty Place, and its address
    // stays reachable through the slot.
    if (const auto* p = source->path()) return save::Place(*p);
    return save::Place();
}

// The save over an address: the content layer with the recovery folder's keep and drop steps.
tavo::Result<std::uint64_t> in_place(const App& app, const files::Source& source,
                                     std::span<const std::uint8_t> bytes, const save::Base& base) {
    const std::string name = source.name();
    // Holds source, name and app by reference, so it is valid only while this call runs.
    content::Keep keep = [&](std::span<const std::uint8_t> current) {
        return recovery::keep_original(app, source, name, current);
    };
    // Precondition: source holds an address, since address() is dereferenced here.
    return content::save_over(content::provider(), *source.address(),
                              content::Expected{base.current_sha, base.current_len}, bytes, keep,
                              recovery::drop_original);
}

save::SaveOver save_over(command::Args& a) {
    auto& files = a.state<files::Files>("files");
    auto& watcher = a.state<watch::Watch>("watch").watcher();
    save::SaveOver over;
    // One slot for each SaveOver. Shared ownership keeps it alive in the lambdas after this
    // function has returned.
    auto looked = std::make_shared<std::optional<files::Source>>();
    over.source = [&files, looked](const std::string& id) { return place_of(files, id, looked); };
    over.in_place = [&app = a.app(), looked](std::span<const std::uint8_t> bytes,
                                             const save::Base& base) {
        // Both dereferences need an earlier source call that succeeded; before that the optional
        // in the slot is empty.
        return in_place(app, **looked, bytes, base);
    };
    over.bases = &a.state<save::Bases>("bases");
    // The source looked up before the Bases lock: the Files lock is never taken under it.
    over.read_only = [looked](const std::string& id,
                              const save::Place&) -> std::optional<std::string> {
        // With no source found yet, or when describe fails below, no read-only reason is given.
        if (!*looked) return std::nullopt;
        auto opened = files::describe(id, **looked);
        return opened ? opened->read_only : std::nullopt;
    };
    over.compare = outside_of;
    over.told_changed = [&watcher](const std::string& id) {
        return watcher.told(id) == tavo_watch::Change::changed;
    };
    over.saving = [&watcher](const std::string& id,
                             const std::function<tavo::Result<save::Written>()>& write,
                             const save::Replacing& replacing, const save::Sha256& digest) {
        // The fields of own are filled after write() has returned, so they carry the outcome of
        // this write, and wrote is passed on even when the write failed.
        return watcher.saving(id, [&](tavo_watch::Watcher::Own& own) {
            auto written = write();
            own.wrote = replacing.wrote;
            if (replacing.ours) own.stamp = stamp_of(*replacing.ours, digest);
            return written;
        });
    };
    over.stamp = program_stamp(a.app());
    over.undo = undo_log(a.app());
    return over;
}

// Unlike save_over, takes the states as pointers that may be null: without Files there are no open
// paths and read_all fails with kNotChosen; without Bases there is no base.
save::Copying copying(command::Args& a) {
    App& app = a.app();
    auto* files = app.state<files::Files>("files");
    save::Copying c;
    c.pick = [&app](const std::string& suggested)
        -> tavo::Result<std::optional<std::filesystem::path>> {
        auto chosen = pick_destination(app, "Save a copy", suggested);
        if (!chosen) return chosen.failure();
        // An empty choice is passed on as a success without a path, which keeps it apart from a
        // failed dialog.
        if (!*chosen) return std::optional<std::filesystem::path>();
        // An address travels as its text; the copy writer tells it apart by the path rule.
        const auto* path = (*chosen)->path();
        return std::optional<std::filesystem::path>(
            path ? *path : std::filesystem::path(*(*chosen)->address()));
    };
    c.open_files = [files] { return files ? files->paths() : std::vector<std::filesystem::path>{}; };
    c.read_all = [files](const std::string& id) -> tavo::Result<tavo::Bytes> {
        if (!files) return tavo::fail(files::kNotChosen);
        auto source = files->source(id);
        if (!source) return source.failure();
        return source->read_all();
    };
    auto* bases = app.state<save::Bases>("bases");
    // Returns a copy of the entry, so the caller holds no pointer into the map once the lock is
    // released. A lock that can't be taken looks the same as an id with no base.
    c.base = [bases](const std::string& id) -> std::optional<save::Base> {
        if (!bases) return std::nullopt;
        auto locked = bases->lock();
        if (!locked) return std::nullopt;
        auto it = (*locked)->find(id);
        if (it == (*locked)->end()) return std::nullopt;
        return it->second;
    };
    c.stamp = program_stamp(app);
    return c;
}

}  // namespace

save::Stamp program_stamp(const App& app) {
    // The identity and the clock are read each time the stamp is called, not when it is made, so a
    // stamp built early still carries the time of the save.
    return [&app](std::span<const std::uint8_t> bytes) {
        auto who = tavo_signin::identity::for_save(app, kAppName, kVersion);
        meta::Readers readers{
            [](std::string_view b) { return signing::pades::decode_text(b); },
            [](std::string_view t) { return signing::parse_pdf_date(t); },
            [](QPDF& doc) { return signing::pades::certified_no_changes(doc); },
        };
        return meta::stamp_for_save(bytes, meta::Identity{who.producer, who.saver},
                                    static_cast<std::int64_t>(std::time(nullptr)), readers);
    };
}

save::UndoLog undo_log(const App& app) {
    // Without a data folder the path stays empty. Joining anyway would give the relative path
    // "undo", a folder under the current directory.
    return save::UndoLog{app.data_dir().empty() ? std::filesystem::path() : app.data_dir() / "undo"};
}

save::Wiring save_wiring() { return save::Wiring{save_over, copying}; }

recent::Documents recent_documents() {
    recent::Documents d;
    d.grant_all = [](command::Args& a, const std::vector<std::string>& paths) {
        std::vector<std::filesystem::path> p(paths.begin(), paths.end());
        return to_json(a.state<files::Files>("files").grant_all(p));
    };
    d.pick_one = [](App& app) -> tavo::Result<std::vector<std::string>> {
        auto chosen = pick(app, false);
        if (!chosen) return chosen.failure();
        // Sources without a path are skipped below, so choosing only such a source gives an empty
        // list, not a failure.
        std::vector<std::string> out;
        for (const auto& s : *chosen)
            if (const auto* p = s.path()) out.push_back(p->string());
        return out;
    };
    d.write = [](const std::filesystem::path& file, std::string_view bytes) -> tavo::Status {
        // The text is viewed as bytes without a copy; the span borrows from the caller's buffer
        // for this call.
        auto written = save::safe_write(
            file, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (!written) return written.failure();
        return {};
    };
    return d;
}

}  // namespace tavoombra::wiring
