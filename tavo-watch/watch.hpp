// The file watcher: tells, once per real change, when a registered document's file is changed or
// removed by another program, and never when the program saves it itself (`Watcher::saving`).
//
// Per document id it keeps the file's `Stamp` as the window last knew it, watches the file's
// folder through inotify (one non-recursive watch per folder, shared by every id in it), polls
// every 5 s when a folder cannot be watched, debounces bursts per id (500 ms after the id's last
// event), waits for the file to settle, compares quick fields and then SHA-256, and calls back.
// The debounce's quiet time doubles as the first settle gap (a look is taken one gap before an
// id comes due), so a report follows the last event by about the debounce time.
//
// Locks, outermost first: the caller's own (the documents' Bases), an id's guard, the entries
// map. No file content is read and no callback is made under the entries map's lock.
#pragma once

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tavo-watch/os.hpp"
#include "tavo/guarded.hpp"
#include "tavo/result.hpp"

namespace tavo_watch {

using Clock = std::chrono::steady_clock;
using Digest = std::array<std::uint8_t, 32>;
__extension__ typedef __int128 Nanos;

enum class Change { same, changed, removed };

// "same", "changed", "removed".
std::string_view to_string(Change change);

// A file's change time (nanoseconds) and inode; always present on this platform, absent in
// stamps made from a save base.
struct Node {
    Nanos changed = 0;
    std::uint64_t inode = 0;
    bool operator==(const Node&) const = default;
};

// The fields of one metadata read (links followed).
struct Quick {
    std::optional<Node> node;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;  // ms since the epoch, rounded down; 0 before 1970
    bool operator==(const Quick&) const = default;
};

// One metadata read of a path; nothing is read from the content.
struct Look {
    enum class State { found, missing, error };
    State state = State::error;
    Quick quick;        // when found
    std::string error;  // when error
    bool regular = true;  // when found: a regular file (links followed)
};

Look look(const std::filesystem::path& path);

// The quick fields of one metadata read.
Quick quick_of(const struct stat& st);

// SHA-256 of the content, read through one 1 MiB buffer.
tavo::Result<Digest> hash(const std::filesystem::path& path);

// A file's identity: its quick fields and the SHA-256 of its content.
struct Stamp {
    Quick quick;
    Digest sha256{};
    bool operator==(const Stamp&) const = default;

    // Looks, hashes and looks again, up to 3 times while the file keeps changing underneath.
    // Fails with the system's error ("No such file or directory" when it is gone).
    static tavo::Result<Stamp> of(const std::filesystem::path& path);
};

// Whether a look's quick fields match a stamp's. Change time and inode count only where the
// stamp has them, so a stamp made from a save base (which has neither) is not hashed needlessly.
bool matches(const Quick& stamp, const Quick& look);

struct Timings {
    Clock::duration debounce = std::chrono::milliseconds(500);  // after an id's last event
    Clock::duration poll = std::chrono::seconds(5);             // folders without a watch
    Clock::duration settle_gap = std::chrono::milliseconds(150);
    Clock::duration settle_max = std::chrono::seconds(10);
    Clock::duration idle = std::chrono::hours(1);  // longest sleep with nothing pending
};

struct Compared {
    Change change = Change::same;
    std::optional<Stamp> stamp;  // the new stamp, when the file was hashed
};

// Waits for the file to settle (looks settle_gap apart until two agree, at most settle_max),
// then compares it with the stored stamp: quick fields first, then SHA-256. A look error (other
// than not-found) answers `same`, keeping the old stamp. Blocks for at least one settle_gap.
Compared compare(const std::filesystem::path& path, const Stamp& stored,
                 const Timings& timings = {});

// The same with the first settling look already taken at `first_at`.
Compared compare_from(const std::filesystem::path& path, const Stamp& stored, const Look& first,
                      Clock::time_point first_at, const Timings& timings);

// Called once per reported change (never `same`), from the watcher's threads or the caller of
// `check`, while the id's guard is held: it must not call back into the watcher for that id.
using Callback = std::function<void(const std::string& id, Change change)>;

using SourceFactory = std::function<tavo::Result<std::unique_ptr<os::Source>>(os::Handler)>;

struct Options {
    Timings timings;
    // The notification facility; a failing factory leaves every file polled.
    SourceFactory source = os::events;
};

class Watcher {
public:
    // Starts the debounce thread "tavo-watch", the poll thread "tavo-watch-poll" and the
    // notification source, in that order. Fails with "the watcher's thread starts" or "the poll
    // thread starts"; a source that cannot be made is simply absent (polling only).
    static tavo::Result<std::unique_ptr<Watcher>> create(Callback callback, Options options = {});

    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Registers (or re-registers) an id for the file at path (made canonical when it can be):
    // watches its folder first, then stamps the file, so that no change falls between the two.
    // Fails with the stamping error or "the watcher failed"; an earlier registration then stays.
    // A known stamp (one the caller just took of the same file, e.g. while hashing it for
    // another purpose) spares hashing it again; a change since then is caught by the look
    // that follows the registration.
    tavo::Status watch(const std::string& id, const std::filesystem::path& path,
                       std::optional<Stamp> known = std::nullopt);

