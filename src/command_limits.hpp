// The most a command takes, in one place. Each argument of the table is bounded by the limit
// named for its key: a string by its UTF-8 bytes, any other JSON value by its compact text (its
// strings counted by their bytes). The dispatcher refuses an argument past its limit with a
// sentence before the command's logic runs, and a call whose arguments' text is past their
// limits together before that text is parsed. The raw bodies of save_pdf, save_copy and
// sign_pdf are documents and are not bounded here; their headers are.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "command.hpp"

namespace tavoombra::command::limits {

inline constexpr std::size_t kKiB = 1024;
inline constexpr std::size_t kMiB = 1024 * kKiB;

// Ids of documents and identities, tokens, fingerprints and the sign-in state: tens of bytes.
inline constexpr std::size_t kMaxId = 1 * kKiB;            // 1024
// Keys of settings, recovery drafts and recent-list rows: tens of bytes.
inline constexpr std::size_t kMaxKey = 1 * kKiB;           // 1024
// A file name, or a path written in a document.
inline constexpr std::size_t kMaxName = 16 * kKiB;         // 16384
// A web address handed to the browser.
inline constexpr std::size_t kMaxAddress = 64 * kKiB;      // 65536
// A password, passphrase, recovery secret or sign-in code.
inline constexpr std::size_t kMaxSecret = 4 * kKiB;        // 4096
// A certificate as text; a certificate file is at most 1 MiB too.
inline constexpr std::size_t kMaxCertificate = 1 * kMiB;   // 1048576
// One setting's value: the page's largest, the reading positions, stay in tens of KiB.
inline constexpr std::size_t kMaxSettingValue = 1 * kMiB;  // 1048576
// A signing request with its appearance's picture, or a new identity.
inline constexpr std::size_t kMaxRecord = 8 * kMiB;        // 8388608
// The signature styles sent to sync, each picture at most 512 KiB in the account.
inline constexpr std::size_t kMaxAppearances = 32 * kMiB;  // 33554432
// A recovery draft or a book's annotation set: every added, changed and deleted annotation of
// a large document with their pictures, and the touched form fields; a few MiB at most in use.
inline constexpr std::size_t kMaxDraft = 32 * kMiB;        // 33554432
// The page's layout of the window, kept for the first page at the next start.
inline constexpr std::size_t kMaxLayout = 64 * kKiB;       // 65536
// The pages a view wants pictures of, and the annotations its pictures leave out.
inline constexpr std::size_t kMaxPageList = 4 * kKiB;      // 4096
inline constexpr std::size_t kMaxObjectList = 2 * kMiB;    // 2097152
// An argument whose key has no limit of its own (and the unread keys of one call together).
inline constexpr std::size_t kMaxOther = 64 * kKiB;        // 65536
// A number or a boolean, as text.
inline constexpr std::size_t kMaxNumber = 32;
// Each header of a raw-body call ("ombra-id", "ombra-name" percent-encoded, "ombra-token").
inline constexpr std::size_t kMaxHeader = 64 * kKiB;       // 65536

// The limit of one argument key, and what the argument is in words ("recovery draft").
struct Limit {
    std::string_view key;
    std::size_t max;
    std::string_view noun;
};

// Whether an argument of this type is bounded by its key's limit: strings and JSON values.
bool measured(Type t);

// The limit named for a key; kMaxOther, as "argument", for one with none.
Limit of(std::string_view key);
// Whether a key has a limit of its own (the table's keys all do).
bool named(std::string_view key);

// The most the argument text of one call may take: twice each argument's limit (escapes may
// double a text) and kMaxOther for keys it does not read. Raw-body commands: none.
std::optional<std::size_t> body_limit(const Command& c);

// Refusals, as sentences naming the command and the limits. None when within them.
// `whole` false: the body was read no further than body_size and holds more.
std::optional<std::string> past_body(const Command& c, std::size_t body_size, bool whole = true);
std::optional<std::string> past_limit(const Command& c, const Param& p, const Json& args);
std::optional<std::string> past_headers(const Command& c, const webview::Headers& headers);

// Bytes in words: "900 bytes", "64 KiB", "95.4 MiB".
std::string size_words(std::size_t bytes);

// The compact text size of a value (its strings counted by their bytes), or cap + 1 as soon as
// it is known to be past cap.
std::size_t text_size(const Json& value, std::size_t cap);

}  // namespace tavoombra::command::limits
