// Book annotation side files. A book is never written into: the annotations the page makes on
// it are kept as a W3C Web Annotation collection in the annotations folder of the application
// data directory, named after the SHA-256 of the book's content, so the same content finds the
// same side file wherever the book lies and whatever it is called. When no side file has the
// book's present hash, the newest side file of a book of the same name whose own book is gone
// (or changed) is taken instead and reported as moved; the first write stores the collection
// under the new hash and deletes the old file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "command.hpp"
#include "files/files.hpp"
#include "tavo/guarded.hpp"
#include "tavo/result.hpp"

namespace tavoombra::sidecar {

inline constexpr std::string_view kFolder = "annotations";
inline constexpr std::size_t kMaxText = 8388608;
// A side file holds at most what the page may send and the book's place beside it; a larger
// file in the folder is not one this program wrote, and is not read.
inline constexpr std::size_t kMaxSideFile = 2 * kMaxText;
inline constexpr std::uint64_t kHashPiece = 16777216;
// Levels of arrays and objects a collection may nest.
inline constexpr int kMaxDepth = 128;
inline constexpr std::string_view kExportSuffix = " annotations.json";

inline constexpr const char* kNotRead = "that book's annotations were not read in this window";
inline constexpr const char* kTooLarge = "the annotations are larger than Ombra keeps";
inline constexpr const char* kNotCollection = "the annotations are not an annotation collection";
inline constexpr const char* kNoItems = "the annotation collection has no items";
inline constexpr const char* kOmbraNotObject =
    "the annotation collection's ombra field is not an object";

// A book whose annotations were read in this window and that is still open.
struct Entry {
    std::string hash;  // the content hash at reading: the stem of its side file
    std::string name;  // the display name ("Document.pdf" for an address)
    std::string path;  // the source's bytes (Source::stored)
    // The side file the collection was found under when not under `hash`; cleared by the
    // first successful write, which removes it.
    std::optional<std::filesystem::path> moved_from;
};

using EntryMap = std::map<std::string, Entry, std::less<>>;

// The `sidecars` state: document id -> Entry behind one lock. Thread-safe.
class Sidecars {
public:
    // The locked map, or "poisoned lock: another task failed inside".
    tavo::Result<tavo::Guarded<EntryMap>::Locked> lock() { return map_.lock(); }
    // Drops the id's entry; does nothing when the lock is poisoned.
    void forget(const std::string& id);

private:
    tavo::Guarded<EntryMap> map_;
};

// The answer of book_annotations_read: the side file's text (none when there is none) and
// whether it came from another side file than "{hash}.json".
struct Read {
    std::optional<std::string> json;
    bool moved = false;
};
nlohmann::ordered_json to_json(const Read& r);

// The annotations folder, created with any missing parents when it is not there.
tavo::Result<std::filesystem::path> dir(const App& app);

// The lowercase hex SHA-256 of the whole book, read in pieces of at most 16 MiB. Fails with
// the registry's text for a failed read or size (kNoContent for an address).
tavo::Result<std::string> hash(const files::Source& source);

// The outer shape of a collection the page sends: at most 8 MiB, one JSON value, `type`
// "AnnotationCollection", an array `items`. Answers the parsed value. Nesting deeper than
// kMaxDepth counts as not valid JSON.
tavo::Result<nlohmann::json> check(std::string_view text);

// The book whose side file is looked for.
struct Book {
    std::string hash;
    std::string name;
    std::string path;       // its source's bytes (Source::stored)
    bool markdown = false;  // a Markdown document is found again only at its own path
};

// What read_in found: the text, and the side file it came from when that is not
// "{hash}.json".
struct Found {
    std::optional<std::string> text;
    std::optional<std::filesystem::path> from;
};

// Reads "{hash}.json" from the folder. When it is absent, searches the folder for the newest
// side file whose "/ombra/name" is the book's name (and whose "/ombra/path" is its path, for
// Markdown) and whose recorded book is no longer at its recorded path with the hash that names
// the file: two books that share a name never share a side file. Fails with "the book's
// annotations cannot be read ({kind})" when "{hash}.json" exists but cannot be read.
tavo::Result<Found> read_in(const std::filesystem::path& folder, const Book& book);

// The commands' logic.
tavo::Result<Read> read(const App& app, files::Files& files, Sidecars& sidecars,
                        const std::string& id);
tavo::Status write(const App& app, Sidecars& sidecars, const std::string& id,
                   std::string_view json);
// The written file's display name, or none when the save dialog was cancelled.
tavo::Result<std::optional<std::string>> export_to(App& app, Sidecars& sidecars,
                                                   const std::string& id, std::string_view json);

// The file name export suggests: the name before its last "." and " annotations.json".
std::string suggested_name(const std::string& name);

// book_annotations_read (async), book_annotations_write (sync), book_annotations_export
// (async).
command::Table commands();

}  // namespace tavoombra::sidecar
