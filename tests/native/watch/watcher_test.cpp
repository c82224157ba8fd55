// The watcher's registrations and judged faults, with a notification source the test drives,
// and the settled comparison with short timings.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "watch_helpers.hpp"

using namespace watch_test;
using tavo_watch::Compared;
using tavo_watch::Stamp;
using tavo_watch::Timings;
using tavo_watch::Watcher;

namespace {

Timings quick_timings() {
    Timings t;
    t.debounce = 100ms;
    t.settle_gap = 30ms;
    t.settle_max = 1s;
    t.poll = 200ms;
    return t;
}

// What the fake source saw, and the way to send it events.
struct FakeNotifications {
    std::mutex mutex;
    std::vector<fs::path> watched;
    std::vector<fs::path> unwatched;
    bool accept = true;
    std::function<void(const fs::path&)> on_watch;
    tavo_watch::os::Handler handler;

    void emit(tavo_watch::os::Event e) { handler(e); }
};

class FakeSource : public tavo_watch::os::Source {
public:
    explicit FakeSource(std::shared_ptr<FakeNotifications> n) : n_(std::move(n)) {}
    bool watch(const fs::path& folder) override {
        if (n_->on_watch) n_->on_watch(folder);
        std::lock_guard lock(n_->mutex);
        if (!n_->accept) return false;
        n_->watched.push_back(folder);
        return true;
    }
    void unwatch(const fs::path& folder) override {
        std::lock_guard lock(n_->mutex);
        n_->unwatched.push_back(folder);
    }

private:
    std::shared_ptr<FakeNotifications> n_;
};

struct Faked {
    TempDir dir;
    Recorder seen;
    std::shared_ptr<FakeNotifications> notes = std::make_shared<FakeNotifications>();
    std::unique_ptr<Watcher> watcher;

    explicit Faked(Timings t = quick_timings()) {
        tavo_watch::Options options;
        options.timings = t;
        options.source = [n = notes](tavo_watch::os::Handler h) {
            n->handler = std::move(h);
            return tavo::Result<std::unique_ptr<tavo_watch::os::Source>>(
                std::make_unique<FakeSource>(n));
        };
        auto made = Watcher::create(seen.callback(), options);
        watcher = std::move(*made);
    }
};

TEST(Watcher, OverflowQueuesEveryWatchedId) {
    Faked f;
    auto one = f.dir.write("one/a.pdf", "a");
    auto two = f.dir.write("two/b.pdf", "b");
    ASSERT_TRUE(f.watcher->watch("a", one).ok());
    ASSERT_TRUE(f.watcher->watch("b", two).ok());
    write_over(one, "a changed");
    write_over(two, "b changed");
    f.notes->emit({tavo_watch::os::Event::Kind::overflow, {}});
    ASSERT_TRUE(f.seen.wait_for(2));
    auto got = f.seen.events();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<Event>{{"a", Change::changed}, {"b", Change::changed}}));
}

TEST(Watcher, FolderIsWatchedBeforeTheFileIsStamped) {
    Faked f;
    auto file = f.dir.write("doc.pdf", "as opened");
    // A change that lands while the watch is being added must be in the stamp, since no
    // notification can tell of it afterwards.
    f.notes->on_watch = [&](const fs::path&) { write_over(file, "changed meanwhile"); };
    ASSERT_TRUE(f.watcher->watch("a", file).ok());
    EXPECT_EQ(f.watcher->stamp("a")->sha256, *tavo_watch::hash(file));
}

TEST(Watcher, OneWatchPerFolderDroppedWithTheLastId) {
    Faked f;
    auto a = f.dir.write("shared/a.pdf", "a");
    auto b = f.dir.write("shared/b.pdf", "b");
    auto c = f.dir.write("other/c.pdf", "c");
    ASSERT_TRUE(f.watcher->watch("a", a).ok());
    ASSERT_TRUE(f.watcher->watch("b", b).ok());
    EXPECT_EQ(f.notes->watched.size(), 1u);
    f.watcher->unwatch("a");
    EXPECT_TRUE(f.notes->unwatched.empty());
    // Registering b again, in another folder, moves its count there.
    ASSERT_TRUE(f.watcher->watch("b", c).ok());
    EXPECT_EQ(f.notes->watched, (std::vector<fs::path>{fs::canonical(a).parent_path(),
                                                       fs::canonical(c).parent_path()}));
    EXPECT_EQ(f.notes->unwatched, (std::vector<fs::path>{fs::canonical(a).parent_path()}));
    // Registering again in the same folder keeps the watch.
    ASSERT_TRUE(f.watcher->watch("b", c).ok());
    EXPECT_EQ(f.notes->unwatched.size(), 1u);
    f.watcher->unwatch("b");
    EXPECT_EQ(f.notes->unwatched.size(), 2u);
}

