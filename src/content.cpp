// The content-address layer: reads, whole writes and the save over a document by address.
#include "content.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <optional>

#include "files/files.hpp"

namespace tavoombra::content {

namespace {

// The most asked of a stream in one read; skip also keeps a buffer of this size on the stack.
constexpr std::size_t kChunk = 1 << 16;

// Left open at the bracket: save_in_place adds the reason and closes it.
constexpr std::string_view kKeepFailed =
    "failed:Ombra could not keep a copy of the document before saving, so nothing was written (";
// This and the next two begin with a space because they are joined to a finished sentence.
constexpr std::string_view kAsBefore = " The document is as it was before this save.";
constexpr std::string_view kPartlyAppended =
    " The document as it was is still at its start, followed by part of this save; save a "
    "copy to keep your changes.";
constexpr std::string_view kKeptOffered =
    " The document as it was before this save is kept, and File > Recover offers it.";

// Error numbers of the system are worded by files::error_kind; a provider's own category supplies
// its own message.
std::string unreadable(std::error_code e) {
    const bool system =
        e.category() == std::system_category() || e.category() == std::generic_category();
    return "the document cannot be read (" + (system ? files::error_kind(e.value()) : e.message()) +
           ")";
}

// Appends up to `limit` bytes of the stream to out (all of it when limit is none).
std::error_code read_into(Stream& stream, tavo::Bytes& out, std::optional<std::uint64_t> limit) {
    for (;;) {
        std::size_t want = kChunk;
        if (limit) {
            // `out` must not hold more than the limit on entry, or this subtraction wraps round;
            // the callers pass it empty.
            const std::uint64_t left = *limit - out.size();
            if (left == 0) return {};
            want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
        }
        const std::size_t at = out.size();
        // The buffer grows by what is asked for, is read into directly, and is then cut to what
        // arrived. With a limit of 100000 and full reads, that is 65536 bytes and then 34464. A
        // read of zero bytes means the end, so a short document gives a short result and no error.
        out.resize(at + want);
        std::size_t got = 0;
        if (auto e = stream.read(std::span(out).subspan(at, want), got)) {
            out.resize(at);
            return e;
        }
        out.resize(at + got);
        if (got == 0) return {};
    }
}

// Reads and drops `count` bytes, or fewer when the document ends first.
std::error_code skip(Stream& stream, std::uint64_t count) {
    std::uint8_t scratch[kChunk];
    while (count > 0) {
        std::size_t got = 0;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, kChunk));
        if (auto e = stream.read(std::span(scratch, want), got)) return e;
        if (got == 0) return {};
        count -= got;
    }
    return {};
}

// Writes, flushes and syncs: the first failure.
std::error_code put(Stream& stream, std::span<const std::uint8_t> bytes) {
    // The sync comes last because it can only make durable what the flush has already handed on.
    if (auto e = stream.write_all(bytes)) return e;
    if (auto e = stream.flush()) return e;
    return stream.sync();
}

bool is_expected(const tavo::Bytes& bytes, const Expected& expected) {
    std::array<std::uint8_t, 32> digest{};
    SHA256(bytes.data(), bytes.size(), digest.data());
    return bytes.size() == expected.length && digest == expected.sha256;
}

bool starts_with_expected(std::span<const std::uint8_t> bytes, const Expected& expected) {
    // Must come before the hash, which reads expected.length bytes from the start. Bytes after
    // those are not looked at.
    if (bytes.size() < expected.length) return false;
    std::array<std::uint8_t, 32> digest{};
    SHA256(bytes.data(), static_cast<std::size_t>(expected.length), digest.data());
    return digest == expected.sha256;
}

// Opens the address afresh, so callers close their writing stream first. Lengths are compared as
// well as contents, and a document that cannot be read counts as not matching.
bool reads_back(Provider& provider, std::string_view address, std::span<const std::uint8_t> bytes) {
    auto back = read_all(provider, address);
    return back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end());
}

// Opens "rwt", or "w" when that mode is refused.
tavo::Result<std::unique_ptr<Stream>> open_truncating(Provider& provider,
                                                      std::string_view address) {
    auto stream = provider.open(address, kTruncate);
    // Only a refusal leads to the second mode; other failures go back to the caller as they are.
    if (!stream && refused(stream.error())) stream = provider.open(address, kWrite);
    return stream;
}

// The append road of save_in_place: none when the provider refuses appending, else its answer.
std::optional<tavo::Result<bool>> append(Provider& provider, std::string_view address,
                                         const Expected& expected, const tavo::Bytes& current,
                                         std::span<const std::uint8_t> bytes) {
    auto stream = provider.open(address, kAppend);
    if (!stream && refused(stream.error())) return std::nullopt;
    if (!stream) return tavo::Result<bool>(stream.failure());
    // Only the part past the current content is written, which is right only because save_in_place
    // has checked that `bytes` begins with it.
    std::error_code failure = put(**stream, bytes.subspan(current.size()));
    stream->reset();
    if (!failure && reads_back(provider, address, bytes)) return tavo::Result<bool>(false);

    // Tries to cut the document back to its old length. The results are ignored because the read
    // below decides which sentence is true.
    if (auto undo = provider.open(address, kReadWrite)) {
        (void)(*undo)->set_len(current.size());
        (void)(*undo)->sync();
    }
    const std::string reason = failure ? io(failure) : std::string(kSaveNotReadBack);
    auto now = read_all(provider, address);
    const bool restored = now && is_expected(*now, expected);
    return tavo::Result<bool>(
        tavo::fail("failed:" + reason + std::string(restored ? kAsBefore : kPartlyAppended)));
}

}  // namespace