    // Forgets the id; drops its folder's watch when no other id uses it. Unknown ids: nothing.
    void unwatch(const std::string& id);

    // Evaluates the id now on the calling thread (settling, hashing); may call the callback.
    void check(const std::string& id);

    // The change reported since the id's last stamp (changed or removed), else none.
    std::optional<Change> told(const std::string& id) const;

    // A copy of the stored stamp; none for an unknown id.
    std::optional<Stamp> stamp(const std::string& id) const;

    // Under the id's guard: the file as it is now becomes what the window knows.
    void keep(const std::string& id);

    // Stamps the entry's file anew (stored only when stamping succeeds); told becomes none.
    void restamp(const std::string& id);

    // What the program's own save tells the watcher once it ran: whether it changed the file,
    // and the file's stamp when the file was found to be the save's own right after it was put
    // in place (none when another program's write came between).
    struct Own {
        bool wrote = false;
        std::optional<Stamp> stamp;
    };

    // Runs the program's own save of the id's file under its guard, so no evaluation of the id
    // runs meanwhile. When the save wrote the file, the id takes the save's own stamp (never a
    // new look at the file, which may already hold another program's write); a file that was not
    // the save's own, or that changed since its stamp, is told as changed and evaluated as any
    // other change. For an unknown id it only runs the save. Answers the save's result.
    template <class Save>
    auto saving(const std::string& id, Save&& save) -> decltype(save(std::declval<Own&>())) {
        Own own;
        std::shared_ptr<std::mutex> guard = guard_of(id);
        if (!guard) return save(own);
        std::lock_guard held(*guard);
        auto result = save(own);
        if (own.wrote) settle(id, own.stamp);
        return result;
    }

    // Under the id's guard, after the program wrote the file: stores `ours` (told becomes none)
    // or, without it, tells the id as changed; a file that differs from the stored stamp now is
    // handed to the debounce, which reports it.
    void settle(const std::string& id, const std::optional<Stamp>& ours);

    // Stops the threads and the notification source; no callback is made after it returns.
    // Later calls only touch the registrations. Called by the destructor.
    void stop();

    // Internal; named here so that the threads' functions can reach them.
    struct Shared;
    struct Channel;
    struct PollStop;

private:
    Watcher() = default;
    std::shared_ptr<std::mutex> guard_of(const std::string& id) const;
    bool attach(const std::filesystem::path& folder);
    void detach(const std::filesystem::path& folder);

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Channel> channel_;
    std::shared_ptr<PollStop> poll_stop_;
    tavo::Guarded<std::unique_ptr<os::Source>> source_;
    tavo::Guarded<std::map<std::filesystem::path, std::size_t>> folders_;
    std::thread debounce_;
    std::thread poll_;
};

}  // namespace tavo_watch
