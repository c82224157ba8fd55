// What undoes a write in place: recorded in the program's own folder before the file's first byte
// changes, removed once the write is on disk, and used after a crash to cut a torn file back to
// the bytes it held before.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "save/detail.hpp"
#include "save/save.hpp"
#include "tavo/hex.hpp"

namespace tavoombra::save {

namespace {

// The three extensions tell apart the files kept for one target under the same key: the record,
// the old bytes it vouches for, and the sentence still to be shown. undo_every_torn finds its work
// by the first one alone.
constexpr std::string_view kRecordExtension = ".undo";
constexpr std::string_view kTailExtension = ".tail";
// The sentence of a file put back at start, kept until the file is opened and the window says it.
constexpr std::string_view kSaidExtension = ".said";
// Ten bytes of the digest give a key of 20 hex digits, so the length of the target's path never
// matters to the name.
constexpr std::size_t kKeyBytes = 10;

// The key hashes the path's bytes as spelled, so two spellings of one file give two keys. Whoever
// records, finishes or undoes a write must therefore name the file by the same path, the one left
// after links are followed.
std::string key_of(const std::filesystem::path& path) {
    const std::string& text = path.native();
    const Sha256 digest = detail::sha256(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return tavo::hex(std::span(digest.data(), kKeyBytes));
}

std::filesystem::path record_of(const std::filesystem::path& folder, const std::string& key) {
    return folder / (key + std::string(kRecordExtension));
}

std::filesystem::path tail_of(const std::filesystem::path& folder, const std::string& key) {
    return folder / (key + std::string(kTailExtension));
}

std::filesystem::path said_of(const std::filesystem::path& folder, const std::string& key) {
    return folder / (key + std::string(kSaidExtension));
}

// The sentence kept for the file, once: it goes as it is read.
std::optional<std::string> take_said(const std::filesystem::path& folder, const std::string& key) {
    std::ifstream in(said_of(folder, key), std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::error_code ignored;
    std::filesystem::remove(said_of(folder, key), ignored);
    return text;
}

std::string hex_of(const Sha256& sha) { return tavo::hex(sha); }

nlohmann::json to_json(const UndoRecord& r) {
    return {{"path", r.path.native()}, {"device", r.device},   {"inode", r.inode},
            {"from", r.from},         {"old_len", r.old_len}, {"old_sha", hex_of(r.old_sha)},
            {"new_len", r.new_len},   {"new_sha", hex_of(r.new_sha)}};
}

// Takes exactly 64 hex digits, two for each byte with the high half first: "a0" becomes 10 * 16 +
// 0 = 160. Anything else, null included, answers none.
std::optional<Sha256> sha_of(const nlohmann::json& j) {
    if (!j.is_string() || j.get<std::string>().size() != 64) return std::nullopt;
    const std::string text = j.get<std::string>();
    Sha256 out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = tavo::hex_value(text[i * 2]);
        const int low = tavo::hex_value(text[i * 2 + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return out;
}

// Answers none alike for a record that is absent, is not JSON, lacks a field or contradicts
// itself, so callers handle one case. Parsing runs without exceptions: broken text gives a
// discarded value, which is not an object.
std::optional<UndoRecord> read_record(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    UndoRecord r;
    try {
        r.path = j.at("path").get<std::string>();
        r.device = j.at("device").get<std::uint64_t>();
        r.inode = j.at("inode").get<std::uint64_t>();
        r.from = j.at("from").get<std::uint64_t>();
        r.old_len = j.at("old_len").get<std::uint64_t>();
        r.new_len = j.at("new_len").get<std::uint64_t>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    // A missing digest becomes null here, which sha_of refuses, so this lookup needs no place in
    // the try block.
    auto old_sha = sha_of(j.value("old_sha", nlohmann::json()));
    auto new_sha = sha_of(j.value("new_sha", nlohmann::json()));
    // undo subtracts `from` from `old_len` as unsigned numbers; a record with `from` beyond the
    // old length would wrap to a huge count.
    if (!old_sha || !new_sha || r.from > r.old_len) return std::nullopt;
    r.old_sha = *old_sha;
    r.new_sha = *new_sha;
    return r;
}

// Answers fewer than `n` bytes when the file ends early, which is no error here: undo compares a
// digest, and a short read fails to match it.
tavo::Result<tavo::Bytes> read_span(int fd, std::uint64_t at, std::uint64_t n) {
    tavo::Bytes out(static_cast<std::size_t>(n));
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return tavo::fail(detail::os_error(errno));
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    out.resize(done);
    return out;
}

tavo::Status write_span(int fd, std::uint64_t at, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        // A write that takes no bytes counts as an I/O error, since retrying it could loop
        // forever.
        if (n <= 0) return tavo::fail(detail::os_error(n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

void forget(const std::filesystem::path& folder, const std::string& key) {
    std::error_code ignored;
    // The record goes first: if the program stops between the two removals, what remains is a tail
    // that no record points to, and it is never applied.
    std::filesystem::remove(record_of(folder, key), ignored);
    std::filesystem::remove(tail_of(folder, key), ignored);
}

// Puts the file of one record back as it was before its write, unless that write finished or the
// file is no longer the one written. Answers whether bytes were put back.
tavo::Result<bool> undo(const UndoRecord& r, const std::filesystem::path& tail_file) {
    // The recorded path already had its links followed, so a link found there now is refused
    // rather than written through. O_NONBLOCK keeps the open from waiting on a special file that
    // took the name.
    int fd = ::open(r.path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // A file that is gone has nothing to put back; answering false lets undo_torn drop its record.
    if (fd < 0) return errno == ENOENT ? tavo::Result<bool>(false) : tavo::fail(detail::os_error(errno));
    // Closes the descriptor on each way out. The answer is built before the close, so errno is
    // read before close can change it.
    auto done = [&](tavo::Result<bool> answer) {
        ::close(fd);
        return answer;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return done(tavo::fail(detail::os_error(errno)));
    // Another device or inode means the path now names a different file, whose bytes the recorded
    // tail must not overwrite.
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != r.device ||
        static_cast<std::uint64_t>(st.st_ino) != r.inode)
        return done(false);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A crash can fall after the write finished but before its record went. With `from` 1000 and
    // `new_len` 1500, a 1500-byte file whose last 500 bytes match `new_sha` is complete and is
    // left alone.
    if (size == r.new_len && size >= r.from) {
        auto written = read_span(fd, r.from, r.new_len - r.from);
        if (written && detail::sha256(*written) == r.new_sha) return done(false);
    }
    std::ifstream in(tail_file, std::ios::binary);
    const tavo::Bytes old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Checked before the first byte is put back, so a missing or damaged tail leaves the file
    // untouched. A write that only appended has `from` equal to `old_len` and an empty tail.
    if (old.size() != r.old_len - r.from || detail::sha256(old) != r.old_sha)
        return done(tavo::fail("what undoes the write is damaged"));
    // With `from` 1000, `old_len` 1200 and `new_len` 1500, 200 old bytes go back at 1000 and the
    // file is then cut to 1200. Bytes before `from` are neither read nor written. If this is
    // itself interrupted, the record is still there and the same steps can run again.
    if (auto put = write_span(fd, r.from, old); !put) return done(put.failure());
    // The flush must succeed before true is answered, because undo_torn then deletes the only
    // means of undoing.
    if (::ftruncate(fd, static_cast<off_t>(r.old_len)) != 0 || ::fsync(fd) != 0)
        return done(tavo::fail(detail::os_error(errno)));
    return done(true);
}

}  // namespace

std::string undone_sentence(const std::filesystem::path& path) {
    return "“" + lossy_name(path) +
           "” was left half written by a save that did not finish, so Ombra put back its bytes as "
           "they were before that save.";
}

// `r.path` must already have its links followed, since undo_torn looks the record up under the
// resolved path. A failure at any step reaches the caller, which must not start its write.
tavo::Status UndoLog::record(const UndoRecord& r, std::span<const std::uint8_t> old_tail) const {
    if (folder.empty()) return {};
    std::error_code e;
    std::filesystem::create_directories(folder, e);
    if (e) return tavo::fail(detail::os_error(e.value()));
    const std::string key = key_of(r.path);
    // The old bytes first: the record, written last, is what makes them count.
    if (auto w = safe_write(tail_of(folder, key), old_tail); !w) return w.failure();
    const std::string text = to_json(r).dump();
    if (auto w = safe_write(record_of(folder, key),
                            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        !w)
        return w.failure();
    return {};
}

void UndoLog::done(const std::filesystem::path& path) const {
    if (!folder.empty()) forget(folder, key_of(path));
}

tavo::Result<std::optional<std::string>> UndoLog::undo_torn(const std::filesystem::path& path) const {
    if (folder.empty()) return std::optional<std::string>();
    auto target = through_links(path);
    if (!target) return target.failure();
    const std::string key = key_of(*target);
    auto r = read_record(record_of(folder, key));
    // Without a usable record, a leftover tail is worthless and is cleared. The file may still
    // have been put back at program start, in which case the sentence kept then is answered now.
    if (!r) {
        forget(folder, key);
        return take_said(folder, key);
    }
    auto undone = undo(*r, tail_of(folder, key));
    // Returns before forget, so the record and its tail stay for another try.
    if (!undone) return undone.failure();
    forget(folder, key);
    // Nothing was put back, as when the write had finished, so the record is dropped and there is
    // nothing to say.
    if (!*undone) return std::optional<std::string>();
    return std::optional<std::string>(undone_sentence(r->path));
}

std::vector<std::string> UndoLog::undo_every_torn() const {
    std::vector<std::string> said;
    std::vector<std::filesystem::path> records;
    std::error_code e;
    // Paths are gathered before any is handled, because undo_torn removes files from this same
    // folder and would disturb the iteration. A folder that cannot be opened sets `e` and gives no
    // entries.
    for (const auto& entry : std::filesystem::directory_iterator(folder, e)) {
        if (entry.path().extension() == kRecordExtension) records.push_back(entry.path());
    }
    for (const auto& record : records) {
        auto r = read_record(record);
        // An unreadable record names no file to report, so it is passed over and stays in the
        // folder.
        if (!r) continue;
        auto undone = undo_torn(r->path);
        if (!undone) {
            said.push_back("“" + lossy_name(r->path) +
                           "” may be half written by a save that did not finish: " + undone.error());
        } else if (*undone) {
            said.push_back(**undone);
            // Said again in the window when the file is next opened.
            (void)safe_write(said_of(folder, key_of(r->path)),
                             std::span(reinterpret_cast<const std::uint8_t*>((*undone)->data()),
                                       (*undone)->size()));
        }
    }
    return said;
}

}  // namespace tavoombra::save
