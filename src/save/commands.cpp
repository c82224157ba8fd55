// The save commands of the page: saving over the opened PDF and the two kinds of copy.
#include <sys/stat.h>

#include <cctype>
#include <limits>

#include "files/files.hpp"
#include "save/save.hpp"
#include "save/detail.hpp"
#include "webview/dialogs.hpp"

namespace tavoombra::save {

namespace {

tavo::Bytes joined(const Pieces& pieces) {
    tavo::Bytes whole;
    for (auto piece : pieces) whole.insert(whole.end(), piece.begin(), piece.end());
    return whole;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A copy must not land on the file of a document open in this window: it would pass by the
// save-over tests and look to the watcher like an outside change.
tavo::Status not_an_open_file(const std::filesystem::path& destination, const Copying& copying) {
    struct stat dest {};
    if (!copying.open_files || ::stat(destination.c_str(), &dest) != 0) return {};
    for (const auto& open : copying.open_files()) {
        struct stat st {};
        if (::stat(open.c_str(), &st) == 0 && same_file(st, dest)) {
            return tavo::fail(std::string(kCopyOverOpen));
        }
    }
    return {};
}

tavo::Result<std::optional<Copied>> write_copy(Copying& copying, const std::string& suggested,
                                               const Pieces& bytes) {
    // Asked before anything else: a name that would point the dialog somewhere else goes.
    const std::string name = file_name_only(suggested);
    auto destination = copying.pick(name);
    if (!destination) return destination.failure();
    if (!*destination) return std::optional<Copied>();
    const std::filesystem::path& path = **destination;
    const auto place = files::Source::from_path(path);
    if (place.address()) {
        if (auto written = place.write_new(joined(bytes)); !written) return written.failure();
        return std::optional<Copied>(Copied{place.name()});
    }
    if (auto ok = not_an_open_file(path, copying); !ok) return ok.failure();
    auto written = safe_write(path, bytes, *copying.io);
    if (!written) return written.failure();
    return std::optional<Copied>(Copied{lossy_name(path)});
}

std::string lower_extension(const std::string& name) {
    auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The folder a write over the path lands in: that of the file its links lead to.
std::filesystem::path folder_of(const std::filesystem::path& path) {
    auto target = through_links(path);
    return (target ? *target : path).parent_path();
}

// The file at a path as one look sees it (links followed): none when it is not there.
std::optional<struct stat> seen(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

bool same_state(const std::optional<struct stat>& a, const std::optional<struct stat>& b) {
    if (!a || !b) return !a && !b;
    auto same_time = [](const struct timespec& x, const struct timespec& y) {
        return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
    };
    return same_file(*a, *b) && a->st_size == b->st_size && same_time(a->st_mtim, b->st_mtim) &&
           same_time(a->st_ctim, b->st_ctim);
}

// The outside test, made when the save begins and again at the last moment before the file is
// replaced: a file touched since the first look is compared with the base once more, and one
// that still moves after that counts as changed.
struct OutsideTest {
    SaveOver& over;
    const std::string& id;
    const std::filesystem::path& path;
    const Base& base;
    std::optional<struct stat> looked;

    tavo::Status now() {
        if (outside(path, base, over.compare) == Outside::changed) return changed();
        return told();
    }
    tavo::Status last() {
        auto at = seen(path);
        if (!same_state(at, looked)) {
            // Hashed whatever its size and time say: a write within the millisecond of the base's
            // time leaves both as they were.
            const Probe hashed{base.size, kNoTime, base.current_sha};
            if (over.compare(path, hashed) == Outside::changed) return changed();
            if (!same_state(seen(path), at)) return changed();
        }
        return told();
    }
    static constexpr std::uint64_t kNoTime = std::numeric_limits<std::uint64_t>::max();
    tavo::Status told() {
        if (over.told_changed && over.told_changed(id)) return changed();
        return {};
    }
    static tavo::Status changed() { return tavo::fail(std::string(kChanged)); }
};

// A content address never gets a base in this build, so this runs only beside a provider
// that answers addresses.
tavo::Result<Written> save_at_address(SaveOver& over, const Pieces& bytes, Base& base,
                                      std::string_view password) {
    auto digest = detail::whole_if_kept(bytes, base);
    if (!digest) return tavo::fail(std::string(kUnsafe));
    if (auto reads = read_back(bytes, bytes.front().first(base.opened_len), password); !reads)
        return tavo::fail(unsafe_after_reading(reads.error()));
    if (!over.in_place) return tavo::fail(std::string(kContentAddress));
    const tavo::Bytes whole = joined(bytes);
    auto modified = over.in_place(whole, base);
    if (!modified) return modified.failure();
    base.size = whole.size();
    base.modified = *modified;
    base.current_sha = *digest;
    base.current_len = whole.size();
    return Written{whole.size(), *modified};
}

// The page's bytes of an open PDF begin with the file as opened, followed by its update. Where
// the page changed some of those first bytes (its engine once repaired fonts in place), they are
// taken from the file itself while it still holds what was opened; otherwise nothing is written.
tavo::Status restore_original(tavo::Bytes& body, const Base& base, Copying& copying,
                              const std::string& id) {
    if (body.size() < base.opened_len || keeps_original(body, base)) return {};
    if (!copying.read_all) return tavo::fail(std::string(kCopyNotKept));
    auto file = copying.read_all(id);
    if (!file || !keeps_original(*file, base)) return tavo::fail(std::string(kCopyNotKept));
    std::copy(file->begin(), file->begin() + static_cast<std::ptrdiff_t>(base.opened_len), body.begin());
    return {};
}

}  // namespace

tavo::Result<Written> save_pdf(SaveOver& over, command::Request& request) {
    auto id = header(request, "ombra-id");
    if (!id) return id.failure();
    auto body = body_bytes(request);
    if (!body) return tavo::fail(std::string(kNoDocument));
    // From here on every test and the write see the stamped file: the page's bytes and the
    // stamp's update after them.
    std::optional<tavo::Bytes> update = over.stamp ? over.stamp(*body) : std::nullopt;
    const Pieces bytes = update ? Pieces{*body, *update} : Pieces{*body};

    auto place = over.source(*id);
    if (!place) return place.failure();
    auto bases = over.bases->lock();
    if (!bases) return bases.failure();
    auto entry = (*bases)->find(*id);
    if (entry == (*bases)->end()) return tavo::fail(std::string(kNotOpened));
    Base& base = entry->second;
    if (over.read_only) {
        if (auto note = over.read_only(*id, *place)) return tavo::fail("readonly:" + *note);
    }
    const std::string password = password_of(request);
    if (!*place) return save_at_address(over, bytes, base, password);
    const std::filesystem::path& path = **place;

    // Another process of this program saving over the same file waits here until this save has
    // renamed its file, and then finds it changed.
    const std::filesystem::path folder = folder_of(path);
    auto held = FolderLock::take(folder, kLockWait);
    if (!held) return held.failure();
    // Looked at first: whatever touches the file from here on is seen at the last look.
    OutsideTest test{over, *id, path, base, seen(path)};
    if (auto same = test.now(); !same) return same.failure();
    auto digest = detail::whole_if_kept(bytes, base);
    if (!digest) return tavo::fail(std::string(kUnsafe));
    // What other readers will make of the file, judged before it replaces the original.
    if (auto reads = read_back(bytes, std::span<const std::uint8_t>(*body).first(base.opened_len),
                               password);
        !reads)
        return tavo::fail(unsafe_after_reading(reads.error()));

    Replacing replacing;
    replacing.last_look = [&test] { return test.last(); };
    std::function<tavo::Result<Written>()> write = [&] {
        // A file with other names keeps its inode, so every name sees the save.
        if (has_other_names(path))
            return write_in_place(path, bytes, *over.io, &replacing, over.undo);
        return safe_write(path, bytes, *over.io, &replacing);
    };
    auto written = over.saving ? over.saving(*id, write, replacing, *digest) : write();
    if (!written) return written.failure();
    remove_stale_temporaries(folder);
    // Another program's write landed right after this one: the file holds its bytes, not these.
    if (!replacing.ours) return OutsideTest::changed().failure();
    base.size = written->size;
    base.modified = written->modified;
    base.current_sha = *digest;
    base.current_len = body->size() + (update ? update->size() : 0);
    return *written;
}

tavo::Result<std::optional<Copied>> save_copy(Copying& copying, command::Request& request) {
    std::string suggested = suggested_name(request);
    auto body = body_bytes(request);
    if (!body) return tavo::fail(std::string(kNoDocument));
    auto id = header(request, "ombra-id");
    std::optional<Base> base = id && copying.base ? copying.base(*id) : std::nullopt;
    if (base) {
        if (auto kept = restore_original(*body, *base, copying, *id); !kept) return kept.failure();
    }
    std::optional<tavo::Bytes> update = copying.stamp ? copying.stamp(*body) : std::nullopt;
    const Pieces bytes = update ? Pieces{*body, *update} : Pieces{*body};
    // Read back against the file as opened when these bytes begin with it, else on their own.
    std::span<const std::uint8_t> original;
    if (base && keeps_original(*body, *base)) original = std::span<const std::uint8_t>(*body).first(base->opened_len);
    if (auto reads = read_back(bytes, original, password_of(request)); !reads)
        return tavo::fail(copy_after_reading(reads.error()));
    return write_copy(copying, suggested, bytes);
}

tavo::Result<std::optional<Copied>> save_copy_unchanged(Copying& copying, const std::string& id,
                                                        const std::string& name) {
    auto bytes = copying.read_all(id);
    if (!bytes) return bytes.failure();
    return write_copy(copying, name, Pieces{*bytes});
}

Pick dialog_pick(webview::Dialogs* dialogs) {
    return [dialogs](
               const std::string& suggested) -> tavo::Result<std::optional<std::filesystem::path>> {
        if (!dialogs) return tavo::fail("receiving on a closed channel");
        webview::SaveOptions options;
        options.title = "Save a copy";
        options.name = suggested;
        std::string ext = lower_extension(suggested);
        if (ext.empty() || ext == "pdf") options.filters.push_back({"PDF documents", {"*.pdf"}});
        return dialogs->pick_save(options);
    };
}

command::Table commands(Wiring wiring) {
    using namespace command;
    auto copied = [](tavo::Result<std::optional<Copied>> r) -> command::Outcome {
        if (!r) return r.failure();
        if (!*r) return null();
        return value(Json(**r));
    };
    return {
        {"save_pdf",
         Runs::sync,
         {app(), request(), state("files"), state("bases"), state("watch")},
         [wiring](Args& args) -> command::Outcome {
             SaveOver over = wiring.save_over(args);
             auto written = save_pdf(over, args.request());
             if (!written) return written.failure();
             return value(Json(*written));
         }},
        {"save_copy",
         Runs::async,
         {app(), request()},
         [wiring, copied](Args& args) {
             Copying copying = wiring.copying(args);
             return copied(save_copy(copying, args.request()));
         }},
        {"save_copy_unchanged",
         Runs::async,
         {app(), state("files"), str("id"), str("name")},
         [wiring, copied](Args& args) {
             Copying copying = wiring.copying(args);
             return copied(save_copy_unchanged(copying, args.str("id"), args.str("name")));
         }},
    };
}

}  // namespace tavoombra::save
