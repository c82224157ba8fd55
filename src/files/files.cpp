// Sources, names, ids and reads of the open-document registry.
#include "files/files.hpp"

#include "tavo/os_error.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "content.hpp"
#include "files/paths.hpp"
#include "save/save.hpp"
#include "utf8.hpp"

namespace tavoombra::files {

namespace {

// Turns a path or a content address into a Source, carries out the reads and writes on it, and
// makes the random ids documents are granted under. Path reads go through open_read and report
// failure through errno, so errno must be turned into words before another system call can change
// it; an address is handed to the content layer instead. Reads open the file afresh and keep
// nothing between calls. An id is made by filling a buffer from kernel_random and passing it with
// the clock reading to mix_id.
constexpr std::string_view kContentScheme = "content://";
constexpr std::size_t kContentMinimum = 10;
constexpr std::size_t kReadChunk = 1 << 20;

// An open file descriptor, closed on every path.
class Fd {
public:
    // Takes ownership of fd. A negative value is accepted and stands for a failed open: ok() is
    // then false and nothing is closed.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice. Deleting it also leaves no move, so open_read
    // has to return an unnamed Fd, which is built directly in the caller.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// What a read answers for a file that is not a regular one (a FIFO, a device).
constexpr int kNotRegular = ENODEV;

std::string kind_of(int errnum) {
    return errnum == kNotRegular ? "not a regular file" : error_kind(errnum);
}

// O_NONBLOCK so that a FIFO among dropped or linked files cannot hang the caller in open();
// it changes nothing for regular files. Only a regular file is read: a pipe would wait for a
// writer and a device such as /dev/zero never ends (a folder answers EISDIR).
Fd open_read(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Fd(fd);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after close(), which may change errno itself; the callers word their refusal from
        // this value.
        errno = S_ISDIR(st.st_mode) ? EISDIR : kNotRegular;
        return Fd(-1);
    }
    return Fd(fd);
}

std::string cannot_read(int errnum) { return "the file cannot be read (" + kind_of(errnum) + ")"; }

// Reads exactly out.size() bytes at offset; false with errno set (0 for an early end).
bool read_exact(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n =
            ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // The file ended before out was full, for instance because it shrank after its length was
        // taken. The system reports no error for that, so errno is cleared rather than left at a
        // stale value.
        if (n == 0) {
            errno = 0;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Loops because getrandom may be interrupted or give fewer bytes than asked. After false, out may
// be partly filled and must not be used.
bool kernel_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

unsigned __int128 clock_nanos() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock set before 1970 gives a negative count, which would become a huge number as
    // unsigned, so it counts as 0.
    return ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
}

}  // namespace

std::string error_kind(int errnum) { return tavo::error_kind(errnum); }

Source Source::from_path(std::filesystem::path path) {
    const std::string& s = path.native();
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    // s refers into path, so the address is copied out here and path is moved from only on the
    // other branch.
    if (s.size() >= kContentMinimum && s.starts_with(kContentScheme) &&
        utf8::form(bytes) == utf8::Form::valid) {
        return Source(Content{s});
    }
    return Source(Path{std::move(path)});
}

std::string Source::name() const {
    if (const auto* p = path()) return display_name(*p);
    return kContentName;
}

tavo::Bytes Source::stored() const {
    const std::string& s = path() ? path()->native() : *address();
    return tavo::Bytes(s.begin(), s.end());
}

tavo::Result<tavo::Bytes> Source::read_all() const {
    const auto* p = path();
    if (!p) return content::read_all(content::provider(), *address());
    Fd fd = open_read(*p);
    if (!fd.ok()) return tavo::fail(cannot_read(errno));
    struct stat st {};
    // Only a first guess at the size: when fstat fails or reports 0, the buffer starts at one byte
    // and the loop below finds the real end.
    const std::size_t expected =
        ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    // One byte more than the file's length, so the end is seen without growing.
    tavo::Bytes out(expected + 1);
    std::size_t used = 0;
    for (;;) {
        // A full buffer must grow before the next read: asking for zero bytes would answer 0 and
        // pass for the end of the file. Growth at least doubles the buffer and adds at least 1
        // MiB. A 5-byte file starts with 6 bytes, so after 5 are read one is still free to see the
        // end.
        if (used == out.size()) out.resize(out.size() + std::max(out.size(), kReadChunk));
        const ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return tavo::fail(cannot_read(errno));
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    out.resize(used);
    return out;
}

tavo::Status Source::write_new(std::span<const std::uint8_t> bytes) const {
    if (const auto* a = address()) return content::write_new(content::provider(), *a, bytes);
    auto written = save::safe_write(*path(), bytes);
    if (!written) return written.failure();
    return {};
}

bool operator==(const Source& a, const Source& b) {
    // "/a//b.pdf" equals "/a/b.pdf", but "/a/../b.pdf" does not equal "/b.pdf". The file system is
    // not asked, so two links to one file are different sources.
    if (a.path() && b.path())
        return paths::components(a.path()->native()) == paths::components(b.path()->native());
    if (a.address() && b.address()) return *a.address() == *b.address();
    return false;
}

std::string display_name(const std::filesystem::path& path) {
    const auto last = paths::file_name(path.native());
    return utf8::lossy(last ? *last : std::string_view(path.native()));
}

std::string mix_id(std::span<const std::uint8_t, kIdRandomBytes> random, unsigned __int128 nanos) {
    std::uint8_t mixed[kIdRandomBytes];
    for (std::size_t i = 0; i < kIdRandomBytes; ++i) {
        // The count is 128 bits wide, so the largest shift, 120, stays in range. For a count of
        // 0x0102, byte 0 is XORed with 0x02, byte 1 with 0x01, and the others stay as they were.
        mixed[i] = random[i] ^ static_cast<std::uint8_t>((nanos >> (8 * i)) & 0xFF);
    }
    return hex(mixed);
}

tavo::Result<std::string> fresh_id(RandomFill fill) {
    std::uint8_t random[kIdRandomBytes] = {};
    if (!fill(std::span<std::uint8_t>(random))) return tavo::fail(kNoRandom);
    return mix_id(random, clock_nanos());
}

tavo::Result<std::string> fresh_id() { return fresh_id(kernel_random); }

tavo::Result<std::uint64_t> source_size(const Source& source) {
    const auto* p = source.path();
    if (!p) return tavo::fail(kNoContent);
    struct stat st {};
    if (::stat(p->c_str(), &st) != 0)
        return tavo::fail("it cannot be read (" + error_kind(errno) + ")");
    return static_cast<std::uint64_t>(st.st_size);
}

tavo::Result<tavo::Bytes> read_range(const Source& source, std::uint64_t start,
                                     std::uint64_t length) {
    const auto* p = source.path();
    if (!p) {
        // The document's length is not known here, so only the cap is applied to the request.
        return content::read_range(content::provider(), *source.address(), start,
                                   std::min(length, kMaxReadRange));
    }
    Fd fd = open_read(*p);
    if (!fd.ok()) return tavo::fail(cannot_read(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return tavo::fail(os_error(errno));
    const auto file_length = static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
    // Must come before the subtraction below, which would wrap around for a start past the end.
    if (start >= file_length) return tavo::Bytes{};
    // With 100 bytes in the file, start 90 and length 50 give min(50, 10, 16777216) = 10.
    // Comparing with what remains, instead of adding start and length, cannot overflow for a huge
    // length.
    const std::uint64_t n = std::min({length, file_length - start, kMaxReadRange});
    tavo::Bytes out(static_cast<std::size_t>(n));
    if (!read_exact(fd.get(), out, start)) return tavo::fail(cannot_read(errno));
    return out;
}

tavo::Status pdf_marker(std::span<const std::uint8_t> head) {
    constexpr std::string_view kMarker = "%PDF-";
    if (std::search(head.begin(), head.end(), kMarker.begin(), kMarker.end()) != head.end()) {
        return {};
    }
    return tavo::fail(head.empty() ? "it is empty" : "it is not a PDF");
}

tavo::Status looks_like_pdf(const Source& source) {
    const auto* p = source.path();
    if (!p) {
        auto head = content::read_range(content::provider(), *source.address(), 0, kPdfHeadBytes);
        if (!head) return tavo::fail("it cannot be read");
        return pdf_marker(*head);
    }
    Fd fd = open_read(*p);
    if (!fd.ok()) return tavo::fail("it cannot be read (" + kind_of(errno) + ")");
    std::uint8_t head[kPdfHeadBytes];
    std::size_t got = 0;
    // One read may give less than was asked, so it goes on until head is full or the file ends.
    // Only the first got bytes are passed on, as the rest of head is never initialised.
    while (got < sizeof head) {
        const ssize_t n = ::read(fd.get(), head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return tavo::fail("it cannot be read (" + error_kind(errno) + ")");
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return pdf_marker(std::span(head, got));
}

}  // namespace tavoombra::files
