/*
 * Keeps a stamp for every watched id and calls a listener when the file behind it differs from
 * that stamp or is gone. File system events and a poll thread both put ids on one channel; the
 * debounce thread takes them off, waits until an id has been quiet, and has it evaluated against
 * its stamp. The ids' entries sit behind one lock that is released while evaluation compares files
 * and while the listener runs. A second lock per entry keeps evaluations of the same id apart. The
 * threads hold the shared state weakly, and stopping closes the channel before joining them.
 */
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <set>

#include "tavo-watch/watch.hpp"

namespace tavo_watch {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFailed = "the watcher failed";

// What was last recorded as told about an entry, so that repeated notifications of one state stay
// silent.
enum class Told { none, changed, removed };

struct Entry {
    fs::path path;
    fs::path folder;
    std::string name;
    // The baseline for comparisons. A reported change leaves it alone; it moves when the contents
    // prove the same, or through restamp, settle or a new watch.
    Stamp stamp;
    Told told = Told::none;
    // Read only while told is changed.
    Digest told_hash{};
    // Made anew with every entry, so its address also tells whether an id still has the entry an
    // evaluation began with.
    std::shared_ptr<std::mutex> guard;
    // Also means that the entry holds no count in the folder table, so dropping it must not
    // detach.
    bool polled = false;  // its folder could not be watched
};

using Entries = std::map<std::string, Entry, std::less<>>;

// A look taken before an id came due, so that the debounce quiet time counts as the first gap
// of the settling looks.
struct EarlyLook {
    Look look;
    Clock::time_point at;
};

// Linux allows 15 characters and a terminator. "tavo-watch-poll" has exactly 15; a longer name
// would be refused, and the result is not looked at.
void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

// Unbounded multi-producer channel of ids with a receive deadline.
struct Watcher::Channel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> queue;
    bool closed = false;

    bool send(std::string id) {
        {
            std::lock_guard lock(mutex);
            if (closed) return false;
            queue.push_back(std::move(id));
        }
        ready.notify_one();
        return true;
    }

    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        ready.notify_all();
    }

    enum class Got { id, timeout, closed };
    Got receive(std::string& out, Clock::time_point deadline) {
        std::unique_lock lock(mutex);
        ready.wait_until(lock, deadline, [&] { return closed || !queue.empty(); });
        // Closing wins over ids still queued, which are dropped so that the thread ends at once.
        if (closed) return Got::closed;
        if (queue.empty()) return Got::timeout;
        out = std::move(queue.front());
        queue.pop_front();
        return Got::id;
    }
};

struct Watcher::PollStop {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;

    // Sleeps for d; false when stopped meanwhile.
    bool sleep(Clock::duration d) {
        std::unique_lock lock(mutex);
        // The predicate's value comes back: a full sleep gives false, turned into true here. The
        // flag stays set, so a stop that came before the sleep ends it immediately.
        return !wake.wait_for(lock, d, [&] { return stopped; });
    }
    void stop() {
        {
            std::lock_guard lock(mutex);
            stopped = true;
        }
        wake.notify_all();
    }
};

struct Watcher::Shared {
    Callback callback;
    Timings timings;
    tavo::Guarded<Entries> entries{Entries{}, kFailed};

    // The mutex is handed out shared, so a holder keeps it alive even when the entry is erased
    // meanwhile. Null for an unknown id.
    std::shared_ptr<std::mutex> guard(const std::string& id) {
        auto locked = entries.lock();
        if (!locked) return nullptr;
        auto it = (*locked)->find(id);
        return it == (*locked)->end() ? nullptr : it->second.guard;
    }

    std::vector<std::string> all_ids() {
        std::vector<std::string> ids;
        auto locked = entries.lock();
        if (!locked) return ids;
        for (const auto& [id, e] : **locked) ids.push_back(id);
        return ids;
    }

