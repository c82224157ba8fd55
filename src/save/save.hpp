// The road by which documents reach the disk: the atomic writer, the save base of an open PDF
// and the three save commands of the page.
//
// The rule of saving over a file: the program never rewrites what was there. The page sends
// the whole new file, the stamp appends the program's own update, and the result is written
// only when it begins with the bytes as opened, nobody else changed the file meanwhile and the
// file may be written. Every write goes through a temporary sibling renamed over the target.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "command.hpp"
#include "tavo/guarded.hpp"
#include "tavo/result.hpp"

namespace webview {
class Dialogs;
}

namespace tavoombra::save {

using Sha256 = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kReadChunk = 1024 * 1024;
inline constexpr std::string_view kSignatureMark = "/ByteRange";
// Room the temporary name adds to the file name: "." + name + "." + 32 hex + ".ombra-part".
inline constexpr std::size_t kTemporaryExtra = 1 + 1 + 32 + 11;
inline constexpr std::size_t kFallbackNameMax = 255;
inline constexpr std::string_view kCopyName = "Copy.pdf";

inline constexpr std::string_view kNoDocument = "the save did not include the document";
inline constexpr std::string_view kNotOpened = "that document was not opened in this window";
inline constexpr std::string_view kChanged =
    "changed:The file was changed outside Ombra since it was opened.";
inline constexpr std::string_view kUnsafe =
    "unsafe:Ombra could not keep the original file intact, so it was not saved over. Save a "
    "copy instead.";
inline constexpr std::string_view kContentAddress =
    "this system does not open documents by content address";
inline constexpr std::string_view kCopyNotKept =
    "The document's first bytes in the window no longer match its file, and the file no longer "
    "holds what was opened, so Ombra did not write a copy that would differ from it. Open the "
    "file again and redo the changes.";
inline constexpr std::string_view kCopyOverOpen =
    "The copy would replace a document that is open in Ombra, so it was not saved. Choose "
    "another name or folder.";

// The answer of safe_write and save_pdf: the file's length after the rename and its
// modification time in milliseconds since the epoch (0 when none or before 1970).
struct Written {
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
};
void to_json(nlohmann::ordered_json& j, const Written& w);

// The answer of the copy commands: the display name of the copy just written.
struct Copied {
    std::string name;
};
void to_json(nlohmann::ordered_json& j, const Copied& c);

// The save base of one open PDF. opened_* are set only when the base is made; size,
// modified, current_sha and current_len always describe one state of the file together.
struct Base {
    Sha256 opened_sha{};
    std::uint64_t opened_len = 0;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    Sha256 current_sha{};
    std::uint64_t current_len = 0;
};

using BaseMap = std::map<std::string, Base, std::less<>>;
class Bases;

enum class Outside { same, changed, removed };
std::string_view to_text(Outside o);
void to_json(nlohmann::ordered_json& j, Outside o);

// The path a write replaces: symbolic links are followed to the file they name, so the link
// stays a link and its target gets the new bytes. Fails on a loop of links.
tavo::Result<std::filesystem::path> through_links(std::filesystem::path p);

// The system calls safe_write makes where it can fail with a sentence; a seam for tests. Names
// are taken inside an open folder (`dir`, or AT_FDCWD for a whole path).
struct Io {
    std::function<int(int dir, const char* name, int flags, mode_t mode)> open;
    std::function<ssize_t(int fd, const void* data, std::size_t n)> write;
    std::function<int(int fd)> fsync;
    std::function<int(int dir, const char* from, const char* to)> rename;
};
const Io& system_io();

// Replaces or creates the file at `path` with exactly `bytes`: a temporary sibling (created
// exclusively, mode 0666 before the umask), every byte written, flushed, given the target's
// permission bits, renamed over the target, the folder flushed. A symbolic link is followed
// to its target, which is replaced; the link stays. Failures, with nothing left behind:
// "the file has no folder", "The folder is no longer there.", "Ombra is not allowed to write
// there.", "That disk is read-only.", "The disk is full.", "The file could not be written
// ({})."; after the rename, the system's error text when the file cannot be looked at. Holds
// an advisory lock on its own temporary until the rename (so remove_stale_temporaries leaves it
// alone) and no other lock; two writers of one target each use their own temporary and the last
// rename wins.
tavo::Result<Written> safe_write(const std::filesystem::path& path,
                                 std::span<const std::uint8_t> bytes, const Io& io = system_io());

// What a save over an opened file looks at around the moment the file is replaced.
struct Replacing {
    // Asked last before the file changes (before the rename, or before the first byte written in
    // place): a refusal stops the write and leaves the file as it was.
    std::function<tavo::Status()> last_look;
    // Set by the write once the file changed (renamed over, or written into).
    bool wrote = false;
    // The file's metadata right after the write, when the file at the path is still the one this
    // write made (the same file, length and modification time): none when another program's
    // write came between.
    std::optional<struct stat> ours;
};

// An advisory lock (flock) on a folder, which every process of this program takes around its
// save over a file there: the outside test, the write and the rename are one step for the
// others. A folder that cannot be opened, or a file system without such locks, gives a lock
// that holds nothing. Released when it goes.
class FolderLock {
public:
    FolderLock() = default;
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();
    // Waits up to `wait` for another process's save there to end, else refuses with kBusy.
    static tavo::Result<FolderLock> take(const std::filesystem::path& folder,
                                         std::chrono::milliseconds wait);
    bool held() const { return fd_ >= 0; }

private:
    void release();
    int fd_ = -1;
};
inline constexpr auto kLockWait = std::chrono::seconds(30);
inline constexpr std::string_view kBusy =
    "Another Ombra window is saving in that folder, so this save did not start. Try again in a "
    "moment.";

// Whether a file name is one of safe_write's temporaries: "." + name + "." + 32 lowercase hex
// digits + ".ombra-part".
bool is_temporary_name(std::string_view name);
// Removes the temporaries in a folder that a killed save left: regular files of that name that
// no writer holds and that were last written at least `age` ago. Answers how many went.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     std::chrono::seconds age = std::chrono::seconds(10));

// A file's bytes held in pieces (the page's bytes and the stamp's update), written in order.
using Pieces = std::vector<std::span<const std::uint8_t>>;
tavo::Result<Written> safe_write(const std::filesystem::path& path, const Pieces& pieces,
                                 const Io& io = system_io(), Replacing* replacing = nullptr);

// Whether the regular file a path leads to (through symbolic links) has other names: hard links
// that a rename over it would leave with the old bytes.
bool has_other_names(const std::filesystem::path& path);
// What undoes one write in place: the file (its path after links, device and inode), where the
// write began, the old length and the SHA-256 of the old bytes from there on (kept beside the
// record), and the new length with the SHA-256 of the new bytes from there on.
struct UndoRecord {
    std::filesystem::path path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t from = 0;
    std::uint64_t old_len = 0;
    Sha256 old_sha{};
    std::uint64_t new_len = 0;
    Sha256 new_sha{};
};

// The program's own folder of what undoes writes in place (one record per file); an empty folder
// keeps nothing. A record is written (and flushed) before a write's first byte changes and goes
// once the write is on disk, so one found later belongs to a write a crash cut short.
struct UndoLog {
    std::filesystem::path folder;