tavo::Result<Info> NoProvider::info(std::string_view) { return tavo::fail(kNoProvider); }

tavo::Result<std::unique_ptr<Stream>> NoProvider::open(std::string_view, std::string_view) {
    return tavo::fail(kNoProvider);
}

Provider& provider() {
    static NoProvider none;
    return none;
}

// A refusal is known only by the word its error text begins with, so a provider has to start the
// text with kRefusedWord for the fallbacks here to be tried.
bool refused(std::string_view error) { return error.starts_with(kRefusedWord); }

std::string io(std::error_code error) {
    // Compared with portable conditions, so an error of another category that maps to one of them
    // gets the same sentence.
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        return "Ombra is not allowed to write there.";
    if (error == std::errc::no_space_on_device) return "The storage is full.";
    const bool system =
        error.category() == std::system_category() || error.category() == std::generic_category();
    return "The document could not be written (" +
           (system ? files::os_error(error.value()) : error.message()) + ").";
}

tavo::Result<tavo::Bytes> read_range(Provider& provider, std::string_view address,
                                     std::uint64_t start, std::uint64_t length) {
    auto stream = provider.open(address, kRead);
    if (!stream) return stream.failure();
    // A failed seek is not an error: the bytes before `start` are read and dropped instead, which
    // needs the stream to be still at its beginning. The result may be shorter than `length`, or
    // empty, when the document ends early.
    if ((*stream)->seek(start)) {
        if (auto e = skip(**stream, start)) return tavo::fail(unreadable(e));
    }
    tavo::Bytes out;
    if (auto e = read_into(**stream, out, length)) return tavo::fail(unreadable(e));
    return out;
}

tavo::Result<tavo::Bytes> read_all(Provider& provider, std::string_view address) {
    auto stream = provider.open(address, kRead);
    if (!stream) return stream.failure();
    tavo::Bytes out;
    if (auto e = read_into(**stream, out, std::nullopt)) return tavo::fail(unreadable(e));
    return out;
}

// Opening may empty what is at the address and no copy is kept, so a failure can leave it empty or
// partly written. Success is reported only after the bytes have been read back and match.
tavo::Status write_new(Provider& provider, std::string_view address,
                       std::span<const std::uint8_t> bytes) {
    auto stream = open_truncating(provider, address);
    if (!stream) return stream.failure();
    std::error_code failure = put(**stream, bytes);
    stream->reset();
    if (failure) return tavo::fail(io(failure));
    auto back = read_all(provider, address);
    if (!back) return back.failure();
    if (!std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()))
        return tavo::fail(std::string(kNotReadBack));
    return {};
}

// Writes nothing unless the document still has the expected length and digest. Bytes that begin
// with the current content are appended: for a document of 1000 bytes and a save of 1200, only the
// last 200 are written. Otherwise, or when appending is refused, the content is handed to `keep`
// and the document is rewritten whole. The answer is false after an append and true after a
// rewrite.
tavo::Result<bool> save_in_place(Provider& provider, std::string_view address,
                                 const Expected& expected, std::span<const std::uint8_t> bytes,
                                 const Keep& keep, const Discard& discard) {
    auto current = read_all(provider, address);
    if (!current) return current.failure();
    if (!is_expected(*current, expected)) return tavo::fail(std::string(kChanged));
    if (bytes.size() >= current->size() && starts_with_expected(bytes, expected)) {
        // Only a refusal to append goes on to the rewrite; a failed append is answered here,
        // without a kept copy.
        if (auto appended = append(provider, address, expected, *current, bytes)) return *appended;
    }

    // Kept before the document is opened for truncating: opening it so may already empty it,
    // and a failure to keep must leave it as it was.
    auto kept = keep(*current);
    if (!kept) return tavo::fail(std::string(kKeepFailed) + kept.error() + ").");
    auto stream = open_truncating(provider, address);
    // Refused in both modes, the document was not opened for writing, so the kept copy is not
    // needed.
    if (!stream && refused(stream.error())) {
        discard(*kept);
        return tavo::fail(std::string(kReadOnly));
    }
    // Any other failure to open may have emptied the document already: the copy stays.
    if (!stream) return stream.failure();
    std::error_code failure = put(**stream, bytes);
    stream->reset();
    // The copy is given up only once the new content has been read back; otherwise it stays and
    // the answer points to it.
    if (!failure && reads_back(provider, address, bytes)) {
        discard(*kept);
        return true;
    }
    const std::string reason = failure ? io(failure) : std::string(kSaveNotReadBack);
    return tavo::fail("failed:" + reason + std::string(kKeptOffered));
}

tavo::Result<std::uint64_t> save_over(Provider& provider, std::string_view address,
                                      const Expected& expected, std::span<const std::uint8_t> bytes,
                                      const Keep& keep, const Discard& discard) {
    auto saved = save_in_place(provider, address, expected, bytes, keep, discard);
    if (!saved) return saved.failure();
    // Asked after the save, so the time belongs to the document as written. An error from here
    // comes when the new content is already in place.
    auto info = provider.info(address);
    if (!info) return info.failure();
    return info->modified;
}

}  // namespace tavoombra::content