    // The ids whose file is the notified path: same name byte for byte, and the same folder
    // directly or once the notified folder is made canonical.
    std::vector<std::string> ids_for(const fs::path& notified) {
        std::vector<std::string> ids;
        fs::path name = notified.filename();
        fs::path folder = notified.parent_path();
        if (name.empty() || folder.empty()) return ids;
        // The outer optional says whether the folder was resolved yet, the inner one whether that
        // worked. It is resolved at most once per call, and only if a name matches in a differing
        // folder. With /link leading to /data, an event for /link/a.txt matches the entry a.txt in
        // /data this way.
        std::optional<std::optional<fs::path>> canonical;
        auto locked = entries.lock();
        if (!locked) return ids;
        for (const auto& [id, e] : **locked) {
            if (e.name != name.native()) continue;
            bool same = e.folder == folder;
            if (!same) {
                if (!canonical) {
                    std::error_code ec;
                    fs::path c = fs::canonical(folder, ec);
                    canonical = ec ? std::nullopt : std::optional<fs::path>(c);
                }
                same = *canonical && e.folder == **canonical;
            }
            if (same) ids.push_back(id);
        }
        return ids;
    }

    std::optional<fs::path> path_of(const std::string& id) {
        auto locked = entries.lock();
        if (!locked) return std::nullopt;
        auto it = (*locked)->find(id);
        if (it == (*locked)->end()) return std::nullopt;
        return it->second.path;
    }

    // Locks the id's guard first and the entries second, and keeps only the guard during the
    // comparison, so other ids stay reachable. The entry is looked up again afterwards because it
    // may have changed in between.
    void evaluate(const std::string& id, const std::optional<EarlyLook>& early = std::nullopt) {
        std::shared_ptr<std::mutex> g = guard(id);
        if (!g) return;
        std::lock_guard held(*g);
        fs::path path;
        Stamp stored;
        {
            auto locked = entries.lock();
            if (!locked) return;
            auto it = (*locked)->find(id);
            if (it == (*locked)->end()) return;
            path = it->second.path;
            stored = it->second.stamp;
        }
        Compared c = early ? compare_from(path, stored, early->look, early->at, timings)
                           : compare(path, stored, timings);
        std::optional<Change> report;
        {
            auto locked = entries.lock();
            if (!locked) return;
            auto it = (*locked)->find(id);
            // A new watch of the id during the comparison brought another guard; this result
            // belongs to the old path and stamp and is dropped.
            if (it == (*locked)->end() || it->second.guard != g) return;
            Entry& e = it->second;
            switch (c.change) {
                case Change::same:
                    // Later comparisons and the poll thread's quick looks then start from this
                    // stamp.
                    if (c.stamp) e.stamp = *c.stamp;
                    e.told = Told::none;
                    break;
                case Change::changed:
                    // The stamp must be present with a change. With A as the stored contents, B is
                    // reported once, more events for B are silent, and C is reported. A return to
                    // A clears told without a report, so a later B is reported again.
                    if (!(e.told == Told::changed && e.told_hash == c.stamp->sha256)) {
                        report = Change::changed;
                    }
                    e.told = Told::changed;
                    e.told_hash = c.stamp->sha256;
                    break;
                case Change::removed:
                    if (e.told != Told::removed) report = Change::removed;
                    e.told = Told::removed;
                    break;
            }
        }
        // The entries lock is free here, so the listener may call told or stamp. The id's guard is
        // still held: check or keep for the same id from the listener would lock it twice.
        if (report && callback) {
            try {
                callback(id, *report);
            } catch (...) {
                // A failing listener must not end the watcher's thread.
            }
        }
    }
};

