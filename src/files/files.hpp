// The open-document registry. The page never names a file: every document the window may
// read or write is granted here under a fresh random id, and the page speaks only of ids.
// Also the small operations the rest of the program shares: ids, display names, where a
// document lives (`Source`), ranged reads, and what the page is told about an opened file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "choice.hpp"
#include "command.hpp"
#include "content.hpp"
#include "hex.hpp"
#include "kinds/kinds.hpp"
#include "tavo/guarded.hpp"
#include "tavo/os_error.hpp"
#include "tavo/result.hpp"

namespace tavoombra::files {

inline constexpr std::uint64_t kMaxReadRange = 16777216;
inline constexpr std::uint64_t kPdfHeadBytes = 1024;
inline constexpr std::size_t kIdRandomBytes = 16;

inline constexpr const char* kPoisoned = "the open files are in an unknown state";
inline constexpr const char* kNotChosen = "that file was not chosen in this window";
inline constexpr const char* kNoContent = content::kNoProvider;
inline constexpr const char* kNoRandom = "the system gave no random bytes for a new id";
// The display name of every content address.
inline constexpr const char* kContentName = "Document.pdf";

// The short lower-case words for a system error's kind ("entity not found", "permission
// denied"), as messages ending in "({})" carry them.
std::string error_kind(int errnum);
// The system's own full text for an error: its message and " (os error N)".
using tavo::os_error;

// Where a granted document lives: a file-system path kept exactly as given (a relative one
// stays relative to the working directory), or a content address, which this build refuses
// wherever it would be read.
class Source {
public:
    struct Path {
        std::filesystem::path path;
    };
    struct Content {
        std::string address;
    };

    explicit Source(Path p) : v_(std::move(p)) {}
    explicit Source(Content c) : v_(std::move(c)) {}

    // The path rule: valid UTF-8 of at least 10 bytes that begins "content://" is an address,
    // anything else a path.
    static Source from_path(std::filesystem::path path);

    const std::filesystem::path* path() const {
        return std::get_if<Path>(&v_) ? &std::get<Path>(v_).path : nullptr;
    }
    const std::string* address() const {
        return std::get_if<Content>(&v_) ? &std::get<Content>(v_).address : nullptr;
    }

    // The display name of the path; kContentName for an address.
    std::string name() const;
    // The path's or the address's bytes (a stable key for records about the document).
    tavo::Bytes stored() const;
    // The whole document. Fails with "the file cannot be read ({})"; an address is read by
    // the content layer (kNoContent in this build).
    tavo::Result<tavo::Bytes> read_all() const;
    // Replaces the whole document: save::safe_write for a path (its sentences unchanged),
    // content::write_new for an address.
    tavo::Status write_new(std::span<const std::uint8_t> bytes) const;

