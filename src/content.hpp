// Documents known by a content address ("content://..."): every read and write of one goes
// through a content provider. This build carries exactly one, NoProvider, which refuses every
// address, so each road below ends at its first step with that refusal; the roads are written
// out whole for a provider that answers.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "tavo/result.hpp"

namespace tavoombra::content {

inline constexpr const char* kNoProvider = "this system does not open documents by content address";

// Open modes.
inline constexpr std::string_view kRead = "r";
inline constexpr std::string_view kAppend = "wa";
inline constexpr std::string_view kReadWrite = "rw";
inline constexpr std::string_view kTruncate = "rwt";
inline constexpr std::string_view kWrite = "w";

// A provider's error text that begins so means "not that mode for that address".
inline constexpr std::string_view kRefusedWord = "refused:";

inline constexpr std::string_view kChanged =
    "changed:The document was changed outside Ombra since it was opened.";
inline constexpr std::string_view kReadOnly =
    "readonly:This place does not let Ombra save over the document safely. Save a copy instead.";
inline constexpr std::string_view kNotReadBack = "The document did not read back as written.";
inline constexpr std::string_view kSaveNotReadBack =
    "The saved document did not read back as written.";

// One opened document, closed when dropped. Every operation answers the system error it met,
// or none.
class Stream {
public:
    virtual ~Stream() = default;
    // Up to out.size() bytes into out; `got` 0 at the end.
    virtual std::error_code read(std::span<std::uint8_t> out, std::size_t& got) = 0;
    // To an absolute offset; a stream that cannot seek answers an error.
    virtual std::error_code seek(std::uint64_t offset) = 0;
    virtual std::error_code write_all(std::span<const std::uint8_t> bytes) = 0;
    virtual std::error_code flush() = 0;
    virtual std::error_code set_len(std::uint64_t length) = 0;
    virtual std::error_code sync() = 0;
};

// What the save over a document needs to know of it: its modification time in milliseconds
// since the epoch.
struct Info {
    std::uint64_t modified = 0;
};

// Hands out documents by address. Error texts are passed on unchanged, except those that begin
// with kRefusedWord, which make callers try another mode.
class Provider {
public:
    virtual ~Provider() = default;
    virtual tavo::Result<Info> info(std::string_view address) = 0;
    virtual tavo::Result<std::unique_ptr<Stream>> open(std::string_view address,
                                                       std::string_view mode) = 0;
    virtual void persist() = 0;
};

// This build's provider: info and open answer kNoProvider, persist does nothing. Stateless.
class NoProvider final : public Provider {
public:
    tavo::Result<Info> info(std::string_view address) override;
    tavo::Result<std::unique_ptr<Stream>> open(std::string_view address,
                                               std::string_view mode) override;
    void persist() override {}
};

// The one shared provider of the process.
Provider& provider();

// Whether a provider's error text is a refusal of the mode.
bool refused(std::string_view error);

// The sentence for a failed write: "Ombra is not allowed to write there.", "The storage is
// full.", or "The document could not be written ({})." with the system's full text.
std::string io(std::error_code error);

// Up to `length` bytes from `start` (fewer at the end). A stream that cannot seek is read and
// the first bytes dropped. "the document cannot be read ({kind})" on a read failure; the
// provider's open error as it is.
tavo::Result<tavo::Bytes> read_range(Provider& provider, std::string_view address,
                                     std::uint64_t start, std::uint64_t length);

// The whole document; failures as for read_range.
tavo::Result<tavo::Bytes> read_all(Provider& provider, std::string_view address);

// Replaces the whole document: opened "rwt" (or "w" when that is refused), written, flushed,
// synced and read back. Open errors as they are; write failures through io(); a different
// read-back is kNotReadBack.
tavo::Status write_new(Provider& provider, std::string_view address,
                       std::span<const std::uint8_t> bytes);

// The document as the window last knew it.
struct Expected {
    std::array<std::uint8_t, 32> sha256{};
    std::uint64_t length = 0;
};

// Stores a copy of the document's current bytes before it is rewritten whole, answering where
// it lies; Discard drops that copy again.
using Keep = std::function<tavo::Result<std::filesystem::path>(std::span<const std::uint8_t>)>;
using Discard = std::function<void(const std::filesystem::path&)>;

// Saves `bytes` over the document: appended after it when the provider allows and the bytes
// begin with it (false), else rewritten whole (true). Refusals: the read's failure, kChanged
// unless the document is as expected, kReadOnly when neither "rwt" nor "w" is allowed (nothing
// kept, nothing written), and "failed:" sentences. The copy is kept before the document is
// opened for truncating, so a failure to keep leaves the document untouched.
tavo::Result<bool> save_in_place(Provider& provider, std::string_view address,
                                 const Expected& expected, std::span<const std::uint8_t> bytes,
                                 const Keep& keep, const Discard& discard);

// save_pdf's road for an address: save_in_place, then the provider's info; answers the
// document's modification time.
tavo::Result<std::uint64_t> save_over(Provider& provider, std::string_view address,
                                      const Expected& expected, std::span<const std::uint8_t> bytes,
                                      const Keep& keep, const Discard& discard);

}  // namespace tavoombra::content