    tavo::Status record(const UndoRecord& record, std::span<const std::uint8_t> old_tail) const;
    void done(const std::filesystem::path& path) const;
    // Cuts the file at the path back to its bytes before a torn write: the sentence that says so,
    // none when there was no torn write (no record, the write had finished, or the file is another
    // one now). A failure keeps the record for the next try.
    tavo::Result<std::optional<std::string>> undo_torn(const std::filesystem::path& path) const;
    // The same for every record of the folder, as the program starts: a sentence for each file
    // put back or that could not be. The sentence of a file put back is kept, and undo_torn
    // answers it when that file is next opened.
    std::vector<std::string> undo_every_torn() const;
};
std::string undone_sentence(const std::filesystem::path& path);

// Writes over such a file in place, so that every name sees the new bytes: only what differs
// from what the file holds is written (a save over a PDF keeps its opening bytes), then the file
// is cut to the new length and flushed. The part it replaces is read first and put back when a
// write fails, so a failure leaves the file as it was; safe_write's sentences answer. Not
// atomic, but recoverable: with an undo log, what undoes the write is recorded before its first
// byte changes (a failure to record answers and writes nothing), so a crash that tears the file
// is undone later by UndoLog::undo_torn.
tavo::Result<Written> write_in_place(const std::filesystem::path& path, const Pieces& bytes,
                                     const Io& io = system_io(), Replacing* replacing = nullptr,
                                     const UndoLog& undo = {});

// The temporary sibling's file name for a target file name (bytes that are not UTF-8 become
// U+FFFD), shortened so that it fits `name_max` bytes.
std::string temporary_name(const std::filesystem::path& file_name, std::string_view id,
                           std::size_t name_max = kFallbackNameMax);

// The short description of an error number's kind ("entity not found", "permission denied").
std::string error_kind(int error);

struct BaseRead {
    Base base;
    std::uint64_t signatures = 0;  // how often "/ByteRange" occurs in the file
};

// Fills the buffer with the next bytes and answers how many (0 at the end), or the error
// kind's description.
using Reader = std::function<tavo::Result<std::size_t>(std::span<std::uint8_t> buffer)>;

// Reads a document once from start to end: its base and signature count. Fails with
// "the file cannot be read ({})" or the system's error text, or kStopped once `stop` is asked.
tavo::Result<BaseRead> read_base(const std::filesystem::path& path, std::stop_token stop = {});
// The streaming part of read_base: hashes and counts what the reader yields, in 1 MiB reads
// into one buffer; size and modified go into the base unchanged. `stop` is looked at before
// each read.
tavo::Result<BaseRead> base_of(const Reader& reader, std::uint64_t size, std::uint64_t modified,
                               std::stop_token stop = {});
inline constexpr std::string_view kNotRegularFile = "the file cannot be read (not a regular file)";
inline constexpr std::string_view kStopped = "the reading of that document was stopped";

// The bases of the open PDFs by document id, behind their own lock (the `bases` state). A base
// may be made in the background, since it reads the whole file: lock() first waits for every
// base still being made, so whatever reads or replaces a base (saving, recovery, the watcher's
// keep) runs after it. Forgetting or replacing a making never waits for it: it is asked to
// stop, and what it answers later is kept nowhere.
class Bases {
public:
    using Locked = tavo::Guarded<BaseMap>::Locked;
    // Reads a base; its stop is asked once the making is forgotten or replaced.
    using Making = std::function<tavo::Result<BaseRead>(std::stop_token stop)>;
    // What follows keeping a base (watching its file), on the making's thread. It runs under
    // the Bases locks, so never after the making was forgotten or replaced, and lock() waits
    // for it; it should be quick.
    using Kept = std::function<void()>;

