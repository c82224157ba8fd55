// The managed state turns the watcher's changes into the page event.
#include <gtest/gtest.h>

#include <mutex>

#include "watch.hpp"
#include "watch_helpers.hpp"

using namespace watch_test;

namespace {

// Filled on the watcher's side and read by the test, so events is touched under the mutex.
struct Sent {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<std::string, std::string>> events;  // name, compact payload
};

TEST(WatchState, OutsideChangeBecomesFileChanged) {
    TempDir dir;
    // Shared with the callback, which keeps it alive for as long as the app holds that callback.
    auto sent = std::make_shared<Sent>();
    tavoombra::App app({dir / "config", dir / "data"},
                       [sent](const std::string& name, const nlohmann::ordered_json& payload) {
                           std::lock_guard lock(sent->mutex);
                           sent->events.emplace_back(name, payload.dump());
                           sent->arrived.notify_all();
                       });
    auto made = tavoombra::watch::Watch::create(app);
    ASSERT_TRUE(made.ok()) << made.error();
    app.manage(std::string(tavoombra::watch::kStateKey), *made);
    // The key is spelled out here, so a changed kStateKey makes the lookup fail.
    auto* watch = app.state<tavoombra::watch::Watch>("watch");
    ASSERT_NE(watch, nullptr);

    auto file = dir.write("docs/a.pdf", "one");
    ASSERT_TRUE(watch->watcher().watch("0123456789abcdef0123456789abcdef", file).ok());
    write_over(file, "two");
    std::unique_lock lock(sent->mutex);
    // The condition is tested before the first wait, so an event sent before the lock was taken is
    // not missed. ASSERT keeps events[0] from being read on an empty list.
    ASSERT_TRUE(sent->arrived.wait_for(lock, 20s, [&] { return !sent->events.empty(); }));
    EXPECT_EQ(sent->events[0].first, "file-changed");
    // Compared as text, which also fixes the order of the fields: id, then change.
    EXPECT_EQ(sent->events[0].second,
              R"({"id":"0123456789abcdef0123456789abcdef","change":"changed"})");
}

TEST(WatchState, SameIsNeverSent) {
    int sent = 0;
    tavoombra::App app({}, [&](const std::string&, const nlohmann::ordered_json&) { ++sent; });
    // The count is read straight after each call, so tell must have sent its event by the time it
    // returns.
    tavoombra::watch::tell(app, "x", tavo_watch::Change::same);
    EXPECT_EQ(sent, 0);
    tavoombra::watch::tell(app, "x", tavo_watch::Change::removed);
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(tavoombra::watch::Event({"x", tavo_watch::Change::removed}).to_json().dump(),
              R"({"id":"x","change":"removed"})");
}

}  // namespace