    // Equal only within one variant: addresses byte for byte, paths component by component
    // (repeated separators, interior "." and a trailing separator do not count; ".." is an
    // ordinary component, since it cannot be resolved without the file system).
    friend bool operator==(const Source& a, const Source& b);

private:
    std::variant<Path, Content> v_;
};

// The final component of the path, ill-formed UTF-8 replaced by U+FFFD; the whole path,
// converted the same way, when it has none (the root, "." or a path ending in "..").
std::string display_name(const std::filesystem::path& path);

// A fresh document id: 32 lowercase hex characters of 16 random bytes from the kernel, each
// mixed with one byte of the nanosecond clock. Fails closed with kNoRandom when the kernel
// gives no random bytes: ids also name temporary files and signing tokens, so they are never
// made from the clock alone.
tavo::Result<std::string> fresh_id();
// The same with another source of random bytes (tests); fill answers false on failure.
using RandomFill = bool (*)(std::span<std::uint8_t> out);
tavo::Result<std::string> fresh_id(RandomFill fill);
// The id of 16 random bytes and a clock reading in nanoseconds since the epoch: byte i is
// mixed with byte i of the count, lowest first.
std::string mix_id(std::span<const std::uint8_t, kIdRandomBytes> random, unsigned __int128 nanos);

// The length of the document (links followed). "it cannot be read ({})", or kNoContent.
tavo::Result<std::uint64_t> source_size(const Source& source);

// At most min(length, kMaxReadRange) bytes from start; fewer at the end of the file and none
// from its end on (not an error). Allocates exactly the bytes it answers. Fails with "the file
// cannot be read ({})" when the file cannot be opened or read (also when it shrank meanwhile),
// with the system's own text when its length cannot be had; an address is read by the content
// layer (kNoContent in this build).
tavo::Result<tavo::Bytes> read_range(const Source& source, std::uint64_t start,
                                     std::uint64_t length);

// Accepts a head holding "%PDF-" anywhere; else "it is not a PDF", or "it is empty" for none.
tavo::Status pdf_marker(std::span<const std::uint8_t> head);
// pdf_marker of the first kPdfHeadBytes; a read failure is "it cannot be read ({})" for a path
// and "it cannot be read" for an address.
tavo::Status looks_like_pdf(const Source& source);

// What open_document tells the page about a document.
struct Opened {
    std::string id;
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;            // ms since the epoch; 0 when unknown or before it
    std::optional<std::string> read_only;  // why it cannot be saved over
    std::uint64_t signatures = 0;
    bool certified = false;
    std::string location;
    kinds::Kind kind = kinds::Kind::pdf;
    std::string key;
};

nlohmann::ordered_json to_json(const Opened& o);

// The facts of a granted document with "signatures" 0, "certified" false and "location" and
// "key" empty. Fails with "{name} cannot be opened: {refusal}" when its kind is refused,
// kNoContent for an address, "{name} cannot be read ({kind})" when its metadata cannot be had.
// The read-only note looks at permission bits only: the file's, then its folder's (the
// working directory for a bare name).
tavo::Result<Opened> describe(const std::string& id, const Source& source);

// Fills the signature facts of an opened PDF: the count of "/ByteRange" found while hashing
// it, and, only when that is above 0, whether it carries a certification that allows no
// changes (a second, whole read; a read or parse failure leaves "certified" false).
void add_signatures(Opened& opened, const Source& source, std::uint64_t signatures);

// Whether the document at source is a PDF certified with no changes allowed, by any revision's
// certifying signature (tavoombra::signing::verify::facts); false when it cannot be read or
// parsed.
bool certified(const Source& source);

// The arguments after the program name that name a regular file (links followed), in their
// order, each made absolute against the working folder without resolving links.
std::vector<std::filesystem::path> launch_paths(const std::vector<std::string>& args);
// Every argument after the program name, made absolute the same way, but for the program's
// own options (a "-" first and no file of that name): what a person named, to be opened or
// answered in words.
std::vector<std::filesystem::path> launch_arguments(const std::vector<std::string>& args);

// How many documents the command line may open in one window; the rest are counted in the
// Choice's "unopened".
inline constexpr std::size_t kMaxLaunched = 100;
// This process's arguments as the kernel holds them (argv before any toolkit edited it).
std::vector<std::string> process_arguments();

// The registry: document id -> Source, behind one mutex. A source enters only by grant or
// grant_all and leaves only by release. After a holder failed inside, every operation that
// needs the map answers kPoisoned, except release, which does nothing. Thread-safe.
class Files {
public:
    Files() : map_({}, kPoisoned) {}

    // Grants under a fresh id (made before the lock is taken); answers {id, name}.
    tavo::Result<Chosen> grant(Source source);
    // The same for a path, turned into a Source by the path rule.
    tavo::Result<Chosen> grant(const std::filesystem::path& path);

    // Identifies each source in order and grants the accepted ones; refusals, and accepted
    // sources whose grant failed, come back in "refused" with their sentence. Never fails.
    Choice grant_all(const std::vector<Source>& sources);
    Choice grant_all(const std::filesystem::path& path);
    Choice grant_all(const std::vector<std::filesystem::path>& paths);

    // A copy of the granted source; kNotChosen for an unknown id. The lock is held only for
    // the lookup.
    tavo::Result<Source> source(const std::string& id);

    void release(const std::string& id);

    // The paths of every granted document (content addresses left out); empty when poisoned.
    std::vector<std::filesystem::path> paths();

private:
    tavo::Guarded<std::map<std::string, Source, std::less<>>> map_;
};

// Set by the first launch_pdfs of the run, so the command-line files are granted once even
// when the page reloads.
extern std::atomic<bool> LAUNCHED;

// The command-line files on the first call with `launched` still false: each argument in
// order is identified and granted, or refused in words, until kMaxLaunched are granted; the
// arguments after that are only counted. An empty Choice on every later call.
Choice launch(Files& files, std::atomic<bool>& launched, const std::vector<std::string>& args);

// Grants dropped files and tells the page with "ombra-dropped" and their Choice.
void drop(App& app, Files& files, const std::vector<std::filesystem::path>& paths);

// read_range, close_pdf, launch_pdfs and pick_pdfs.
command::Table commands();

}  // namespace tavoombra::files

namespace tavoombra {

// A file dialog answers a local path or a URL.
struct Url {
    std::string text;
};
using DialogAnswer = std::variant<std::filesystem::path, Url>;

// A path as it is (no content-address test); a "content" URL as an address with the URL's
// whole text; any other URL the way a file URL becomes a path (host empty or "localhost",
// segments percent-decoded). Nothing for a URL that cannot be a local path.
std::optional<files::Source> source_of(const DialogAnswer& answer);

}  // namespace tavoombra
