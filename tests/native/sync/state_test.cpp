// sync.json: its file form, its reading rules, and how it is written.
#include "sync/state.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "device.hpp"

namespace sync_test {
namespace {

namespace sync = tavoombra::sync;
using sync::State;

// Fills each of the fields, with `known` and `old` given out of order, so the written text also
// shows that both come out sorted: "id-b", "id-a" is written as "id-a", "id-b".
State full() {
    State s;
    s.vault_id = "v-b";
    s.known = {"id-b", "id-a"};
    s.last_run = "2026-12-01T10:00:00Z";
    s.record = R"({"v":1})";
    s.old = {{"v-z", "rz"}, {"v-a", "ra"}};
    return s;
}

// The text is compared byte for byte: two-space indent, no newline at the end. An empty state
// still writes `vaultId` as null, `known` as [] and `lastRun` as "", while `record` and `old` are
// left out. The record is JSON kept as a string, so its quotes appear escaped instead of nested as
// an object.
TEST(StateFile, FileForm) {
    EXPECT_EQ(sync::state_text(State{}),
              "{\n  \"vaultId\": null,\n  \"known\": [],\n  \"lastRun\": \"\"\n}");
    EXPECT_EQ(sync::state_text(full()),
              "{\n"
              "  \"vaultId\": \"v-b\",\n"
              "  \"known\": [\n    \"id-a\",\n    \"id-b\"\n  ],\n"
              "  \"lastRun\": \"2026-12-01T10:00:00Z\",\n"
              "  \"record\": \"{\\\"v\\\":1}\",\n"
              "  \"old\": {\n    \"v-a\": \"ra\",\n    \"v-z\": \"rz\"\n  }\n"
              "}");
}

// A state that was read is turned back into its file text and compared in that form, so fields
// left at their defaults are checked along with those the case sets.
TEST(StateFile, ReadingRules) {
    struct Case {
        std::string text;
        std::optional<std::string> read;  // the state's file form, none: unreadable
    };
    const std::string empty = sync::state_text(State{});
    State only_vault;
    only_vault.vault_id = "v1";
    State known;
    known.known = {"a", "b"};
    // Missing fields take their defaults, but a field of the wrong type makes the whole text
    // unreadable. Null is accepted for `vaultId` and refused for `lastRun` and `record`. Unknown
    // members are skipped, yet a key repeated within one object is refused even inside them; the
    // same key in two sibling objects is fine. Repeats in the `known` array merge, so ["b", "a",
    // "a"] reads as a and b.
    const Case cases[] = {
        {"", std::nullopt},
        {"[]", std::nullopt},
        {"null", std::nullopt},
        {"{\"vaultId\": ", std::nullopt},
        {"{}", empty},
        {R"({"vaultId": null, "other": [1, {"x": 2}]})", empty},
        {R"({"vaultId": "v1"})", sync::state_text(only_vault)},
        {R"({"known": ["b", "a", "a"]})", sync::state_text(known)},
        {R"({"lastRun": null})", std::nullopt},
        {R"({"vaultId": 5})", std::nullopt},
        {R"({"known": "a"})", std::nullopt},
        {R"({"known": [1]})", std::nullopt},
        {R"({"record": null})", std::nullopt},
        {R"({"record": {"v": 1}})", std::nullopt},
        {R"({"old": {"a": 1}})", std::nullopt},
        {R"({"old": []})", std::nullopt},
        {R"({"vaultId": "a", "vaultId": "b"})", std::nullopt},
        {R"({"old": {"a": "x", "a": "y"}})", std::nullopt},
        {R"({"other": {"k": 1, "k": 2}})", std::nullopt},
        {R"({"a": {"k": 1}, "b": {"k": 2}})", empty},
        {sync::state_text(full()), sync::state_text(full())},
    };
    for (const auto& c : cases) {
        auto got = sync::state_from_text(c.text);
        // The written text is wrapped in an optional by hand because a plain string and `nullopt`
        // have no common type for the conditional.
        EXPECT_EQ(got ? std::optional<std::string>(sync::state_text(*got)) : std::nullopt, c.read)
            << c.text;
    }
}

struct StateOnDisk : ::testing::Test {
    Device d;
    fs::path file() { return d.dir / "data" / "sync.json"; }
};

TEST_F(StateOnDisk, AnythingUnreadableIsSyncOff) {
    // No file has been written yet, so this is the missing-file case.
    EXPECT_FALSE(sync_cmds::read_state(d.app).vault_id);
    // The last text names a good vault beside a null `lastRun`. The whole file is dropped, not
    // just the bad field, so v1 does not count as in use.
    for (const char* text : {"", "[]", R"({"vaultId": "v1", "lastRun": null})"}) {
        suite_test::write_file(file(), text);
        EXPECT_EQ(sync::state_text(sync_cmds::read_state(d.app)), sync::state_text(State{}))
            << text;
        EXPECT_FALSE(sync_cmds::vault_in_use(d.app)) << text;
    }
    suite_test::write_file(file(), R"({"vaultId": "v1"})");
    EXPECT_EQ(sync_cmds::vault_in_use(d.app), "v1");
}

TEST_F(StateOnDisk, WrittenPrivatelyThroughATemporarySibling) {
    ASSERT_TRUE(sync_cmds::write_state(d.app, full()));
    EXPECT_EQ(suite_test::read_file(file()), sync::state_text(full()));
    // Read and write for the owner, nothing for group or others.
    EXPECT_EQ(suite_test::mode_of(file()), 0600u);
    // Listing the folder shows that the temporary sibling is gone after a successful write, as one
    // remaining name is expected.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file().parent_path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"sync.json"});
    // A leftover of a crashed write does not stop the next one.
    suite_test::write_file(file().parent_path() / "sync.part", "left over");
    ASSERT_TRUE(sync_cmds::write_state(d.app, State{}));
    // The empty state's text is shorter than the one it replaces, so a tail left from the old file
    // would show here.
    EXPECT_EQ(suite_test::read_file(file()), sync::state_text(State{}));
}

TEST_F(StateOnDisk, UpdatesFromManyThreadsAllLand) {
    std::vector<std::thread> threads;
    // Each thread takes its own copy of `i`, since the loop goes on changing the variable while
    // the threads run. If two updates read the same file and then both wrote, the later one would
    // drop the other's id and the final count would fall below 16.
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            ASSERT_TRUE(sync_cmds::update_state(d.app, [&](State& s) {
                s.known.insert("id-" + std::to_string(i));
                return true;
            }));
        });
    // Joined before the file is read, so all sixteen updates have finished; destroying a thread
    // that is still joinable would also end the process.
    for (auto& t : threads) t.join();
    EXPECT_EQ(sync_cmds::read_state(d.app).known.size(), 16u);
}