TEST(Watcher, FailedRegistrationKeepsTheEarlierOne) {
    Faked f;
    auto a = f.dir.write("a.pdf", "a");
    ASSERT_TRUE(f.watcher->watch("a", a).ok());
    auto before = f.watcher->stamp("a");
    auto r = f.watcher->watch("a", f.dir / "missing.pdf");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No such file or directory");
    EXPECT_EQ(f.watcher->stamp("a"), before);
    EXPECT_EQ(f.notes->unwatched.size(), 0u);  // the shared folder's count was given back
    f.watcher->unwatch("a");
    EXPECT_EQ(f.notes->unwatched.size(), 1u);
}

TEST(Watcher, NotificationsMatchByNameAndFolder) {
    Faked f;
    auto a = f.dir.write("d/a.pdf", "a");
    f.dir.write("d/a.pdf.bak", "x");
    ASSERT_TRUE(f.watcher->watch("a", a).ok());
    write_over(a, "changed");
    using K = tavo_watch::os::Event::Kind;
    f.notes->emit({K::path, f.dir / "d/a.pdf.bak"});
    f.notes->emit({K::path, f.dir / "other/a.pdf"});
    // A change told afterwards is evaluated after anything those two set off.
    auto marker = f.dir.write("m/marker.pdf", "marker");
    ASSERT_TRUE(f.watcher->watch("marker", marker).ok());
    write_over(marker, "marker changed");
    f.notes->emit({K::path, fs::canonical(marker)});
    ASSERT_TRUE(f.seen.wait_for(1));
    EXPECT_EQ(f.seen.events(), (std::vector<Event>{{"marker", Change::changed}}));
    // A notified folder that reaches the entry's folder through a link still matches.
    fs::create_directory_symlink(f.dir / "d", f.dir / "link");
    f.notes->emit({K::path, f.dir / "link/a.pdf"});
    ASSERT_TRUE(f.seen.wait_for(2));
    EXPECT_EQ(f.seen.events(), (std::vector<Event>{{"marker", Change::changed}, {"a", Change::changed}}));
}

TEST(Watcher, UnwatchableFolderIsPolledAndRetriedForTheNextId) {
    Faked f;
    f.notes->accept = false;
    auto a = f.dir.write("d/a.pdf", "a");
    ASSERT_TRUE(f.watcher->watch("a", a).ok());
    write_over(a, "a, changed while polled");
    ASSERT_TRUE(f.seen.wait_for(1));
    EXPECT_EQ(f.seen.events(), (std::vector<Event>{{"a", Change::changed}}));
    f.notes->accept = true;
    auto b = f.dir.write("d/b.pdf", "b");
    ASSERT_TRUE(f.watcher->watch("b", b).ok());
    EXPECT_EQ(f.notes->watched.size(), 1u);
    f.watcher->unwatch("a");  // polled: the new folder watch belongs to b alone
    EXPECT_TRUE(f.notes->unwatched.empty());
    f.watcher->unwatch("b");
    EXPECT_EQ(f.notes->unwatched.size(), 1u);
}

TEST(Watcher, NoCallbackAfterStop) {
    Faked f;
    auto a = f.dir.write("a.pdf", "a");
    ASSERT_TRUE(f.watcher->watch("a", a).ok());
    write_over(a, "changed");
    f.notes->emit({tavo_watch::os::Event::Kind::path, fs::canonical(a)});
    f.watcher->stop();
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(f.seen.events().empty());
    EXPECT_EQ(f.watcher->told("a"), std::nullopt);
}

TEST(Watcher, ThreadsCarryTheirNames) {
    Faked f;
    auto names = [] {
        std::set<std::string> out;
        for (const auto& t : fs::directory_iterator("/proc/self/task")) {
            std::ifstream comm(t.path() / "comm");
            std::string name;
            std::getline(comm, name);
            out.insert(name);
        }
        return out;
    };
    EXPECT_TRUE(eventually([&] {
        auto now = names();
        return now.count("tavo-watch") && now.count("tavo-watch-poll");
    }));
}

// The settled comparison.

Stamp stamp_of(const fs::path& p) { return *Stamp::of(p); }

