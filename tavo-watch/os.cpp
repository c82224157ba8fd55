/*
 * Turns inotify records into folder or file paths and hands them to a handler on a dedicated
 * reader thread. That thread polls two descriptors, inotify for events and an eventfd for
 * stopping, and parses what it reads through a map from watch number to folder. Callers add and
 * remove watches from other threads, so the maps are shared under a mutex, which is released
 * before the handler runs. Construction, start and destruction must follow in that order, with the
 * reader joined before its descriptors close.
 */
#include "tavo-watch/os.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tavo_watch::os {

namespace fs = std::filesystem;

namespace {

// Everything that can change what a file in the folder holds or whether it is there. Opens and
// reads are not asked for: they change nothing.
constexpr std::uint32_t kMask = IN_CLOSE_WRITE | IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;

constexpr std::size_t kReadBuffer = 64 * 1024;

class Inotify final : public Source {
public:
    Inotify(int fd, int wake, Handler handler)
        : fd_(fd), wake_(wake), handler_(std::move(handler)) {}

    // Starting the thread is separate so that a failure to start it can be answered.
    tavo::Status start() {
        try {
            reader_ = std::thread([this] { read_loop(); });
        } catch (const std::system_error&) {
            return tavo::fail("the notification thread could not start");
        }
        return {};
    }

    // Wakes the reader through the eventfd and joins it before closing, so it cannot poll a closed
    // or reused descriptor. The handler must not destroy the source, as the reader would then be
    // joining itself. After a failed start there is no thread and the descriptors are just closed.
    ~Inotify() override {
        if (reader_.joinable()) {
            std::uint64_t one = 1;
            (void)!write(wake_, &one, sizeof one);
            reader_.join();
        }
        close(fd_);
        close(wake_);
    }

    bool watch(const fs::path& folder) override {
        int wd = inotify_add_watch(fd_, folder.c_str(), kMask);
        if (wd < 0) return false;
        std::lock_guard lock(mutex_);
        // inotify returns the same number for a folder already watched, so a repeated call
        // rewrites the same entries.
        by_wd_[wd] = folder;
        by_folder_[folder] = wd;
        return true;
    }

    void unwatch(const fs::path& folder) override {
        std::lock_guard lock(mutex_);
        auto it = by_folder_.find(folder);
        if (it == by_folder_.end()) return;
        inotify_rm_watch(fd_, it->second);
        // Removing a watch makes the kernel queue IN_IGNORED for this number; parse finds no entry
        // for it by then and skips it.
        by_wd_.erase(it->second);
        by_folder_.erase(it);
    }

private:
    void read_loop() {
        pthread_setname_np(pthread_self(), "tavo-watch-os");
        // parse reads inotify_event structures in place, so the buffer needs their alignment.
        alignas(inotify_event) char buf[kReadBuffer];
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        while (true) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Tested before the inotify descriptor, so a stop wins over events still queued.
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) continue;  // EAGAIN, EINTR
            // parse has released the mutex when it returns, so the handler may call watch or
            // unwatch without deadlock.
            for (const Event& e : parse(buf, static_cast<std::size_t>(n))) handler_(e);
        }
    }

    std::vector<Event> parse(const char* buf, std::size_t n) {
        std::vector<Event> out;
        std::lock_guard lock(mutex_);
        for (std::size_t at = 0; at + sizeof(inotify_event) <= n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            // Records vary in length: a 16-byte header with a 16-byte name field puts the next one
            // at 32. Advancing here keeps the continue branches below from looping on one record.
            at += sizeof(inotify_event) + ev->len;
            // An overflow record carries no valid watch number, so it has to be handled before the
            // lookup.
            if (ev->mask & IN_Q_OVERFLOW) {
                out.push_back({Event::Kind::overflow, {}});
                continue;
            }
            auto it = by_wd_.find(ev->wd);
            if (it == by_wd_.end()) continue;  // removed meanwhile
            if (ev->mask & IN_IGNORED) {
                // The kernel dropped the watch (its folder is gone); forget the number so that
                // it cannot name another folder later.
                by_folder_.erase(it->second);
                // Erased last, because the line above reads the folder name through this iterator.
                by_wd_.erase(it);
                continue;
            }
            fs::path p = it->second;
            // The name is padded with zero bytes up to len, and strnlen cuts them off. With len 0
            // the event concerns the folder itself and p stays as it is.
            if (ev->len > 0) p /= std::string(ev->name, strnlen(ev->name, ev->len));
            out.push_back({Event::Kind::path, std::move(p)});
        }
        return out;
    }

    int fd_;
    int wake_;
    Handler handler_;
    // Guards the two maps below, which mirror each other and have to change together.
    std::mutex mutex_;
    std::map<int, fs::path> by_wd_;
    std::map<fs::path, int> by_folder_;
    std::thread reader_;
};

}  // namespace

tavo::Result<std::unique_ptr<Source>> events(Handler handler) {
    // Non-blocking, so a read that finds nothing returns to poll, where a stop can be noticed.
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return tavo::fail(std::strerror(errno));
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        // Saved first, since close may overwrite errno.
        int err = errno;
        close(fd);
        return tavo::fail(std::strerror(err));
    }
    // From here the source owns both descriptors, so a failed start closes them through its
    // destructor.
    auto source = std::make_unique<Inotify>(fd, wake, std::move(handler));
    if (auto started = source->start(); !started) return started.failure();
    return std::unique_ptr<Source>(std::move(source));
}

}  // namespace tavo_watch::os
