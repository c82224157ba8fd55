// What the page is told about an opened document.
#include <sys/stat.h>

#include <cerrno>
#include <exception>

#include "files/files.hpp"
#include "files/paths.hpp"
#include "save/save.hpp"
#include "signing/verify.hpp"

namespace tavoombra::files {

namespace {

// Gathers what the page learns about a granted document: describe identifies its kind, takes size
// and time from one stat call and adds the read-only note. Signature facts are not part of that
// step; add_signatures fills them in afterwards from a count its caller supplies. to_json then
// turns the finished record into the page's object.
constexpr mode_t kWriteBits = 0222;

std::uint64_t millis(const struct timespec& t) {
    // A time before the epoch would wrap around in the unsigned result. Otherwise 1 s and
    // 500000000 ns give 1000 + 500 = 1500.
    if (t.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(t.tv_sec) * 1000 +
           static_cast<std::uint64_t>(t.tv_nsec) / 1000000;
}

// Why the file cannot be saved over, judged by permission bits alone (not by the user's
// rights or the mount): the file's own, then those of the folder the write happens in (a
// link's target's).
std::optional<std::string> read_only_note(const std::filesystem::path& path,
                                          const struct stat& st) {
    // Any one write bit is enough: mode 0644 leaves 0200 and passes, 0444 leaves 0 and gets the
    // note.
    if ((st.st_mode & kWriteBits) == 0) return "The file is read-only.";
    const auto target = save::through_links(path);
    // When the links cannot be followed, the folder of the path as given is judged instead.
    const auto parent = paths::parent(target ? target->native() : path.native());
    if (!parent) return std::nullopt;
    const std::string folder = parent->empty() ? "." : *parent;
    struct stat fst {};
    if (::stat(folder.c_str(), &fst) != 0) return "The folder it is in cannot be read.";
    if ((fst.st_mode & kWriteBits) == 0) return "The folder it is in is read-only.";
    return std::nullopt;
}

}  // namespace

nlohmann::ordered_json to_json(const Opened& o) {
    return nlohmann::ordered_json{
        {"id", o.id},
        {"name", o.name},
        {"size", o.size},
        {"modified", o.modified},
        {"read_only",
         o.read_only ? nlohmann::ordered_json(*o.read_only) : nlohmann::ordered_json()},
        {"signatures", o.signatures},
        {"certified", o.certified},
        {"location", o.location},
        {"kind", kinds::word(o.kind)},
        {"key", o.key},
    };
}

tavo::Result<Opened> describe(const std::string& id, const Source& source) {
    // Comes first, so a refused kind is reported in its own words even when the metadata could not
    // be had either.
    auto kind = kinds::identify(source);
    if (!kind) return tavo::fail(source.name() + " cannot be opened: " + kind.error());
    const auto* path = source.path();
    if (!path) return tavo::fail(kNoContent);
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) {
        return tavo::fail(source.name() + " cannot be read (" + error_kind(errno) + ")");
    }
    Opened o;
    o.id = id;
    o.name = source.name();
    o.size = static_cast<std::uint64_t>(st.st_size);
    o.modified = millis(st.st_mtim);
    o.read_only = read_only_note(*path, st);
    o.kind = *kind;
    return o;
}

bool certified(const Source& source) {
    auto bytes = source.read_all();
    if (!bytes) return false;
    auto found = signing::verify::facts(*bytes);
    return found && found->certification == 1;
}

void add_signatures(Opened& opened, const Source& source, std::uint64_t signatures) {
    opened.signatures = signatures;
    // The order matters: with a count of 0 the whole file is not read again.
    opened.certified = signatures > 0 && certified(source);
}

}  // namespace tavoombra::files
