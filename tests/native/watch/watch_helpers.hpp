// What the watcher tests share: files written the way other programs write them, and a recorder
// of the watcher's callbacks.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../platform/temp_dir.hpp"
#include "tavo-watch/watch.hpp"

namespace watch_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavo_watch::Change;
using Event = std::pair<std::string, Change>;

// Truncates and writes in place, as an editor that saves over the file does.
inline void write_over(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Writes a new file beside the target and renames it over the target.
inline void replace_by_rename(const fs::path& p, const std::string& text) {
    fs::path tmp = p;
    tmp += ".new";
    write_over(tmp, text);
    fs::rename(tmp, p);
}

// Sets a new modification time without touching the content.
inline void touch(const fs::path& p, std::chrono::seconds later) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += later.count();
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

class Recorder {
public:
    tavo_watch::Callback callback() {
        return [this](const std::string& id, Change c) {
            {
                std::lock_guard lock(mutex_);
                events_.emplace_back(id, c);
            }
            arrived_.notify_all();
        };
    }

    // Waits until at least n events arrived; false on time-out.
    bool wait_for(std::size_t n, std::chrono::milliseconds timeout = 60s) {
        return wait_until([&](const std::vector<Event>& seen) { return seen.size() >= n; }, timeout);
    }

    // Waits until the events so far pass the check; false on time-out.
    template <class Pred>
    bool wait_until(Pred pred, std::chrono::milliseconds timeout = 60s) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, timeout, [&] { return pred(events_); });
    }

    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Event> events_;
};

// Polls a condition; false when it did not hold within the time-out.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 60s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

}  // namespace watch_test
