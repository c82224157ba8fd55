// The watcher on real inotify (or, where said, with notifications unavailable), one scenario per
// row, with the real timings.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "watch_helpers.hpp"

using namespace watch_test;
using tavo_watch::Watcher;

namespace {

struct World {
    TempDir dir;
    Recorder seen;
    std::unique_ptr<Watcher> watcher;
    fs::path file;

    explicit World(bool notifications) {
        tavo_watch::Options options;
        if (!notifications) {
            options.source = [](tavo_watch::os::Handler) {
                return tavo::Result<std::unique_ptr<tavo_watch::os::Source>>(tavo::fail("off"));
            };
        }
        auto made = Watcher::create(seen.callback(), options);
        if (!made) throw std::runtime_error(made.error());
        watcher = std::move(*made);
        file = dir.write("doc folder/paper.pdf", "%PDF-1.7 original");
        if (!watcher->watch("a", file)) throw std::runtime_error("watch failed");
    }

    // Exactly these events arrive, and nothing more for a while.
    void expect(const std::vector<Event>& want) {
        EXPECT_TRUE(seen.wait_for(want.size())) << "waited for " << want.size() << " events";
        std::this_thread::sleep_for(kQuiet);
        EXPECT_EQ(seen.events(), want);
    }
};

struct Scenario {
    const char* name;
    bool notifications;
    std::function<void(World&)> run;
};

const Scenario kScenarios[] = {
    {"outside_write_reports_once_after_the_debounce", true,
     [](World& w) {
         for (int i = 0; i < 5; ++i) write_over(w.file, "%PDF-1.7 edited " + std::to_string(i));
         auto wrote = std::chrono::steady_clock::now();
         ASSERT_TRUE(w.seen.wait_for(1));
         EXPECT_GE(std::chrono::steady_clock::now() - wrote, 400ms);
         w.expect({{"a", Change::changed}});
         EXPECT_EQ(w.watcher->told("a"), Change::changed);
     }},
    {"same_content_again_reports_nothing_new_content_reports_again", true,
     [](World& w) {
         write_over(w.file, "%PDF-1.7 second");
         w.expect({{"a", Change::changed}});
         write_over(w.file, "%PDF-1.7 second");
         std::this_thread::sleep_for(kQuiet);
         EXPECT_EQ(w.seen.events().size(), 1u);
         write_over(w.file, "%PDF-1.7 third");
         w.expect({{"a", Change::changed}, {"a", Change::changed}});
     }},
    {"touch_reports_nothing_and_refreshes_the_stamp", true,
     [](World& w) {
         auto before = w.watcher->stamp("a");
         ASSERT_TRUE(before);
         touch(w.file, std::chrono::seconds(100));
         EXPECT_TRUE(eventually([&] { return w.watcher->stamp("a")->quick != before->quick; }));
         std::this_thread::sleep_for(kQuiet);
         EXPECT_TRUE(w.seen.events().empty());
         EXPECT_EQ(w.watcher->stamp("a")->sha256, before->sha256);
         EXPECT_EQ(w.watcher->told("a"), std::nullopt);
     }},
    {"delete_reports_removed_once_recreating_with_new_content_reports_changed", true,
     [](World& w) {
         fs::remove(w.file);
         w.expect({{"a", Change::removed}});
         EXPECT_EQ(w.watcher->told("a"), Change::removed);
         write_over(w.file, "%PDF-1.7 reborn");
         w.expect({{"a", Change::removed}, {"a", Change::changed}});
     }},
    {"recreating_with_the_stored_content_clears_the_told_state", true,
     [](World& w) {
         fs::remove(w.file);
         w.expect({{"a", Change::removed}});
         write_over(w.file, "%PDF-1.7 original");
         EXPECT_TRUE(eventually([&] { return !w.watcher->told("a"); }));
         std::this_thread::sleep_for(kQuiet);
         EXPECT_EQ(w.seen.events().size(), 1u);
     }},
    {"write_new_then_rename_over_is_seen", true,
     [](World& w) {
         replace_by_rename(w.file, "%PDF-1.7 by rename");
         w.expect({{"a", Change::changed}});
     }},
    {"rename_over_with_the_same_content_reports_nothing", true,
     [](World& w) {
         replace_by_rename(w.file, "%PDF-1.7 original");
         std::this_thread::sleep_for(kQuiet);
         EXPECT_TRUE(w.seen.events().empty());
     }},
    {"own_save_inside_saving_reports_nothing", true,
     [](World& w) {
         auto saved = w.watcher->saving("a", [&] {
             replace_by_rename(w.file, "%PDF-1.7 saved by us");
             return tavo::Status{};
         });
         EXPECT_TRUE(saved.ok());
         std::this_thread::sleep_for(kQuiet);
         EXPECT_TRUE(w.seen.events().empty());
         EXPECT_EQ(w.watcher->told("a"), std::nullopt);
         EXPECT_EQ(w.watcher->stamp("a")->sha256, *tavo_watch::hash(w.file));
     }},
    {"a_failed_own_save_keeps_the_stamp", true,
     [](World& w) {
         auto before = w.watcher->stamp("a");
         auto saved = w.watcher->saving("a", [&]() -> tavo::Status {
             write_over(w.file, "%PDF-1.7 half written");
             return tavo::fail("disk full");
         });
         EXPECT_FALSE(saved.ok());
         EXPECT_EQ(w.watcher->stamp("a"), before);
         w.expect({{"a", Change::changed}});
     }},
    {"two_ids_on_one_file_are_both_reported", true,
     [](World& w) {
         ASSERT_TRUE(w.watcher->watch("b", w.file).ok());
         write_over(w.file, "%PDF-1.7 for both");
         ASSERT_TRUE(w.seen.wait_for(2));
         std::this_thread::sleep_for(kQuiet);
         auto got = w.seen.events();
         std::sort(got.begin(), got.end());
         EXPECT_EQ(got, (std::vector<Event>{{"a", Change::changed}, {"b", Change::changed}}));
     }},
    {"after_unwatch_nothing_is_reported", true,
     [](World& w) {
         w.watcher->unwatch("a");
         write_over(w.file, "%PDF-1.7 unwatched");
         std::this_thread::sleep_for(kQuiet);
         EXPECT_TRUE(w.seen.events().empty());
         EXPECT_EQ(w.watcher->stamp("a"), std::nullopt);
     }},
    {"poll_only_mode_reports_a_change", false,
     [](World& w) {
         auto wrote = std::chrono::steady_clock::now();
         write_over(w.file, "%PDF-1.7 polled");
         // About 5.5 s plus the settle time; the bound is generous for a busy machine.
         ASSERT_TRUE(w.seen.wait_for(1, 30s));
         EXPECT_LT(std::chrono::steady_clock::now() - wrote, 30s);
         w.expect({{"a", Change::changed}});
     }},
    {"poll_only_mode_reports_a_removal_once", false,
     [](World& w) {
         fs::remove(w.file);
         ASSERT_TRUE(w.seen.wait_for(1, 30s));
         std::this_thread::sleep_for(6s);  // one more poll round
         EXPECT_EQ(w.seen.events(), (std::vector<Event>{{"a", Change::removed}}));
     }},
    {"unknown_ids_do_nothing", true,
     [](World& w) {
         w.watcher->check("nope");
         w.watcher->keep("nope");
         w.watcher->restamp("nope");
         w.watcher->unwatch("nope");
         EXPECT_EQ(w.watcher->told("nope"), std::nullopt);
         EXPECT_EQ(w.watcher->stamp("nope"), std::nullopt);
         bool ran = false;
         auto r = w.watcher->saving("nope", [&] {
             ran = true;
             return tavo::Status{};
         });
         EXPECT_TRUE(r.ok());
         EXPECT_TRUE(ran);
         EXPECT_TRUE(w.seen.events().empty());
     }},
    {"check_reports_on_the_calling_thread_and_keep_accepts", true,
     [](World& w) {
         w.watcher->unwatch("a");  // no notifications racing the direct check
         ASSERT_TRUE(w.watcher->watch("c", w.file).ok());
         write_over(w.file, "%PDF-1.7 checked");
         w.watcher->check("c");
         EXPECT_EQ(w.seen.events(), (std::vector<Event>{{"c", Change::changed}}));
         w.watcher->keep("c");
         EXPECT_EQ(w.watcher->told("c"), std::nullopt);
         EXPECT_EQ(w.watcher->stamp("c")->sha256, *tavo_watch::hash(w.file));
         std::this_thread::sleep_for(kQuiet);
         EXPECT_EQ(w.seen.events().size(), 1u);
     }},
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class WatcherScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(WatcherScenario, Runs) {
    World world(GetParam().notifications);
    GetParam().run(world);
}

INSTANTIATE_TEST_SUITE_P(RealFiles, WatcherScenario, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
