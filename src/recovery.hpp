// Recovery drafts and kept originals. Unsaved edits of an open PDF are never written into the
// document or next to it: the page's draft text is kept in the recovery folder of the
// application data directory, one file per document, so that it survives a crash and can be
// offered again at the next start. The same folder holds kept originals: a whole copy of a
// document taken just before it is rewritten in full (only the save over a content address
// does that), with a small note.
//
// A draft written by a window that is still running is never offered to another (or to the same
// one) as a crash's leftover: the writing process holds an exclusive flock(2) on "{key}.lock"
// beside the draft, on a descriptor kept open while the draft is its document's, which the
// kernel lets go of when the process ends in any way, kill -9 included. Apart from those
// descriptors the folder is the whole state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "choice.hpp"
#include "command.hpp"
#include "files/files.hpp"
#include "save/save.hpp"
#include "tavo/result.hpp"

namespace tavoombra::recovery {

inline constexpr std::string_view kFolder = "recovery";
inline constexpr std::size_t kKeyBytes = 10;
inline constexpr std::string_view kOriginalSuffix = "-original";
inline constexpr std::string_view kOriginalName = " (as it was before a save failed)";

inline constexpr std::string_view kLockExtension = ".lock";

inline constexpr const char* kNoSuchDraft = "no such draft";
inline constexpr const char* kNoDraftNamed = "no draft named";
inline constexpr const char* kDraftInUse =
    "That draft belongs to a document that is open in a window, so it is kept there.";

// One draft file "{key}.json", written compact with the keys in this order.
struct DraftFile {
    std::string path;      // the source's text form, ill-formed UTF-8 replaced
    std::string name;      // the display name; "Document.pdf" for an address
    std::string base_sha;  // hex SHA-256 of the file as this window last knew it
    std::uint64_t saved = 0;
    std::string draft;  // the page's text, never parsed here
    // The source's bytes as lowercase hex when `path` cannot hold them (a name that is not
    // UTF-8), so the draft finds its file again; empty, and not written, otherwise.
    std::string path_bytes;
};

// "{key}-original.json", beside the kept copy "{key}-original.pdf".
struct OriginalNote {
    std::string name;
    std::string place;
    std::uint64_t saved = 0;
};

// One row of list_recoveries.
struct DraftRow {
    std::string key;
    std::string name;
    std::uint64_t saved = 0;
    bool missing = false;
    bool changed = false;
};

// The answer of restore_recovery: the document as granted again, and the draft text (empty
// for a kept original).
struct Restored {
    files::Chosen chosen;
    std::string draft;
};

nlohmann::ordered_json to_json(const DraftFile& d);
nlohmann::ordered_json to_json(const OriginalNote& n);
nlohmann::ordered_json to_json(const DraftRow& r);
nlohmann::ordered_json to_json(const Restored& r);

// Records read back: keys in any order, unknown ones ignored, every field needed with its
// type. The failure is the reader's message.
tavo::Result<DraftFile> read_draft(std::string_view text);
tavo::Result<OriginalNote> read_note(std::string_view text);

// The recovery folder, created with any missing parents when it is not there; the system's
// error text when it cannot be.
tavo::Result<std::filesystem::path> recovery_dir(const App& app);

// The first 10 bytes of the SHA-256 of the source's text form (ill-formed UTF-8 replaced) as 20
// lowercase hex digits: the same source gives the same key in every run.
std::string recovery_key(std::span<const std::uint8_t> stored);

// The key of one open document's draft: that of the source's text form followed by a line
// break and the document id, so two documents on one file (two windows, or one file opened
// twice) keep drafts of their own; the next draft of the same document replaces its last.
std::string draft_key(std::span<const std::uint8_t> stored, std::string_view id);

// A key as the page gives it: after one trailing "-original" is removed (from a key of at least
// 9 characters), non-empty and only hex digits of either case. Rules out every path trick.
bool valid_key(std::string_view key);

// Milliseconds since the epoch now; 0 before it.
std::uint64_t now_millis();

// Writes or replaces the id's draft, holding the Bases lock across the write, and from the
// first draft on holds the draft's lock for the document. Fails with the registry's refusal,
// the poisoned lock, save::kNotOpened for an id without a save base, the folder's error or
// safe_write's sentence. A lock that cannot be taken does not stop the draft.
tavo::Status write_recovery(const App& app, files::Files& files, save::Bases& bases,
                            const std::string& id, const std::string& draft);

// Every draft and kept original of the folder, newest first; rows of one time keep the
// folder's order. Files that do not read as a record are skipped, and so are the drafts whose
// lock a running process holds (this one included). Fails only with the folder's error.
tavo::Result<std::vector<DraftRow>> list_recoveries(const App& app);

// Grants the draft's document (or the kept copy) again under a fresh id, and holds the draft's
// lock for that id until the draft is discarded or the document closed, so that no other window
// offers it meanwhile. Fails with kNoSuchDraft, kDraftInUse (a running window, this one or
// another, holds it), the
// folder's error, the draft's reader message, "{name} cannot be opened: {reason}", "The kept
// copy cannot be opened: {reason}" or the registry's refusal.
tavo::Result<Restored> restore_recovery(const App& app, files::Files& files,
                                        const std::string& key);

// Removes the id's own draft (the id wins over the key) or the named one, with its lock file; a
// file already gone is success. Fails with the registry's refusal, kNoDraftNamed, kDraftInUse
// (a key whose lock another process holds), the folder's error or the system's error text.
tavo::Status discard_recovery(const App& app, files::Files& files,
                              const std::optional<std::string>& id,
                              const std::optional<std::string>& key);

// The keep step, before a document known by address is rewritten in full: its bytes to
// "{key}-original.pdf" and the note beside it. Answers the copy's path.
tavo::Result<std::filesystem::path> keep_original(const App& app, const files::Source& source,
                                                  const std::string& name,
                                                  std::span<const std::uint8_t> bytes);
// The drop step: removes the kept copy and its note; failures are ignored.
void drop_original(const std::filesystem::path& kept);

// Whether a draft's lock is held now, by this process or by another.
bool held(const std::filesystem::path& dir, std::string_view key);

// Lets go of the locks this process holds for the document (it was closed); its drafts stay
// and are offered like any other once no running window holds them.
void let_go(const std::string& id);

// write_recovery, list_recoveries, restore_recovery and discard_recovery (all synchronous).
command::Table commands();

}  // namespace tavoombra::recovery
