// The atomic writer of documents, copies, exports, drafts and side files.
#include "save/save.hpp"

#include "files/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include "save/detail.hpp"
#include "tavo/hex.hpp"
#include "tavo/utf8.hpp"

namespace tavoombra::save {

namespace {

// Puts bytes on disk in two ways, both following symbolic links to the real target first.
// safe_write fills a temporary beside the target, flushes it and renames it over the old name, so
// a reader finds either the old file or the new one. write_in_place keeps the same inode, rewrites
// only from the first differing byte, and needs its undo record stored before it changes anything.
// Both ask last_look just before they touch the target and afterwards report through Replacing,
// when the caller gave one. System errors come back mostly as sentences a person can read.
constexpr std::string_view kTemporarySuffix = ".ombra-part";
constexpr int kMaxLinks = 40;
constexpr std::size_t kIdBytes = 16;

std::string sentence(int error) {
    switch (error) {
        case ENOENT:
            return "The folder is no longer there.";
        case EACCES:
        case EPERM:
            return "Ombra is not allowed to write there.";
        case EROFS:
            return "That disk is read-only.";
        case ENOSPC:
            return "The disk is full.";
        // What a person may meet, in words rather than the system's.
        case EDQUOT:
            return "Your share of that disk is used up.";
        case ELOOP:
            return "The file's place goes through a loop of symbolic links.";
        case ENAMETOOLONG:
            return "The file's name or place is too long for that disk.";
        case EISDIR:
            return "A folder of that name is in the way.";
        case ENOTDIR:
            return "Part of the file's place is not a folder.";
        case EFBIG:
            return "The file is too large for that disk.";
        case EBUSY:
        case ETXTBSY:
            return "The file is in use and cannot be replaced.";
        case EIO:
            return "The disk reported an error while the file was written.";
        default:
            return "The file could not be written (" + detail::os_error(error) + ").";
    }
}

// getrandom may be interrupted or return fewer bytes than asked, so the loop goes on until all of
// raw is filled.
tavo::Result<std::string> fresh_id() {
    std::uint8_t raw[kIdBytes];
    std::size_t got = 0;
    while (got < sizeof raw) {
        ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return tavo::fail(sentence(errno));
        got += static_cast<std::size_t>(n);
    }
    return tavo::hex(raw);
}

tavo::Status write_piece(const Io& io, int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = io.write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return tavo::fail(sentence(errno));
        // A write that takes no bytes sets no errno and would repeat for ever, so it counts as a
        // failure.
        if (n == 0)
            return tavo::fail("The file could not be written (failed to write whole buffer).");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Writes everything, repeating writes cut short or interrupted by a signal.
tavo::Status write_all(const Io& io, int fd, const Pieces& pieces) {
    for (auto piece : pieces) {
        if (auto w = write_piece(io, fd, piece); !w) return w;
    }
    return {};
}


// Opens the folder a second time for reading, because fsync does not work on the O_PATH handle
// that safe_write holds. A folder that cannot be read is left unflushed without an error.
void flush_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// Follows one link per turn and returns the first path that is not a link, or that does not exist
// yet, so a new file can be saved through a dangling link. A chain of 39 links resolves; a
// fortieth gives the loop error.
tavo::Result<std::filesystem::path> through_links(std::filesystem::path p) {
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::string target(PATH_MAX, '\0');
        ssize_t n = readlink(p.c_str(), target.data(), target.size());
        // A result that fills the whole buffer may have been cut short, so it is not followed.
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return p;
        target.resize(static_cast<std::size_t>(n));
        std::filesystem::path next(target);
        // A relative target counts from the folder of the link, not from the working folder:
        // /a/link pointing to b/c becomes /a/b/c.
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return tavo::fail(sentence(ELOOP));
}

const Io& system_io() {
    static const Io io{
        [](int dir, const char* name, int flags, mode_t mode) {
            return ::openat(dir, name, flags, mode);
        },
        [](int fd, const void* data, std::size_t n) { return ::write(fd, data, n); },
        [](int fd) { return ::fsync(fd); },
        [](int dir, const char* from, const char* to) { return ::renameat(dir, from, dir, to); },
    };
    return io;
}

std::string lossy_name(const std::filesystem::path& path) {
    return tavo::utf8::lossy(path.filename().string(), tavo::utf8::Replace::each_byte);
}

// Shortens only the part taken from the file's name; the id and suffix stay whole, so the
// temporary remains unique and recognisable. With room for 4 bytes, "abcé" (5 bytes) would be cut
// inside the é, so the cut steps back to 3 and leaves "abc".
std::string temporary_name(const std::filesystem::path& file_name, std::string_view id,
                           std::size_t name_max) {
    std::string name = lossy_name(file_name);
    std::size_t room = name_max > kTemporaryExtra ? name_max - kTemporaryExtra : 0;
    if (name.size() > room) {
        std::size_t cut = room;
        // Never cut inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return "." + name + "." + std::string(id) + std::string(kTemporarySuffix);
}

tavo::Result<Written> safe_write(const std::filesystem::path& path,
                                 std::span<const std::uint8_t> bytes, const Io& io) {
    return safe_write(path, Pieces{bytes}, io);
}

namespace {

// The change time is left out on purpose of the comparison: a rename can alter it while device,
// inode, size and modification time stay the same.
bool same_write(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Right after the write: the target's metadata, kept as the write's own when it is still the file
// this write left (`mine`, taken from the open file). Answers the target's metadata, or errno.
int look_after(int dir, const std::string& name, const struct stat& mine, Replacing* replacing,
               struct stat& now) {
    // Set before the stat, so the caller can tell that the new bytes are in place even when this
    // function answers an error.
    if (replacing) replacing->wrote = true;
    if (::fstatat(dir, name.c_str(), &now, 0) != 0) return errno;
    // If another program replaced the file in between, the metadata differs and ours stays as it
    // was.
    if (replacing && same_write(mine, now)) replacing->ours = now;
    return 0;
}

tavo::Status ask_last_look(Replacing* replacing) {
    if (!replacing || !replacing->last_look) return {};
    return replacing->last_look();
}

}  // namespace

// The order matters: write, fsync, copy the mode, last look, rename. Up to the rename each failure
// goes through abandon and leaves the target untouched; after it there is no temporary left to
// remove.
tavo::Result<Written> safe_write(const std::filesystem::path& given, const Pieces& bytes,
                                 const Io& io, Replacing* replacing) {
    std::filesystem::path path = given;
    while (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
    if (path.empty() || !path.has_relative_path()) return tavo::fail("the file has no folder");
    auto target = through_links(path);
    if (!target) return target.failure();
    std::filesystem::path folder = target->parent_path();
    // A bare name such as "notes.pdf" has an empty parent, which open would refuse, so the current
    // folder is named outright.
    std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
    const std::string name = target->filename().native();

    auto id = fresh_id();
    if (!id) return id.failure();
    // Names are taken inside the open folder, so a file whose whole path is as long as the system
    // allows gets a temporary beside it all the same.
    // A path handle: a folder one may write in but not list takes the save as before.
    const int dir = ::open(where.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return tavo::fail(sentence(errno));
    long name_max = ::pathconf(where.c_str(), _PC_NAME_MAX);
    const std::string temporary = temporary_name(
        target->filename(), *id, name_max > 0 ? static_cast<std::size_t>(name_max) : kFallbackNameMax);

    // O_EXCL refuses a name that already exists, so a file or link standing there is never written
    // through.
    int fd = io.open(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        // errno is copied first because close may overwrite it.
        const int error = errno;
        ::close(dir);
        return tavo::fail(sentence(error));
    }
    // Held until the rename: a later save that clears stale temporaries leaves this one alone.
    ::flock(fd, LOCK_EX | LOCK_NB);
    // Callers build the message from errno as the argument, before the calls in here can change
    // it.
    auto abandon = [&](std::string why) {
        if (fd >= 0) ::close(fd);
        ::unlinkat(dir, temporary.c_str(), 0);
        ::close(dir);
        return tavo::fail(std::move(why));
    };
    if (auto w = write_all(io, fd, bytes); !w) return abandon(w.error());
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (io.fsync(fd) != 0) return abandon(sentence(errno));
    struct stat old {};
    // An existing target passes its permission bits on to the new file; without one, 0666 less the
    // umask stands.
    if (::fstatat(dir, name.c_str(), &old, 0) == 0) ::fchmod(fd, old.st_mode & 07777);
    struct stat mine {};
    // Taken from the open descriptor after the last change to the temporary, so look_after can
    // recognise this very file under its final name.
    if (::fstat(fd, &mine) != 0) return abandon(sentence(errno));
    // Kept right before the rename to leave the shortest gap in which the target could change
    // unnoticed.
    if (auto looked = ask_last_look(replacing); !looked) return abandon(looked.error());
    if (io.rename(dir, temporary.c_str(), name.c_str()) != 0) return abandon(sentence(errno));
    struct stat now {};
    const int after = look_after(dir, name, mine, replacing, now);
    ::close(fd);
    fd = -1;
    ::close(dir);
    // Flushing the folder makes the rename last; a failure there is not the write's.
    flush_folder(where);

    // The rename has already happened here, so this error means only that the size and time could
    // not be read.
    if (after != 0) return tavo::fail(detail::os_error(after));
    return Written{static_cast<std::uint64_t>(now.st_size), detail::millis(now.st_mtim)};
}

// True for a regular file with more than one hard link. A rename would part this name from the
// others, whereas write_in_place changes the content they share.
bool has_other_names(const std::filesystem::path& path) {
    auto target = through_links(path);
    struct stat st {};
    return target && ::stat(target->c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1;
}

namespace {

// Reads n bytes at `at`, fewer only at the end of the file.
tavo::Result<tavo::Bytes> read_at(int fd, std::uint64_t at, std::uint64_t n) {
    tavo::Bytes out(static_cast<std::size_t>(n));
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t got =
            ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return tavo::fail(sentence(errno));
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    out.resize(done);
    return out;
}

// How many leading bytes the open file already holds of the new bytes, read in chunks.
tavo::Result<std::uint64_t> common_prefix(int fd, const Pieces& bytes) {
    std::uint64_t at = 0;
    for (auto piece : bytes) {
        for (std::size_t off = 0; off < piece.size(); off += kReadChunk) {
            const std::size_t n = std::min(kReadChunk, piece.size() - off);
            auto held = read_at(fd, at, n);
            if (!held) return held.failure();
            const auto* p = piece.data() + off;
            std::size_t same = 0;
            while (same < held->size() && (*held)[same] == p[same]) ++same;
            at += same;
            if (same < n) return at;
        }
    }
    return at;
}

// Writes the bytes from their `skip`-th on, at `at` in the file.
tavo::Status write_from(const Io& io, int fd, std::uint64_t skip, const Pieces& bytes,
                        std::uint64_t at) {
    if (::lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0) return tavo::fail(sentence(errno));
    for (auto piece : bytes) {
        // Uses up skip piece by piece: with pieces of 4 and 6 bytes and a skip of 5, the first is
        // passed over whole and the second is written from its byte 1.
        const auto from = static_cast<std::size_t>(std::min<std::uint64_t>(skip, piece.size()));
        skip -= from;
        if (auto w = write_piece(io, fd, piece.subspan(from)); !w) return w;
    }
    return {};
}

}  // namespace

// Keeps the inode, so hard links stay joined, but a crash midway can leave mixed content. That is
// why the replaced tail goes to the undo log before the first write, and the entry is closed only
// once the new or the old content is flushed.
tavo::Result<Written> write_in_place(const std::filesystem::path& path, const Pieces& bytes,
                                     const Io& io, Replacing* replacing, const UndoLog& undo) {
    auto target = through_links(path);
    if (!target) return target.failure();
    // O_NOFOLLOW makes the open fail if a link has appeared at the resolved path since
    // through_links looked. There is no O_CREAT, so the file must exist.
    int fd = io.open(AT_FDCWD, target->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) return tavo::fail(sentence(errno));
    auto fail = [&](std::string why) {
        ::close(fd);
        return tavo::fail(std::move(why));
    };
    struct stat old {};
    if (::fstat(fd, &old) != 0) return fail(sentence(errno));
    if (!S_ISREG(old.st_mode)) return fail(sentence(EINVAL));
    std::uint64_t total = 0;
    for (auto p : bytes) total += p.size();
    auto same = common_prefix(fd, bytes);
    if (!same) return fail(same.error());
    const auto old_size = static_cast<std::uint64_t>(old.st_size);
    // Only the tail that will change is kept: for "hello world" becoming "hello there" the common
    // part is 6 bytes and "world" is saved. When the new bytes only append, the tail is empty.
    auto replaced = read_at(fd, *same, old_size > *same ? old_size - *same : 0);
    if (!replaced) return fail(replaced.error());
    const UndoRecord record{*target,        static_cast<std::uint64_t>(old.st_dev),
                            static_cast<std::uint64_t>(old.st_ino), *same, old_size,
                            detail::sha256(*replaced), total, detail::sha256_from(bytes, *same)};
    if (auto kept = undo.record(record, *replaced); !kept)
        return fail("Ombra could not note how to undo the write, so nothing was written (" +
                    kept.error() + ").");
    // Nothing has been written yet, so a refusal can close the undo entry at once.
    if (auto looked = ask_last_look(replacing); !looked) {
        undo.done(*target);
        return fail(looked.error());
    }
    auto written = write_from(io, fd, *same, bytes, *same);
    // Cuts off what remains of a longer old file; a file that grew already has this length.
    if (written && ::ftruncate(fd, static_cast<off_t>(total)) != 0)
        written = tavo::fail(sentence(errno));
    if (written && io.fsync(fd) != 0) written = tavo::fail(sentence(errno));
    if (!written) {
        // Put back what was there, so the file is what it was before the save began. Those bytes
        // fit where they stood, so a full disk does not stop them.
        const Io& plain = system_io();
        // The entry is closed only when the old bytes, the old length and the flush all succeed;
        // otherwise it stays in the log. The plain system calls are used here, not the caller's
        // io.
        if (write_from(plain, fd, 0, Pieces{std::span<const std::uint8_t>(*replaced)}, *same) &&
            ::ftruncate(fd, static_cast<off_t>(old_size)) == 0 && plain.fsync(fd) == 0)
            undo.done(*target);
        return fail(written.error());
    }
    // Reached only after the fsync, so the old bytes are no longer needed for recovery.
    undo.done(*target);
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) return fail(sentence(errno));
    struct stat now {};
    const int after = look_after(AT_FDCWD, target->native(), mine, replacing, now);
    ::close(fd);
    if (after != 0) return tavo::fail(detail::os_error(after));
    return Written{static_cast<std::uint64_t>(now.st_size), detail::millis(now.st_mtim)};
}

std::string error_kind(int error) { return files::error_kind(error); }

void to_json(nlohmann::ordered_json& j, const Written& w) {
    j = nlohmann::ordered_json{{"size", w.size}, {"modified", w.modified}};
}

void to_json(nlohmann::ordered_json& j, const Copied& c) {
    j = nlohmann::ordered_json{{"name", c.name}};
}

}  // namespace tavoombra::save
