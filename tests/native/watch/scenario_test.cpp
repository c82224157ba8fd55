// The watcher on real inotify (or, where said, with notifications unavailable), one scenario per
// row, with the real timings. That nothing more came is known once a change made afterwards to a
// marker file in another folder has been reported: the watcher takes its notifications (and its
// polls) in order and evaluates one id at a time, so whatever the scenario set off came first.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "watch_helpers.hpp"

using namespace watch_test;
using tavo_watch::Watcher;

namespace {

// The id the marker file is watched under. scenario() filters on it, so a scenario must not give
// this id to a file of its own.
constexpr const char* kMarker = "zz-marker";

// The fixture of one scenario: a temporary folder, a recorder and a live watcher. The watcher is
// declared after the recorder and the folder, so it is destroyed before them; its callback holds a
// pointer to the recorder.
struct World {
    TempDir dir;
    Recorder seen;
    std::unique_ptr<Watcher> watcher;
    fs::path file;
    fs::path marker;
    int markings = 0;

    explicit World(bool notifications) {
        tavo_watch::Options options;
        if (!notifications) {
            // The factory fails, yet create must still succeed, and the watcher is left with
            // polling alone.
            options.source = [](tavo_watch::os::Handler) {
                return tavo::Result<std::unique_ptr<tavo_watch::os::Source>>(tavo::fail("off"));
            };
        }
        // Set-up errors are thrown, since the ASSERT macros cannot be used in a constructor; gtest
        // reports the exception as a failure of the test.
        auto made = Watcher::create(seen.callback(), options);
        if (!made) throw std::runtime_error(made.error());
        watcher = std::move(*made);
        // Both files must exist before they are watched. Scenarios write this exact text again
        // when they need content equal to the stored stamp.
        file = dir.write("doc folder/paper.pdf", "%PDF-1.7 original");
        marker = dir.write("marker folder/marker.pdf", "marker 0");
        if (!watcher->watch("a", file)) throw std::runtime_error("watch failed");
        if (!watcher->watch(kMarker, marker)) throw std::runtime_error("watch failed");
    }

    // The scenario's events among all (those of the marker's id left out).
    static std::vector<Event> scenario(const std::vector<Event>& all) {
        std::vector<Event> mine;
        for (const auto& e : all)
            if (e.first != kMarker) mine.push_back(e);
        return mine;
    }
    std::vector<Event> events() { return scenario(seen.events()); }

    // Returns once everything the scenario set off so far has been evaluated.
    void quiet() {
        // The number makes each marking new content, so it is bound to be reported. The second
        // call writes "marker 2" and waits until two marker events have arrived in all.
        const std::size_t want = static_cast<std::size_t>(++markings);
        write_over(marker, "marker " + std::to_string(markings));
        auto marked = [&](const std::vector<Event>& all) {
            // The marker's events are those left after the scenario's are taken away: of three
            // events with two for the scenario, one is the marker's. The check runs while the
            // recorder's mutex is held, so it must use the list it is given; calling events() here
            // would lock that mutex twice.
            return all.size() - scenario(all).size() >= want;
        };
        // A failed ASSERT leaves quiet() alone; the calling scenario goes on.
        ASSERT_TRUE(seen.wait_until(marked)) << "waited in vain for the marker's change " << want;
    }

    // Waits until the scenario has given n events.
    bool wait_for(std::size_t n, std::chrono::milliseconds timeout = 60s) {
        return seen.wait_until([&](const std::vector<Event>& all) { return scenario(all).size() >= n; },
                               timeout);
    }