namespace {

using Shared = Watcher::Shared;
using Channel = Watcher::Channel;

// An id waiting for its debounce: its latest notification and the early look, once taken.
struct Pending {
    Clock::time_point latest;
    std::optional<EarlyLook> early;
};

// The debounce thread: evaluates each id once it has been quiet for the debounce time, with a
// look taken one settle gap before that as the first of the settling looks.
void debounce_loop(const std::weak_ptr<Shared>& weak, Channel& channel, const Timings& t) {
    name_thread("tavo-watch");
    std::map<std::string, Pending> pending;
    // Without this test the early look would fall due at or before the notification itself. With a
    // debounce of 300 ms and a gap of 100 ms it is taken at 200 ms and the evaluation follows at
    // 300 ms.
    const bool early_looks = t.debounce > t.settle_gap;
    const auto early_after = t.debounce - t.settle_gap;
    while (true) {
        // The idle time bounds the wait, so the thread also notices a vanished shared state when
        // nothing is sent.
        Clock::time_point deadline = Clock::now() + t.idle;
        for (const auto& [id, p] : pending) {
            bool early_due = early_looks && !p.early;
            deadline = std::min(deadline, p.latest + (early_due ? early_after : t.debounce));
        }
        std::string id;
        auto got = channel.receive(id, deadline);
        if (got == Channel::Got::closed) return;
        // A further notification starts the quiet time again and discards the early look, which
        // may predate the newest change.
        if (got == Channel::Got::id) pending[id] = Pending{Clock::now(), std::nullopt};
        auto shared = weak.lock();
        if (!shared) return;
        Clock::time_point now = Clock::now();
        std::vector<std::pair<std::string, std::optional<EarlyLook>>> due;
        for (auto it = pending.begin(); it != pending.end();) {
            Pending& p = it->second;
            // An id that passed both times while the thread was busy has no early look; evaluate
            // then uses the plain comparison.
            if (now - p.latest >= t.debounce) {
                due.emplace_back(it->first, std::move(p.early));
                it = pending.erase(it);
                continue;
            }
            if (early_looks && !p.early && now - p.latest >= early_after) {
                auto path = shared->path_of(it->first);
                if (!path) {  // unwatched meanwhile
                    it = pending.erase(it);
                    continue;
                }
                // Braces evaluate from left to right, so the time is the one at which the look was
                // finished.
                p.early = EarlyLook{look(*path), Clock::now()};
            }
            ++it;
        }
        // Evaluated after the pass over pending, once every due id has been taken out of it.
        for (const auto& [due_id, early] : due) shared->evaluate(due_id, early);
    }
}

// The poll thread: every poll interval, a quick look at each polled id's file (no hashing);
// one that differs from its stamp, or vanished unreported, goes through the debounce.
void poll_loop(const std::weak_ptr<Shared>& weak, Channel& channel, Watcher::PollStop& stop,
               const Timings& t) {
    name_thread("tavo-watch-poll");
    struct Polled {
        std::string id;
        fs::path path;
        Quick stamp;
        bool removed;
    };
    while (stop.sleep(t.poll)) {
        // Copied out so that neither the entries lock nor the shared state is held during the file
        // looks.
        std::vector<Polled> polled;
        {
            auto shared = weak.lock();
            if (!shared) return;
            if (auto locked = shared->entries.lock()) {
                for (const auto& [id, e] : **locked) {
                    if (!e.polled) continue;
                    polled.push_back({id, e.path, e.stamp.quick, e.told == Told::removed});
                }
            }
        }
        for (const auto& p : polled) {
            Look l = look(p.path);
            // A reported change keeps differing from its stamp and is sent again at every poll;
            // evaluate silences the repeats by hash. Each send restarts the quiet time, so the
            // poll interval has to be longer than the debounce.
            bool differs = (l.state == Look::State::found && !matches(p.stamp, l.quick)) ||
                           (l.state == Look::State::missing && !p.removed);
            if (differs && !channel.send(p.id)) return;
        }
    }
}

void on_event(const std::weak_ptr<Shared>& weak, Channel& channel, const os::Event& e) {
    auto shared = weak.lock();
    if (!shared) return;
    // After an overflow nothing is known about what changed: every id is looked at.
    std::vector<std::string> ids =
        e.kind == os::Event::Kind::overflow ? shared->all_ids() : shared->ids_for(e.path);
    for (auto& id : ids) channel.send(std::move(id));
}

}  // namespace