    Bases() = default;
    // Stops every making and waits for them all.
    ~Bases();
    Bases(const Bases&) = delete;
    Bases& operator=(const Bases&) = delete;

    tavo::Result<Locked> lock();
    // Runs `making` on a thread of its own and keeps the base it answers under id, then runs
    // `kept`; a making begun earlier for id is replaced.
    void make(const std::string& id, Making making, Kept kept = {});
    // What the current making for id answered, once it has; a making replaced meanwhile is
    // followed by the one replacing it, one forgotten meanwhile answers what it did (kStopped
    // when stopped). kNoMaking when none was begun or it was forgotten.
    tavo::Result<BaseRead> made(const std::string& id);
    // Forgets the making for id, if any, without waiting for it. A base it kept stays.
    void forget(const std::string& id);

private:
    struct Job {
        std::uint64_t serial = 0;
        std::stop_source stop;
        std::shared_future<tavo::Result<BaseRead>> done;
    };
    std::shared_ptr<Job> current(const std::string& id);
    // Under jobs_mutex_: id's making is asked to stop and set aside until it ends.
    void set_aside(const std::string& id);
    void keep(const std::string& id, std::uint64_t serial, const Base& base, const Kept& kept);
    void settle();

    tavo::Guarded<BaseMap> map_;
    // Taken after map_ when both are held.
    std::mutex jobs_mutex_;
    std::uint64_t serial_ = 0;
    std::map<std::string, std::shared_ptr<Job>, std::less<>> jobs_;  // the current making per id
    std::vector<std::shared_ptr<Job>> aside_;  // forgotten or replaced, perhaps still running
};
inline constexpr std::string_view kNoMaking = "that document's base is not being made";

// True when the bytes begin with the file as it was opened (only that prefix is hashed).
bool keeps_original(std::span<const std::uint8_t> bytes, const Base& base);

// How qpdf reads a PDF: as its cross-reference is written, only once it rebuilds the
// cross-reference (as every reader does with a damaged file), or not at all.
enum class Legibility { clean, rebuilt, unread };
struct Reading {
    Legibility how = Legibility::unread;
    std::uint64_t pages = 0;
    std::string why;  // qpdf's words when it did not read the file
};
// Page tree nodes a read-back walks at most.
inline constexpr std::uint64_t kMaxPageNodes = 4000000;

// Reads a PDF held as a head and a tail (which may be empty) as other readers will: first as
// written, then letting qpdf rebuild its cross-reference. Every object defined at or after
// `fresh_from` (what an update added) is read, streams with their data, and the page tree is
// walked; a failure of either fails that way of reading. A file encrypted with a key shorter
// than 16 bytes under version 4 of the standard handler, which qpdf cannot open with its
// password, is read with the key zero-filled, as its producers and pdf.js use it.
Reading read_pdf(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
                 std::string_view password, std::uint64_t fresh_from);

// A password prepared with SASLprep, as the handler of revision 6 hashes it (spaces mapped,
// soft hyphens and the like dropped, NFKC); the password as given where it is not UTF-8 or the
// prepared form holds a character SASLprep forbids.
std::string saslprep(std::string_view password);

// Whether written bytes read back as well as the file they replace, the two read alike: as
// written when the original reads so, at all otherwise, and with the same number of pages (the
// rebuilt readings' where the original's table misplaces pages that a rebuilt reading finds; none
// where qpdf finds no page in the original). An original qpdf cannot read at all sets nothing to
// keep; bytes with no original must open and hold a page. The refusal is what went wrong, as a
// clause ("other PDF readers could not open it"); the reason qpdf gave is one line on standard
// error. `password` opens an encrypted file ("" for none), also in its prepared form or as a
// short key; attachment-only encryption opens without one.
tavo::Status read_back(const Pieces& written, std::span<const std::uint8_t> original,
                       std::string_view password);
// The save-over refusal and the copy's, around the clause of read_back.
std::string unsafe_after_reading(std::string_view problem);
std::string copy_after_reading(std::string_view problem);

// What tavo_watch::compare needs of a save base: a tavo_watch::Stamp with no change time and
// no inode, the base's size and modification time, and current_sha as its SHA-256.
struct Probe {
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    Sha256 sha256{};
};
// tavo_watch::compare of a path with that stamp, its Change mapped to Outside.
using Compare = std::function<Outside(const std::filesystem::path& path, const Probe& stamp)>;

// Whether the file at the path is still what this program last knew of it.
Outside outside(const std::filesystem::path& path, const Base& base, const Compare& compare);

// A raw request body as bytes (moved out of the request, not copied), or, when the call
// carries JSON, an array of whole numbers 0 to 255 or an object with keys "0" to "n-1";
// nothing for anything else.
std::optional<tavo::Bytes> body_bytes(command::Request& request);

// A header's text: refused with "the save did not say its {name}" when missing or when it
// holds a byte other than TAB or 32 to 126.
tavo::Result<std::string> header(const command::Request& request, std::string_view name);

// The suggested copy name: "ombra-name", percent-decoded as UTF-8; "Copy.pdf" when the
// header is missing, not valid, does not decode, or names a path rather than a file.
std::string suggested_name(const command::Request& request);
// A name the page suggests for a copy, as the dialog may show it: "Copy.pdf" when it is not
// UTF-8, holds a separator or a control character, or is "." or "..".
std::string file_name_only(std::string_view name);

// The password that opened the document, for reading it back: "ombra-password", percent-decoded;
// empty when the header is missing or not valid. It is used for that reading and kept nowhere.
std::string password_of(const command::Request& request);

// The program's stamp: the update to append after the PDF bytes, or nothing to save them as
// they are (tavoombra::meta::stamp_for_save with the save identity and the clock).
using Stamp = std::function<std::optional<tavo::Bytes>(std::span<const std::uint8_t> bytes)>;

// Where a document lives: its path, or none for a content address.
using Place = std::optional<std::filesystem::path>;

// What save_pdf needs of the rest of the program.
struct SaveOver {
    // tavoombra::files::Files::source of the id; its refusal answers.
    std::function<tavo::Result<Place>(const std::string& id)> source;
    // The `bases` state, which the registry owns.
    Bases* bases = nullptr;
    // The read-only note of tavoombra::files::describe, none when writable or when describe
    // fails.
    std::function<std::optional<std::string>(const std::string& id, const Place& place)> read_only;
    Compare compare;
    // tavo_watch::Watcher::told(id) == changed.
    std::function<bool(const std::string& id)> told_changed;
    // tavo_watch::Watcher::saving: runs the write under the id's guard; once the file changed,
    // the id takes the stamp of the file as the write left it (`ours` and the bytes' digest), or
    // is told as changed when the file was not the write's own.
    // `replacing` is what the write fills in as it runs.
    std::function<tavo::Result<Written>(const std::string& id,
                                        const std::function<tavo::Result<Written>()>& write,
                                        const Replacing& replacing, const Sha256& digest)>
        saving;
    Stamp stamp;
    const Io* io = &system_io();
    // Where writes in place keep what undoes them.
    UndoLog undo;
    // The save over a document held by content address (tavoombra::content::save_over with
    // the recovery folder's keep and drop steps): the document's modification time, or the
    // refusal as it stands. None refuses with kContentAddress.
    std::function<tavo::Result<std::uint64_t>(std::span<const std::uint8_t> bytes,
                                              const Base& base)>
        in_place;
};

// Saves the request's bytes, stamped, over the opened PDF named by "ombra-id", and brings its
// base up to date. Refusals, in the order tested, with nothing written: the header's and the
// body's sentences, the registry's, the poisoned lock, kNotOpened, "readonly:" + the note,
// kChanged (found by the comparison or reported by the watcher), kUnsafe, then safe_write's
// sentences as they stand. A content address passes the same prefix test and then goes to
// `in_place`, whose refusals answer. Holds the Bases lock from the lookup to the answer and
// the watcher's guard inside it; runs on the main thread.
tavo::Result<Written> save_pdf(SaveOver& over, command::Request& request);

// Asks for a copy's destination with a suggested name: none when cancelled, else its path (a
// content address as its text, which the registry's path rule tells apart from any path a
// dialog answers, since those are absolute).
using Pick =
    std::function<tavo::Result<std::optional<std::filesystem::path>>(const std::string& suggested)>;

// The save dialog of the window as a Pick ("receiving on a closed channel" without one).
Pick dialog_pick(webview::Dialogs* dialogs);

// What the copy commands need of the rest of the program.
struct Copying {
    Pick pick;
    // The files of every document granted in this window: a copy never replaces one.
    std::function<std::vector<std::filesystem::path>()> open_files;
    // tavoombra::files::Files::source(id) then Source::read_all; their refusals answer.
    std::function<tavo::Result<tavo::Bytes>(const std::string& id)> read_all;
    // The save base of an open PDF ("ombra-id" of a copy): what the copy is read back against.
    std::function<std::optional<Base>(const std::string& id)> base;
    Stamp stamp;
    const Io* io = &system_io();
};

// Writes the request's bytes, stamped, where the user chooses; none when cancelled. Where they
// should begin with the file as opened but differ from it there, that part is taken from the file
// (kCopyNotKept when the file no longer holds it). Before the dialog, the bytes are read back (against the file as opened, when "ombra-id" names an open PDF
// whose bytes they begin with) and refused with copy_after_reading when they would not open.
tavo::Result<std::optional<Copied>> save_copy(Copying& copying, command::Request& request);
// Copies the document's file byte for byte where the user chooses, the name cleaned as
// file_name_only does; none when cancelled.
tavo::Result<std::optional<Copied>> save_copy_unchanged(Copying& copying, const std::string& id,
                                                        const std::string& name);

// The commands save_pdf, save_copy and save_copy_unchanged, with their parts built for each
// call from the call's values.
struct Wiring {
    std::function<SaveOver(command::Args& args)> save_over;
    std::function<Copying(command::Args& args)> copying;
};
command::Table commands(Wiring wiring);

// The file name of a path as text, bytes that are not UTF-8 replaced by U+FFFD.
std::string lossy_name(const std::filesystem::path& path);

}  // namespace tavoombra::save