TEST_F(StateOnDisk, AFailedWriteKeepsTheFile) {
    ASSERT_TRUE(sync_cmds::write_state(d.app, full()));
    // The data folder is a file now: nothing can be created in it.
    tavoombra::App broken = suite_test::app_in(file());
    auto written = sync_cmds::write_state(broken, State{});
    EXPECT_FALSE(written);
    EXPECT_EQ(suite_test::read_file(file()), sync::state_text(full()));
}

// A pass writes only what it owns, over the file as other commands left it meanwhile.
TEST_F(StateOnDisk, APassKeepsTheChangesMadeDuringIt) {
    // `ran` is the state the pass started from and `left` the one it ended with. They differ in
    // `known` and `last_run`, which are the parts expected to reach the file.
    State ran;
    ran.vault_id = "v1";
    ran.record = "record 1";
    ran.known = {"old-item"};
    State left = ran;
    left.known = {"new-item"};
    left.last_run = "2026-12-16T08:00:00Z";

    struct Case {
        std::string name;
        std::function<void(State&)> meanwhile;  // what another command wrote during the pass
        std::function<void(const State&)> check;
    };
    // The first two cases keep vault v1, so the pass's `known` lands, and a record changed
    // meanwhile survives. In the last two the file no longer names v1, so the pass's results are
    // dropped: writing "new-item" there would tie an item of v1 to no vault or to v2.
    const Case cases[] = {
        {"nothing", [](State&) {},
         [](const State& s) {
             EXPECT_EQ(s.known, std::set<std::string>{"new-item"});
             EXPECT_EQ(s.last_run, "2026-12-16T08:00:00Z");
         }},
        {"a passphrase change", [](State& s) { s.record = "record 2"; },
         [](const State& s) {
             EXPECT_EQ(s.record, "record 2");
             EXPECT_EQ(s.known, std::set<std::string>{"new-item"});
         }},
        {"turning sync off", [](State& s) { s = State{}; },
         [](const State& s) {
             EXPECT_FALSE(s.vault_id);
             EXPECT_TRUE(s.known.empty());
             EXPECT_EQ(s.last_run, "");
         }},
        {"another vault",
         [](State& s) {
             s.vault_id = "v2";
             s.known.clear();
         },
         [](const State& s) {
             EXPECT_EQ(s.vault_id, "v2");
             EXPECT_TRUE(s.known.empty());
         }},
    };
    for (const auto& c : cases) {
        // Each case starts again from `ran` and overwrites the file the case before it left.
        State now = ran;
        c.meanwhile(now);
        ASSERT_TRUE(sync_cmds::write_state(d.app, now));
        ASSERT_TRUE(sync_cmds::keep_pass(d.app, ran, left)) << c.name;
        SCOPED_TRACE(c.name);
        c.check(sync_cmds::read_state(d.app));
    }
    // A pass that changed nothing writes nothing.
    fs::remove(file());
    // The same state is given as start and end. With the file removed first, even a write of
    // identical text would be noticed, because the file would exist again.
    ASSERT_TRUE(sync_cmds::keep_pass(d.app, ran, ran));
    EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace sync_test
