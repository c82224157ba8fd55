/*
 * Reads, appends and replaces files through POSIX calls, turning errno into failures, and keeps a
 * list of files set aside. Existing names are opened without blocking and then checked to be
 * regular files. A replacement is written in full under a temporary name and then renamed, while
 * keep_beside stores copies under names that were free. Two locks serve the threads of this
 * process: one for replacements, one for the list.
 */
#include "tavo-recent/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include "tavo-recent/rfc3339.hpp"

namespace tavo_recent::io {

namespace {

tavo::Failure system_failure(int err) { return tavo::fail(std::strerror(err)); }

constexpr const char* kShortWrite = "failed to write whole buffer";

// Shared by every write_then_rename call, so two threads using the same temporary name cannot mix
// their bytes. It does not hold back other processes.
std::mutex& rewriting() {
    static std::mutex m;
    return m;
}

constexpr int kMaxKeptNames = 100;  // kept copies of one file within one second

struct Noted {
    std::mutex lock;
    std::vector<SetAside> list;
};

Noted& noted() {
    static Noted n;
    return n;
}

}  // namespace

// Goes on after a partial write with the bytes that remain, and repeats a call that a signal
// interrupted.
tavo::Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return system_failure(errno);
        // Without this exit a write that makes no progress would loop for ever.
        if (n == 0) return tavo::fail(kShortWrite);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// missing may be null; it becomes true only when open reports ENOENT, so a caller can tell an
// absent file from an unreadable one.
tavo::Result<std::string> read_file(const std::filesystem::path& file, bool* missing) {
    if (missing) *missing = false;
    // Without blocking, and only a regular file: a FIFO in place of a state file would wait for
    // a writer for ever, a device such as /dev/zero would never end.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (missing) *missing = errno == ENOENT;
        return system_failure(errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, because close may change errno.
        const int err = errno;
        ::close(fd);
        return system_failure(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return S_ISDIR(st.st_mode) ? system_failure(EISDIR) : tavo::fail(kNotRegular);
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return system_failure(err);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::optional<std::string> read_whole(const std::filesystem::path& file) {
    auto r = read_file(file);
    if (!r) return std::nullopt;
    return std::move(*r);
}

tavo::Status make_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return tavo::fail(ec.message());
    return {};
}

// Makes one write call instead of using write_all: with O_APPEND each write lands at the current
// end, so a record is not continued after another writer's bytes. A partial write is reported as a
// failure, and the part written stays in the file.
tavo::Status append(const std::filesystem::path& file, std::string_view bytes) {
    // O_NONBLOCK: opening a FIFO for writing would otherwise wait for a reader.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                    0666);
    // ENXIO: a FIFO that nobody reads (or a device without its driver) stands at the name.
    if (fd < 0) return errno == ENXIO ? tavo::fail(kNotRegular) : system_failure(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return tavo::fail(kNotRegular);
    }
    ssize_t n;
    do {
        n = ::write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    if (n < 0) return system_failure(err);
    if (static_cast<std::size_t>(n) != bytes.size()) return tavo::fail(kShortWrite);
    return {};
}

// temp and target have to be on the same file system, or the rename fails. Readers of target see
// either the old content or the new, not a mixture.
tavo::Status write_then_rename(const std::filesystem::path& temp,
                               const std::filesystem::path& target, std::string_view bytes) {
    std::lock_guard lock(rewriting());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                    0666);
    if (fd < 0) return errno == ENXIO ? tavo::fail(kNotRegular) : system_failure(errno);
    if (struct stat st {}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return tavo::fail(kNotRegular);
    }
    tavo::Status written = write_all(fd, bytes);
    // The data is flushed before the rename, so that after a crash the target name does not stand
    // for content that never reached the disk.
    if (written && ::fsync(fd) != 0) written = system_failure(errno);
    // close can report a late write error; it counts only if nothing failed earlier.
    if (::close(fd) != 0 && written) written = system_failure(errno);
    if (!written) return written;
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return system_failure(err);
    }
    return {};
}

// Creates the file or fails: O_EXCL refuses any existing name, a symbolic link included. exists
// must not be null.
tavo::Status write_new_private(const std::filesystem::path& file, std::string_view bytes,
                               bool* exists) {
    *exists = false;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        *exists = errno == EEXIST;
        return system_failure(errno);
    }
    ::fchmod(fd, 0600);  // best effort: open already asked for the private mode
    tavo::Status written = write_all(fd, bytes);
    if (written && ::fsync(fd) != 0) written = system_failure(errno);
    if (::close(fd) != 0 && written) written = system_failure(errno);
    // This call created the file, so removing the incomplete copy cannot hit someone else's.
    if (!written) ::unlink(file.c_str());
    return written;
}

tavo::Result<std::filesystem::path> keep_beside(const std::filesystem::path& file,
                                                std::string_view bytes) {
    const std::string base = file.string() + ".bad-" + std::to_string(rfc3339::now_seconds());
    std::string why = "every name was taken";
    // Tries state.bad-1700000000 first, then the same name with .1 up to .99.
    for (int n = 0; n < kMaxKeptNames; ++n) {
        std::filesystem::path name = n == 0 ? base : base + "." + std::to_string(n);
        bool exists = false;
        auto kept = write_new_private(name, bytes, &exists);
        if (kept) return name;
        why = kept.error();
        // Another name helps only against a collision; a full disk or a forbidden folder would
        // fail again.
        if (!exists) break;
    }
    return tavo::fail(why);
}

void note_set_aside(SetAside aside) {
    std::lock_guard lock(noted().lock);
    noted().list.push_back(std::move(aside));
}

// Hands over the list and leaves it empty under one lock, so each entry is given out once.
std::vector<SetAside> take_set_aside() {
    std::lock_guard lock(noted().lock);
    return std::exchange(noted().list, {});
}

}  // namespace tavo_recent::io