TEST(Compare, Outcomes) {
    TempDir dir;
    Timings t = quick_timings();
    auto p = dir.write("f.pdf", "content one");
    Stamp stored = stamp_of(p);

    EXPECT_EQ(tavo_watch::compare(p, stored, t).change, Change::same);
    EXPECT_FALSE(tavo_watch::compare(p, stored, t).stamp);  // quick fields equal: not hashed

    touch(p, std::chrono::seconds(5));
    Compared touched = tavo_watch::compare(p, stored, t);
    EXPECT_EQ(touched.change, Change::same);
    ASSERT_TRUE(touched.stamp);
    EXPECT_EQ(touched.stamp->quick.modified, stored.quick.modified + 5000);

    write_over(p, "content two");
    Compared changed = tavo_watch::compare(p, stored, t);
    EXPECT_EQ(changed.change, Change::changed);
    ASSERT_TRUE(changed.stamp);
    EXPECT_EQ(changed.stamp->sha256, *tavo_watch::hash(p));

    fs::remove(p);
    Compared removed = tavo_watch::compare(p, stored, t);
    EXPECT_EQ(removed.change, Change::removed);
    EXPECT_FALSE(removed.stamp);
}

// A file that becomes a pipe or a link to a device is another file, found so at once: nothing
// waits for a writer that never comes, nothing reads /dev/zero to its end.
TEST(Compare, APipeOrDeviceInTheFilesPlaceIsChangedWithoutWaiting) {
    const std::function<void(const fs::path&)> becomes[] = {
        [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
        [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
    };
    for (const auto& become : becomes) {
        TempDir dir;
        auto p = dir.write("f.pdf", "content one");
        const Stamp stored = stamp_of(p);
        fs::remove(p);
        become(p);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(tavo_watch::compare(p, stored, quick_timings()).change, Change::changed);
        EXPECT_FALSE(tavo_watch::hash(p)) << "only a regular file is hashed";
        EXPECT_FALSE(Stamp::of(p));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    }
}

TEST(Compare, StampWithoutNodeComparesSizeAndTimeOnly) {
    TempDir dir;
    auto p = dir.write("f.pdf", "aaaa");
    Stamp base = stamp_of(p);
    base.quick.node.reset();  // as a save base makes it
    // Same size and modification time but new content: only the quick fields count, so the
    // file is not hashed for a stamp that has no change time or inode.
    struct stat st {};
    ::stat(p.c_str(), &st);
    write_over(p, "bbbb");
    timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    Compared c = tavo_watch::compare(p, base, quick_timings());
    EXPECT_EQ(c.change, Change::same);
    EXPECT_FALSE(c.stamp);
    // A stamp with the node notices the new change time and hashes.
    Stamp full = base;
    full.quick.node = tavo_watch::Node{0, 0};
    EXPECT_EQ(tavo_watch::compare(p, full, quick_timings()).change, Change::changed);
}

TEST(Compare, FileThatKeepsChangingStopsWaiting) {
    TempDir dir;
    auto p = dir.write("f.pdf", "start");
    Stamp stored = stamp_of(p);
    std::atomic<bool> writing = true;
    std::thread writer([&] {
        for (int i = 0; writing; ++i) {
            write_over(p, "growing " + std::string(static_cast<std::size_t>(i % 50), 'x'));
            std::this_thread::sleep_for(5ms);
        }
    });
    Timings t = quick_timings();
    auto start = std::chrono::steady_clock::now();
    Compared c = tavo_watch::compare(p, stored, t);
    auto took = std::chrono::steady_clock::now() - start;
    writing = false;
    writer.join();
    // The writer only stops once compare returns: without its limit this would never end.
    EXPECT_EQ(c.change, Change::changed);
    EXPECT_LT(took, 60s);
}

TEST(Compare, BrieflyAbsentFileIsNotRemoved) {
    TempDir dir;
    auto p = dir.write("f.pdf", "one");
    Stamp stored = stamp_of(p);
    fs::remove(p);
    std::thread back([&] {
        std::this_thread::sleep_for(10ms);
        write_over(p, "two");
    });
    // The file is back long before the second look, however loaded the machine is.
    Timings t = quick_timings();
    t.settle_gap = 1s;
    t.settle_max = 5s;
    Compared c = tavo_watch::compare(p, stored, t);
    back.join();
    EXPECT_EQ(c.change, Change::changed);
}

TEST(Stamp, OfAPath) {
    TempDir dir;
    auto p = dir.write("f.pdf", "abc");
    auto s = Stamp::of(p);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->quick.size, 3u);
    ASSERT_TRUE(s->quick.node);
    // SHA-256("abc")
    EXPECT_EQ(s->sha256[0], 0xba);
    EXPECT_EQ(s->sha256[31], 0xad);
    auto missing = Stamp::of(dir / "none");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory");
    EXPECT_EQ(tavo_watch::look(dir / "none").state, tavo_watch::Look::State::missing);
    EXPECT_EQ(tavo_watch::look(p / "below").state, tavo_watch::Look::State::error);
}

TEST(Stamp, ChangeNames) {
    EXPECT_EQ(tavo_watch::to_string(Change::same), "same");
    EXPECT_EQ(tavo_watch::to_string(Change::changed), "changed");
    EXPECT_EQ(tavo_watch::to_string(Change::removed), "removed");
}

}  // namespace