// The event source comes last, when the threads that serve it run. A source that is absent or
// fails is no error: folders then cannot be attached and their files are polled.
tavo::Result<std::unique_ptr<Watcher>> Watcher::create(Callback callback, Options options) {
    std::unique_ptr<Watcher> w(new Watcher());
    w->shared_ = std::make_shared<Shared>();
    w->shared_->callback = std::move(callback);
    w->shared_->timings = options.timings;
    w->channel_ = std::make_shared<Channel>();
    w->poll_stop_ = std::make_shared<PollStop>();
    std::weak_ptr<Shared> weak = w->shared_;
    auto channel = w->channel_;
    auto stop = w->poll_stop_;
    Timings timings = options.timings;

    try {
        w->debounce_ =
            std::thread([weak, channel, timings] { debounce_loop(weak, *channel, timings); });
    } catch (const std::system_error&) {
        return tavo::fail("the watcher's thread starts");
    }
    try {
        w->poll_ = std::thread(
            [weak, channel, stop, timings] { poll_loop(weak, *channel, *stop, timings); });
    } catch (const std::system_error&) {
        w->channel_->close();
        w->debounce_.join();
        return tavo::fail("the poll thread starts");
    }

    auto source =
        options.source
            ? options.source([weak, channel](const os::Event& e) { on_event(weak, *channel, e); })
            : tavo::Result<std::unique_ptr<os::Source>>(tavo::fail("none"));
    if (source) {
        if (auto locked = w->source_.lock()) **locked = std::move(*source);
    }
    return w;
}

Watcher::~Watcher() { stop(); }

// The source goes first so that it feeds nothing more, then both threads are woken before they are
// joined. Every step tolerates a repeat, as the destructor calls this again. Must not run on the
// debounce thread, which cannot join itself.
void Watcher::stop() {
    if (auto locked = source_.lock()) (*locked)->reset();
    if (poll_stop_) poll_stop_->stop();
    if (channel_) channel_->close();
    if (poll_.joinable()) poll_.join();
    if (debounce_.joinable()) debounce_.join();
}

std::shared_ptr<std::mutex> Watcher::guard_of(const std::string& id) const {
    return shared_->guard(id);
}

// Counts the watched files per folder and asks the source only for the first. On false nothing is
// recorded, so a later watch tries again. Locks folders before source, as detach does.
bool Watcher::attach(const fs::path& folder) {
    auto folders = folders_.lock();
    if (!folders) return false;
    auto it = (*folders)->find(folder);
    if (it != (*folders)->end()) {
        ++it->second;
        return true;
    }
    auto source = source_.lock();
    if (!source || !**source || !(**source)->watch(folder)) return false;
    (*folders)->emplace(folder, 1);
    return true;
}

void Watcher::detach(const fs::path& folder) {
    auto folders = folders_.lock();
    if (!folders) return;
    auto it = (*folders)->find(folder);
    if (it == (*folders)->end()) return;
    // With two files in one folder the count goes 2, 1, 0, and the source lets go at 0.
    if (--it->second > 0) return;
    (*folders)->erase(it);
    if (auto source = source_.lock(); source && **source) (**source)->unwatch(folder);
}

tavo::Status Watcher::watch(const std::string& id, const fs::path& given, std::optional<Stamp> known) {
    std::error_code ec;
    fs::path path = fs::canonical(given, ec);
    // A path that cannot be resolved, such as a missing file's, is used as given.
    if (ec) path = given;
    fs::path folder = path.parent_path();
    std::string name = path.filename().native();

    // The folder is watched before the file is stamped: a change after the stamp then always
    // raises a notification.
    bool watched = !folder.empty() && attach(folder);
    // A known stamp spares reading the file, so even a missing file can be watched; the look at
    // the end then queues it.
    tavo::Result<Stamp> stamp = known ? tavo::Result<Stamp>(*known) : Stamp::of(path);
    if (!stamp) {
        if (watched) detach(folder);
        return stamp.failure();
    }

    std::optional<Entry> old;
    {
        auto locked = shared_->entries.lock();
        if (!locked) {
            if (watched) detach(folder);
            return tavo::fail(kFailed);
        }
        Entry e{path,    folder, name, *stamp, Told::none, {}, std::make_shared<std::mutex>(),
                !watched};
        // Passes a copy, so e is still whole for the replacement when the id exists.
        auto [it, fresh] = (*locked)->try_emplace(id, e);
        if (!fresh) {
            old = std::move(it->second);
            it->second = std::move(e);
        }
    }
    // The new folder was attached before this, so a new watch in the same folder counts 1, 2, 1
    // and the source never drops it.
    if (old && !old->polled) detach(old->folder);

    // A change between the stamp and the entry's insertion found no id to match; one look now
    // catches it.
    Look now = look(path);
    if (now.state != Look::State::found || !matches(stamp->quick, now.quick)) channel_->send(id);
    return {};
}