    // Exactly these events arrive, and nothing more.
    void expect(const std::vector<Event>& want) {
        // EXPECT lets the steps below run after a time-out, so the failure also shows which events
        // did come. The list counts from the start of the scenario, so a later call must repeat
        // the earlier events.
        EXPECT_TRUE(wait_for(want.size())) << "waited in vain for " << want.size() << " events";
        // Reaching the wanted number does not show that it stays there; a duplicate still on its
        // way is caught after this.
        quiet();
        EXPECT_EQ(events(), want);
    }
};

struct Scenario {
    const char* name;
    bool notifications;
    // Returns void because the ASSERT macros used in the rows need that.
    std::function<void(World&)> run;
};

// Each row runs in a World of its own, so a row may delete or replace its file freely.
const Scenario kScenarios[] = {
    {"outside_write_reports_once_after_the_debounce", true,
     [](World& w) {
         // Five quick writes must end in a single event, as each one falls within the debounce of
         // the one before.
         for (int i = 0; i < 5; ++i) write_over(w.file, "%PDF-1.7 edited " + std::to_string(i));
         // Taken after the last write, so the delay is measured from the end of the burst.
         auto wrote = std::chrono::steady_clock::now();
         ASSERT_TRUE(w.wait_for(1));
         EXPECT_GE(std::chrono::steady_clock::now() - wrote, 400ms);
         w.expect({{"a", Change::changed}});
         EXPECT_EQ(w.watcher->told("a"), Change::changed);
     }},
    {"same_content_again_reports_nothing_new_content_reports_again", true,
     [](World& w) {
         write_over(w.file, "%PDF-1.7 second");
         w.expect({{"a", Change::changed}});
         // The notification comes again, but the content equals what was already told, so it must
         // stay silent.
         write_over(w.file, "%PDF-1.7 second");
         w.quiet();
         EXPECT_EQ(w.events().size(), 1u);
         write_over(w.file, "%PDF-1.7 third");
         w.expect({{"a", Change::changed}, {"a", Change::changed}});
     }},
    {"touch_reports_nothing_and_refreshes_the_stamp", true,
     [](World& w) {
         auto before = w.watcher->stamp("a");
         ASSERT_TRUE(before);
         // The new time makes the quick fields differ, which forces a hash; the equal hash then
         // shows that the content is the same.
         touch(w.file, std::chrono::seconds(100));
         // A refreshed stamp causes no callback, so there is nothing to wait on but the stamp
         // itself.
         EXPECT_TRUE(eventually([&] { return w.watcher->stamp("a")->quick != before->quick; }));
         w.quiet();
         EXPECT_TRUE(w.events().empty());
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
         // The removal left the stored stamp in place, so these bytes compare as the same file
         // again. That clears the told removal without an event, and the count below stays at one.
         write_over(w.file, "%PDF-1.7 original");
         EXPECT_TRUE(eventually([&] { return !w.watcher->told("a"); }));
         w.quiet();
         EXPECT_EQ(w.events().size(), 1u);
     }},
    {"write_new_then_rename_over_is_seen", true,
     [](World& w) {
         // The path now leads to another inode, so the change has to be noticed by name and not
         // through the old file.
         replace_by_rename(w.file, "%PDF-1.7 by rename");
         w.expect({{"a", Change::changed}});
     }},
    {"rename_over_with_the_same_content_reports_nothing", true,
     [](World& w) {
         replace_by_rename(w.file, "%PDF-1.7 original");
         w.quiet();
         EXPECT_TRUE(w.events().empty());
     }},
    {"own_save_inside_saving_reports_nothing", true,
     [](World& w) {
         auto saved = w.watcher->saving("a", [&](tavo_watch::Watcher::Own& own) {
             replace_by_rename(w.file, "%PDF-1.7 saved by us");
             // The action tells what it did through own: that it wrote, and the stamp of what it
             // wrote. That stamp becomes the stored one, so the notifications of this save later
             // compare as the same.
             own.wrote = true;
             own.stamp = *tavo_watch::Stamp::of(w.file);
             return tavo::Status{};
         });
         EXPECT_TRUE(saved.ok());
         w.quiet();
         EXPECT_TRUE(w.events().empty());
         EXPECT_EQ(w.watcher->told("a"), std::nullopt);
         EXPECT_EQ(w.watcher->stamp("a")->sha256, *tavo_watch::hash(w.file));
     }},
    {"a_write_right_after_an_own_save_is_reported_not_taken_for_ours", true,
     [](World& w) {
         auto saved = w.watcher->saving("a", [&](tavo_watch::Watcher::Own& own) {
             replace_by_rename(w.file, "%PDF-1.7 saved by us");
             own.wrote = true;
             // Taken before the other program's write. The comparison after the save therefore
             // finds content that differs from this stamp and reports it.
             own.stamp = *tavo_watch::Stamp::of(w.file);
             // Another program, the moment after the save checked the file.
             write_over(w.file, "%PDF-1.7 theirs, just after");
             return tavo::Status{};
         });
         EXPECT_TRUE(saved.ok());
         w.expect({{"a", Change::changed}});
         EXPECT_EQ(w.watcher->told("a"), Change::changed);
     }},
    {"an_own_save_that_found_another_file_in_place_is_told_changed", true,
     [](World& w) {
         auto saved = w.watcher->saving("a", [&](tavo_watch::Watcher::Own& own) {
             replace_by_rename(w.file, "%PDF-1.7 theirs, over ours");
             // own.stamp stays unset: the save wrote, but cannot vouch for the file now in place.
             own.wrote = true;
             return tavo::Status{};
         });
         EXPECT_TRUE(saved.ok());
         // Checked without waiting, so the told state must be set by the time saving returns.
         EXPECT_EQ(w.watcher->told("a"), Change::changed);
         w.expect({{"a", Change::changed}});
     }},
    {"a_failed_own_save_keeps_the_stamp", true,
     [](World& w) {
         auto before = w.watcher->stamp("a");
         auto saved = w.watcher->saving("a", [&](tavo_watch::Watcher::Own&) -> tavo::Status {
             write_over(w.file, "%PDF-1.7 half written");
             return tavo::fail("disk full");
         });
         EXPECT_FALSE(saved.ok());
         // The failed action stored no new stamp, so the half-written content differs from the old
         // one and is reported below.
         EXPECT_EQ(w.watcher->stamp("a"), before);
         w.expect({{"a", Change::changed}});
     }},
    {"two_ids_on_one_file_are_both_reported", true,
     [](World& w) {
         ASSERT_TRUE(w.watcher->watch("b", w.file).ok());
         write_over(w.file, "%PDF-1.7 for both");
         ASSERT_TRUE(w.wait_for(2));
         w.quiet();
         auto got = w.events();
         // The order of the two ids is not part of what is checked.
         std::sort(got.begin(), got.end());
         EXPECT_EQ(got, (std::vector<Event>{{"a", Change::changed}, {"b", Change::changed}}));
     }},
    {"after_unwatch_nothing_is_reported", true,
     [](World& w) {
         w.watcher->unwatch("a");
         write_over(w.file, "%PDF-1.7 unwatched");
         w.quiet();
         EXPECT_TRUE(w.events().empty());
         EXPECT_EQ(w.watcher->stamp("a"), std::nullopt);
     }},
    {"poll_only_mode_reports_a_change", false,
     [](World& w) {
         auto wrote = std::chrono::steady_clock::now();
         write_over(w.file, "%PDF-1.7 polled");
         // About 5.5 s plus the settle time; the bound is generous for a busy machine.
         ASSERT_TRUE(w.wait_for(1));
         // wait_for alone would allow 60 s; this sets the tighter limit.
         EXPECT_LT(std::chrono::steady_clock::now() - wrote, 30s);
         w.expect({{"a", Change::changed}});
     }},
    {"poll_only_mode_reports_a_removal_once", false,
     [](World& w) {
         // The file stays missing during later polls, and the told removal must keep them from
         // reporting it again.
         fs::remove(w.file);
         w.expect({{"a", Change::removed}});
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
         // With no entry to guard, the action must still run and its status come back, so a save
         // works for a file nobody watches.
         auto r = w.watcher->saving("nope", [&](tavo_watch::Watcher::Own&) {
             ran = true;
             return tavo::Status{};
         });
         EXPECT_TRUE(r.ok());
         EXPECT_TRUE(ran);
         EXPECT_TRUE(w.events().empty());
     }},
    {"check_reports_on_the_calling_thread_and_keep_accepts", true,
     [](World& w) {
         w.watcher->unwatch("a");  // no notifications racing the direct check
         ASSERT_TRUE(w.watcher->watch("c", w.file).ok());
         write_over(w.file, "%PDF-1.7 checked");
         // The event is compared right after the call with no wait, so check has to report before
         // it returns.
         w.watcher->check("c");
         EXPECT_EQ(w.events(), (std::vector<Event>{{"c", Change::changed}}));
         // Takes the present content as the stored one and clears what was told, so the
         // notification of the write above finds nothing new.
         w.watcher->keep("c");
         EXPECT_EQ(w.watcher->told("c"), std::nullopt);
         EXPECT_EQ(w.watcher->stamp("c")->sha256, *tavo_watch::hash(w.file));
         w.quiet();
         EXPECT_EQ(w.events().size(), 1u);
     }},
};

// gtest finds this by argument-dependent lookup; without it a failing row would be printed as raw
// bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class WatcherScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(WatcherScenario, Runs) {
    World world(GetParam().notifications);
    GetParam().run(world);
}

// The row's name becomes part of the test's name, so it must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(RealFiles, WatcherScenario, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
