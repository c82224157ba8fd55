// What keeps two processes of this program apart when they save in one folder, and the removal
// of temporary files that a killed save left there.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <thread>
#include <utility>

#include "save/detail.hpp"
#include "save/save.hpp"

namespace tavoombra::save {

namespace {

constexpr auto kLockPoll = std::chrono::milliseconds(20);
constexpr std::size_t kIdChars = 32;

bool lowercase_hex(std::string_view s) {
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::time_t seconds_now() { return std::time(nullptr); }

}  // namespace

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FolderLock::~FolderLock() { release(); }

void FolderLock::release() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

tavo::Result<FolderLock> FolderLock::take(const std::filesystem::path& folder,
                                          std::chrono::milliseconds wait) {
    const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
    FolderLock lock;
    // A folder that cannot be opened is left to the write, which says what is wrong with it.
    int fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return lock;
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        // A file system without flock keeps no process out, as before.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ::close(fd);
            return lock;
        }
        if (std::chrono::steady_clock::now() >= until) {
            ::close(fd);
            return tavo::fail(std::string(kBusy));
        }
        std::this_thread::sleep_for(kLockPoll);
    }
    lock.fd_ = fd;
    return lock;
}

bool is_temporary_name(std::string_view name) {
    constexpr std::string_view suffix = ".ombra-part";
    if (name.size() < 1 + 1 + kIdChars + suffix.size() || name[0] != '.' ||
        !name.ends_with(suffix))
        return false;
    name.remove_suffix(suffix.size());
    const std::string_view id = name.substr(name.size() - kIdChars);
    return name[name.size() - kIdChars - 1] == '.' && lowercase_hex(id);
}

std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     std::chrono::seconds age) {
    const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
    int dfd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return 0;
    DIR* dir = ::fdopendir(dfd);
    if (!dir) {
        ::close(dfd);
        return 0;
    }
    std::size_t removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (!is_temporary_name(e->d_name)) continue;
        // Never follow a link, never wait on a pipe: only a regular file of that name counts.
        int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // A writer holds its temporary locked from just after creating it until the rename; one
        // that nobody holds and that has not been touched for a while belongs to a dead save.
        bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                     seconds_now() - st.st_mtim.tv_sec >= age.count() &&
                     ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (stale && ::unlinkat(dfd, e->d_name, 0) == 0) ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

}  // namespace tavoombra::save