// An evaluation under way finds the entry gone and drops its result, but one already past that
// check may still call the listener after this returns.
void Watcher::unwatch(const std::string& id) {
    std::optional<Entry> old;
    {
        auto locked = shared_->entries.lock();
        if (!locked) return;
        auto it = (*locked)->find(id);
        if (it == (*locked)->end()) return;
        old = std::move(it->second);
        (*locked)->erase(it);
    }
    if (!old->polled) detach(old->folder);
}

// Skips the debounce and runs on the caller's thread, the listener included.
void Watcher::check(const std::string& id) { shared_->evaluate(id); }

std::optional<Change> Watcher::told(const std::string& id) const {
    auto locked = shared_->entries.lock();
    if (!locked) return std::nullopt;
    auto it = (*locked)->find(id);
    if (it == (*locked)->end()) return std::nullopt;
    switch (it->second.told) {
        case Told::changed:
            return Change::changed;
        case Told::removed:
            return Change::removed;
        case Told::none:
            break;
    }
    return std::nullopt;
}

std::optional<Stamp> Watcher::stamp(const std::string& id) const {
    auto locked = shared_->entries.lock();
    if (!locked) return std::nullopt;
    auto it = (*locked)->find(id);
    if (it == (*locked)->end()) return std::nullopt;
    return it->second.stamp;
}

// The guard makes this wait for a running evaluation, which could otherwise record its older
// result over the new stamp.
void Watcher::keep(const std::string& id) {
    std::shared_ptr<std::mutex> g = guard_of(id);
    if (!g) return;
    std::lock_guard held(*g);
    restamp(id);
}

// Takes no guard itself, so a caller that holds it can use this where keep would lock twice.
void Watcher::restamp(const std::string& id) {
    std::optional<fs::path> path = shared_->path_of(id);
    if (!path) return;
    tavo::Result<Stamp> fresh = Stamp::of(*path);
    auto locked = shared_->entries.lock();
    if (!locked) return;
    auto it = (*locked)->find(id);
    if (it == (*locked)->end()) return;
    // If the file cannot be stamped the old stamp stays, yet told is cleared: a file still missing
    // is reported again by the next evaluation.
    if (fresh) it->second.stamp = *fresh;
    it->second.told = Told::none;
}

// With a stamp, the entry takes it as the new baseline. Without one, the old baseline stays and
// told answers changed at once, before any evaluation.
void Watcher::settle(const std::string& id, const std::optional<Stamp>& ours) {
    std::optional<fs::path> path;
    {
        auto locked = shared_->entries.lock();
        if (!locked) return;
        auto it = (*locked)->find(id);
        if (it == (*locked)->end()) return;
        Entry& e = it->second;
        path = e.path;
        if (ours) {
            e.stamp = *ours;
            e.told = Told::none;
        } else {
            // Another program's file stands where the save put its own: a change, whatever its
            // hash turns out to be.
            e.told = Told::changed;
            e.told_hash = Digest{};
        }
    }
    Look now = look(*path);
    // Without a stamp the id is always queued; with one, only if the file no longer matches it.
    if (!ours || now.state != Look::State::found || !matches(ours->quick, now.quick))
        channel_->send(id);
}

}  // namespace tavo_watch
