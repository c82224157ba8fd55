/*
 * Checks how settings are kept in a JSON file: which keys a page may touch, what a change writes,
 * and what becomes of a file that cannot be used. The fixture gives a test its own folder with no
 * settings.json in it, and an App whose config folder is that same place, so path-based calls and
 * App-based calls meet in one file. Notes about files set aside outlive a test, so the tests that
 * count them empty the list first. The later tests go through the command table, and start the
 * browser helper under a PATH of their own.
 */
#include "tavo-signin/settings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "signin_cmds.hpp"
#include "support.hpp"

namespace {

using namespace suite_test;
namespace settings = tavo_signin::settings;
using nlohmann::json;

TEST(SettingsAllowList, ReadAndWriteRules) {
    // 3 bytes of prefix and 64 letters make 67, the longest key that passes; the case with one
    // more letter is refused for reading and writing alike.
    const std::string page67 = "ui." + std::string(64, 'a');
    // Reading and writing are separate answers because accountSite may be read but not written.
    // The near misses (a space at either end, another letter case, a newline, a bare prefix) show
    // that keys are matched exactly, with no trimming or folding.
    struct Case {
        std::string key;
        bool read, write;
    } cases[] = {
        {"uiTheme", true, true},
        {"titlebar", true, true},
        {"viewPrefs", true, true},
        {"accountName", true, true},
        {"accountState", true, true},
        {"accountCache", true, true},
        {"accountSite", true, false},
        {"accountToken", false, false},
        {"ui.x", true, true},
        {page67, true, true},
        {page67 + "a", false, false},
        {"ui.", false, false},
        {"ui.ombra.pins", true, true},
        {"ui.A-b_c.9", true, true},
        {"ui.a b", false, false},
        {"ui.\xc3\xa9t\xc3\xa9", false, false},
        {"UI.x", false, false},
        {"uiTheme ", false, false},
        {" uiTheme", false, false},
        {"uitheme", false, false},
        {"", false, false},
        {"ui.x\n", false, false},
    };
    // Ties the literal above to the constant: if the limit moves, this fails first and explains
    // the two long-key cases.
    EXPECT_EQ(page67.size(), settings::kPageKeyMax);
    for (const auto& c : cases) {
        // The brackets make an empty key or a stray space visible in the failure text.
        EXPECT_EQ(settings::window_may_read(c.key), c.read) << "[" << c.key << "]";
        EXPECT_EQ(settings::window_may_write(c.key), c.write) << "[" << c.key << "]";
    }
}

class SettingsFile : public ::testing::Test {
protected:
    // Must stay the first member: app and file are built from it, and members are initialised in
    // the order they are declared.
    TempDir dir;
    tavoombra::App app = app_in(dir.path());
    fs::path file = dir / "config" / "settings.json";
    // Makes the folder but not the file, so a test starts from no settings unless it writes some.
    void SetUp() override { fs::create_directories(file.parent_path()); }
};

TEST_F(SettingsFile, PathIsMadeOnRequestAndFailuresAreSentences) {
    // fs::remove deletes a folder only when it is empty, which holds here because SetUp put
    // nothing in it.
    fs::remove(dir / "config");
    auto path = settings::settings_path(app);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, file);
    EXPECT_TRUE(fs::is_directory(dir / "config"));

    // A regular file stands where a parent folder is needed, so making plain/config must fail
    // whatever the user's permissions are.
    write_file(dir / "plain", "x");
    tavoombra::App blocked(tavoombra::Dirs{dir / "plain" / "config", dir / "data"}, nullptr);
    auto refused = settings::settings_path(blocked);
    ASSERT_FALSE(refused);
    // Compares the start of the sentence, since the rest is the reason for the failure.
    EXPECT_EQ(refused.error().rfind("Failed to create app config dir: ", 0), 0u) << refused.error();
    // The same failure shows differently on the two sides: a read answers an empty map, while a
    // change passes on the very error settings_path gave.
    EXPECT_TRUE(settings::read(blocked).empty());
    EXPECT_EQ(settings::set(blocked, "uiTheme", "dark").error(), refused.error());
}

TEST_F(SettingsFile, WritesSortedPrettyPrivateJson) {
    // Keys are out of order at the top level and inside accountState, so the sorted result below
    // cannot come from keeping the input order.
    write_file(file, R"({"uiTheme":"dark","ui.ombra.pins":["r1"],"titlebar":"system",)"
                     R"("accountState":{"username":"ann","at":5,"name":"Ann"},"e":{},"l":[]})");
    // Starts from a mode others can read, so that 0600 at the end proves the rewrite narrowed it.
    fs::permissions(file, fs::perms(0644));
    ASSERT_TRUE(settings::set_at(file, "viewPrefs", json::parse(R"({"z":1.5,"a":null})")));
    // Order is by byte: '.' comes before 'T', which puts ui.ombra.pins ahead of uiTheme. Empty
    // containers stay on one line, and no newline follows the last brace.
    EXPECT_EQ(read_file(file),
              "{\n"
              "  \"accountState\": {\n"
              "    \"at\": 5,\n"
              "    \"name\": \"Ann\",\n"
              "    \"username\": \"ann\"\n"
              "  },\n"
              "  \"e\": {},\n"
              "  \"l\": [],\n"
              "  \"titlebar\": \"system\",\n"
              "  \"ui.ombra.pins\": [\n"
              "    \"r1\"\n"
              "  ],\n"
              "  \"uiTheme\": \"dark\",\n"
              "  \"viewPrefs\": {\n"
              "    \"a\": null,\n"
              "    \"z\": 1.5\n"
              "  }\n"
              "}");
    EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(SettingsFile, KeepsUnknownKeysAndTheirTypes) {
    // The value of n is 2^64 - 1, the largest unsigned 64-bit number: it fits no signed integer,
    // and a double would round it.
    const json before = json::parse(
        R"({"mystery":{"deep":[1,2.5,"x",true,null,{"k":-3}]},"n":18446744073709551615,"s":"é"})");
    write_file(file, before.dump());
    ASSERT_TRUE(settings::set_at(file, "uiTheme", "light"));
    json after = settings::read_at(file);
    EXPECT_EQ(after["uiTheme"], "light");
    // With the one added key taken out again, the whole map can be compared with the original at
    // once.
    after.erase("uiTheme");
    EXPECT_EQ(after, before);
    // The comparison above is not enough: the library compares numbers of different kinds by
    // converting them, so a rounded double could still count as equal.
    EXPECT_TRUE(after["n"].is_number_unsigned());
}

TEST_F(SettingsFile, NullRemovesAndAbsentReadsAsNull) {
    ASSERT_TRUE(settings::set(app, "uiTheme", "dark"));
    ASSERT_TRUE(settings::set(app, "titlebar", "integrated"));
    EXPECT_EQ(settings::get(app, "uiTheme"), "dark");
    // A null value means removal, not a stored null.
    ASSERT_TRUE(settings::set(app, "uiTheme", nullptr));
    EXPECT_TRUE(settings::get(app, "uiTheme").is_null());
    // get answers null for an absent key and would for a stored null too; the size tells them
    // apart, as titlebar alone is left.
    EXPECT_EQ(settings::read(app).size(), 1u);
}

// A change rewrites the whole file, so two writers that both started from the same old content
// would lose one key. 8 threads with 25 rounds make 200 rewrites competing for one file.
TEST_F(SettingsFile, ConcurrentWritersToDistinctKeysAllLand) {
    constexpr int kThreads = 8, kRounds = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Rounds of one thread follow each other, so its key must end at the last value, 25 -
            // 1 = 24.
            for (int r = 0; r < kRounds; ++r)
                EXPECT_TRUE(settings::set_at(file, "ui.t" + std::to_string(t), r));
        });
    for (auto& t : threads) t.join();
    const auto map = settings::read_at(file);
    // Stops here when a key was lost, because map.at below would throw for it.
    ASSERT_EQ(map.size(), static_cast<std::size_t>(kThreads));
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(map.at("ui.t" + std::to_string(t)), kRounds - 1);
    // No temporary file and no set-aside copy may remain; a half-written file seen by another
    // writer would have shown up as one.
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(e.path(), file) << "left behind: " << e.path();
}

TEST_F(SettingsFile, BadContentIsKeptAsidePrivatelyBeforeTheRewrite) {
    // Four ways to hold no settings: valid JSON that is a list, broken JSON, a bare string, and an
    // object with a byte that is not valid UTF-8.
    for (std::string bad : {std::string("[1,2]"), std::string("{not json"), std::string("\"text\""),
                            std::string("{\"a\":\"\xff\"}")}) {
        // A folder for this case alone, so the copies counted below cannot stem from an earlier
        // one.
        TempDir d;
        const fs::path f = d / "settings.json";
        write_file(f, bad);
        // The bad file may hold private values, so its kept copy must end as 0600 even though the
        // original was 0644.
        fs::permissions(f, fs::perms(0644));
        // Reading a bad file answers an empty map; the copy is checked after the rewrite that
        // follows.
        EXPECT_TRUE(settings::read_at(f).empty()) << bad;
        ASSERT_TRUE(settings::set_at(f, "uiTheme", "dark")) << bad;
        EXPECT_EQ(read_file(f), "{\n  \"uiTheme\": \"dark\"\n}");
        // The end of the kept name is not known beforehand, so the copy is found by its prefix.
        std::vector<fs::path> kept;
        for (const auto& e : fs::directory_iterator(d.path()))
            if (e.path().filename().string().rfind("settings.json.bad-", 0) == 0)
                kept.push_back(e.path());
        ASSERT_EQ(kept.size(), 1u) << bad;
        EXPECT_EQ(read_file(kept[0]), bad);
        EXPECT_EQ(mode_of(kept[0]), 0600u);
        // A good file is not kept again.
        ASSERT_TRUE(settings::set_at(f, "titlebar", "system"));
        // Two entries: settings.json and the one copy from the first rewrite.
        EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 2);
    }
}

// A file that holds no settings is set aside when asked (the window asks as it starts): the old
// bytes are kept, "{}" takes its place, and the person is told once, in a sentence naming both.
TEST_F(SettingsFile, ABadFileIsSetAsideWhenAskedAndToldOnce) {
    (void)settings::take_set_aside_notes();
    // Cut off after the comma: it begins like a good file but does not parse.
    write_file(file, "{\"uiTheme\": \"dark\",");
    ASSERT_TRUE(settings::set_aside_if_bad(file));
    EXPECT_EQ(read_file(file), "{}");
    std::vector<fs::path> kept;
    // Takes in whatever else lies in the folder, so a stray temporary would break the count too.
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        if (e.path() != file) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].filename().string().rfind("settings.json.bad-", 0), 0u) << kept[0];
    EXPECT_EQ(read_file(kept[0]), "{\"uiTheme\": \"dark\",");
    const auto notes = settings::take_set_aside_notes();
    ASSERT_EQ(notes.size(), 1u);
    // The kept path comes from the folder listing, which proves that the note names a file that is
    // really there.
    EXPECT_EQ(notes[0], "Ombra could not read its settings file " + file.string() +
                            ", so it started with the default settings. The old file was kept as " +
                            kept[0].string() + ".");
    // Taking the notes empties the list, so a second call has nothing to tell.
    EXPECT_TRUE(settings::take_set_aside_notes().empty());
    // The next start finds a good file: nothing more is set aside or said.
    ASSERT_TRUE(settings::set_aside_if_bad(file));
    // Still the new file and the one copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 2);
    EXPECT_TRUE(settings::take_set_aside_notes().empty());
}

// Set aside by a rewrite: told the same way, once the rewrite has landed.
TEST_F(SettingsFile, ABadFileSetAsideByARewriteIsTold) {
    (void)settings::take_set_aside_notes();
    write_file(file, "[1,2]");
    ASSERT_TRUE(settings::set_at(file, "uiTheme", "dark"));
    const auto notes = settings::take_set_aside_notes();
    ASSERT_EQ(notes.size(), 1u);
    // Looks for the path and the words after it; the copy's name is not compared here.
    EXPECT_NE(notes[0].find(file.string() + ", so it started"), std::string::npos) << notes[0];
    EXPECT_TRUE(settings::take_set_aside_notes().empty());
}

// What is not a bad settings file is left as it is, and nothing is said of it.
TEST_F(SettingsFile, OnlyAFileHoldingNoSettingsIsSetAside) {
    (void)settings::take_set_aside_notes();
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    // The oversized and the unreadable file would both fail to parse. Being left alone shows that
    // content that was not read is not judged as bad.
    const std::vector<Case> cases = {
        {"missing", [] {}},
        {"good", [&] { write_file(file, "{\"uiTheme\": \"dark\"}"); }},
        {"past the limit", [&] { write_file(file, std::string(settings::kMaxFile + 1, '[')); }},
        {"a FIFO", [&] { make_fifo(file); }},
        {"unreadable", [&] {
             write_file(file, "not json");
             fs::permissions(file, fs::perms::none);
         }},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // Clears what the case before left, so that make starts with an empty place.
        fs::remove(file, ec);
        c.make();
        // Compares text, not pointers: what is a const char*, and std::string on one side makes ==
        // look at the characters.
        const bool root_reads = c.what == std::string("unreadable") && ::access(file.c_str(), R_OK) == 0;
        if (root_reads) continue;  // permissions do not keep root out
        // Taken before the call and compared after it, so a FIFO replaced by a regular file would
        // be noticed.
        const auto type = fs::symlink_status(file).type();
        // Run under a time limit because opening the FIFO in the ordinary way would wait for a
        // writer that never comes.
        finishes([&] { EXPECT_TRUE(settings::set_aside_if_bad(file)) << c.what; }, file, c.what);
        EXPECT_EQ(fs::symlink_status(file).type(), type) << c.what;
        // The missing case must not create a file, and the others must not gain a copy beside
        // them.
        EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
                  type == fs::file_type::not_found ? 0 : 1)
            << c.what;
        EXPECT_TRUE(settings::take_set_aside_notes().empty()) << c.what;
        // Gives the owner access again after the unreadable case; the error code absorbs the
        // missing case, where there is nothing to change.
        fs::permissions(file, fs::perms::owner_all, ec);
    }
}

TEST_F(SettingsFile, UnreadableFileRefusesTheRewrite) {
    // A folder in the file's place gives a read error that does not depend on permissions, so it
    // also works for root.
    fs::create_directories(file);  // exists, but reading it fails
    auto refused = settings::set_at(file, "uiTheme", "dark");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "The settings file could not be read (Is a directory), so it was left unchanged.");
    EXPECT_TRUE(fs::is_directory(file));
    // Reading stays lenient where the rewrite refuses: the caller gets an empty map.
    EXPECT_TRUE(settings::read_at(file).empty());
}

// A FIFO named settings.json (with nobody at its other end) reads as no settings at once, and a
// rewrite refuses in words and leaves it: the window starts, opens documents and answers.
TEST_F(SettingsFile, AFifoInItsPlaceNeitherHangsNorIsWrittenThrough) {
    make_fifo(file);
    finishes([&] { EXPECT_TRUE(settings::read_at(file).empty()); }, file, "reading a FIFO");
    finishes([&] { EXPECT_TRUE(settings::get(app, "uiTheme").is_null()); }, file,
             "a setting read for the page");
    // Declared outside because finishes takes work without a result; it joins the thread before
    // returning, so reading set afterwards is no race.
    tavo::Status set;
    finishes([&] { set = settings::set_at(file, "uiTheme", "dark"); }, file, "a rewrite");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(),
              "The settings file could not be read (it is not a regular file), so it was left "
              "unchanged.");
    // Had the rewrite put a new file in place, the type would be regular by now.
    EXPECT_EQ(fs::status(file).type(), fs::file_type::fifo);
}

TEST_F(SettingsFile, LeftoverTemporaryFailsTheRewriteAndChangesNothing) {
    ASSERT_TRUE(settings::set_at(file, "uiTheme", "dark"));
    const std::string before = read_file(file);
    // Asking for the name does not use it up: the file planted there is the one the next set_at
    // runs into.
    const fs::path temp = settings::next_temporary(file);
    const std::string name = temp.filename().string();
    // Lying in the same folder, the temporary can take the file's place without crossing file
    // systems.
    EXPECT_EQ(temp.parent_path(), file.parent_path());
    EXPECT_EQ(name.rfind("settings.json." + std::to_string(::getpid()) + "-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 5), ".part") << name;
    write_file(temp, "leftover");
    auto failed = settings::set_at(file, "uiTheme", "light");
    ASSERT_FALSE(failed);
    // The text for EEXIST: an existing temporary is neither reused nor overwritten.
    EXPECT_EQ(failed.error(), "File exists");
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(read_file(temp), "leftover");
    // The counter moved on, so the next rewrite works.
    EXPECT_TRUE(settings::set_at(file, "uiTheme", "light"));
}

TEST_F(SettingsFile, UpdateAtChangesTheWholeMapInOneRewrite) {
    ASSERT_TRUE(settings::set_at(file, "accountName", "Ann"));
    ASSERT_TRUE(settings::set_at(file, "accountState", json{{"name", "Ann"}}));
    // The callback gets the whole map, so two removals and one addition are handed over as one
    // change.
    ASSERT_TRUE(settings::update_at(file, [](settings::Map& m) {
        m.erase("accountName");
        m.erase("accountState");
        m["uiTheme"] = "dark";
    }));
    EXPECT_EQ(read_file(file), "{\n  \"uiTheme\": \"dark\"\n}");
    // An exception from the callback comes back as an error, with its text after the fixed words,
    // instead of reaching the caller.
    auto thrown =
        settings::update_at(file, [](settings::Map&) { throw std::runtime_error("boom"); });
    EXPECT_EQ(thrown.error(), "The settings change failed: boom");
    EXPECT_TRUE(settings::set_at(file, "titlebar", "system"));  // the lock is usable again
}

TEST_F(SettingsFile, CommandsGoThroughTheAllowList) {
    auto table = tavoombra::signin_cmds::commands();
    // No file exists yet; an absent setting is a successful answer of null, not an error.
    auto got = call(table, "get_setting", app, {{"key", "uiTheme"}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(got->is_null());
    ASSERT_TRUE(call(
        table, "set_setting", app,
        {{"key", "ui.ombra.settings"}, {"value", {{"general", {{"rememberRecent", false}}}}}}));
    got = call(table, "get_setting", app, {{"key", "ui.ombra.settings"}});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->dump(), R"({"general":{"rememberRecent":false}})");
    // An explicit null passes the parameter check and removes the key, unlike the call further
    // down that leaves value out.
    ASSERT_TRUE(
        call(table, "set_setting", app, {{"key", "ui.ombra.settings"}, {"value", nullptr}}));
    EXPECT_FALSE(settings::read(app).count("ui.ombra.settings"));

    // settings::set does not apply the page's rules, so the program can store a token that the
    // commands then refuse to hand out.
    ASSERT_TRUE(settings::set(app, "accountToken", "secret"));
    ASSERT_TRUE(settings::set(app, "accountSite", "https://site.example"));
    // The token is present at this point, so the refusal comes from the rule and not from a
    // missing value.
    EXPECT_EQ(call(table, "get_setting", app, {{"key", "accountToken"}}).error(),
              settings::kNotAvailable);
    EXPECT_EQ(call(table, "get_setting", app, {{"key", "accountSite"}})->get<std::string>(),
              "https://site.example");
    EXPECT_EQ(call(table, "set_setting", app, {{"key", "accountSite"}, {"value", "x"}}).error(),
              settings::kNotAvailable);
    EXPECT_FALSE(call(table, "set_setting", app, {{"key", "uiTheme"}}));  // value is required
    EXPECT_FALSE(call(table, "get_setting", app, {{"key", 3}}));
}

TEST(SigninCommands, RowsReadTheirArgumentsInOrder) {
    using tavoombra::command::Runs;
    using tavoombra::command::Type;
    // Order counts as well as content: rows and parameters are compared position by position.
    expect_rows(tavoombra::signin_cmds::commands(),
                {
                    {"get_setting", Runs::sync, {{Type::app, ""}, {Type::string, "key"}}},
                    {"set_setting",
                     Runs::sync,
                     {{Type::app, ""}, {Type::string, "key"}, {Type::json, "value"}}},
                    {"set_aside_notes", Runs::sync, {{Type::app, ""}}},
                    {"open_in_browser", Runs::sync, {{Type::string, "url"}}},
                    {"name_in_documents_get", Runs::sync, {}},
                    {"name_in_documents_set", Runs::sync, {{Type::boolean, "on"}}},
                    {"name_in_documents_preview", Runs::sync, {{Type::app, ""}}},
                });
}

TEST(OpenInBrowser, SchemesAllowedAndRefused) {
    // An empty folder as the whole PATH keeps the test from opening a real browser.
    TempDir bin;
    EnvScope env;
    env.set("PATH", bin.path().string());  // no xdg-open at all: accepted addresses fail to start
    // Spaces around the address are ignored and the scheme may be in either case, but https needs
    // both slashes and a bare "mailto" without its colon is refused.
    struct Case {
        const char* address;
        bool accepted;
    } cases[] = {
        {"https://tavo.studio/account", true},
        {"  https://tavo.studio/x \n", true},
        {"HTTPS://tavo.studio", true},
        {"http://127.0.0.1:8123/cb", true},
        {"http://example.com/doc", true},
        {"Http://localhost/", true},
        {"mailto:ann@example.com", true},
        {"MAILTO:ann@example.com", true},
        {"http://127.0.0.1", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"ftp://example.com", false},
        {"https:/tavo.studio", false},
        {"-https://x", false},
        {"", false},
        {"   ", false},
        {"mailto", false},
        {"data:text/html,x", false},
    };
    for (const auto& c : cases) {
        // The call fails for each address here, so the error text tells the two groups apart: an
        // accepted one got as far as starting the helper.
        auto r = settings::open_in_browser(c.address);
        ASSERT_FALSE(r) << c.address;
        if (c.accepted)
            EXPECT_EQ(r.error(), "Could not open the browser: No such file or directory")
                << c.address;
        else
            EXPECT_EQ(r.error(), settings::kOnlySecure) << c.address;
    }
}

// The address reaches xdg-open as its only argument, trimmed, with nothing a shell would do.
TEST(OpenInBrowser, RunsXdgOpenWithOneArgument) {
    TempDir bin;
    const fs::path record = bin / "calls";
    write_file(bin / "xdg-open",
               "#!/bin/sh\n"
               "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > '" +
                   record.string() + ".tmp' && mv '" + record.string() + ".tmp' '" +
                   record.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms(0755));
    EnvScope env;
    // The private folder comes first so that its xdg-open wins; the system folders are still
    // needed because the script calls mv.
    env.set("PATH", bin.path().string() + ":/usr/bin:/bin");

    // Holds a space, a command substitution, an ampersand and quotes. A shell would split it, or
    // run touch and leave the file "ran" behind.
    const std::string address =
        "https://tavo.studio/a b?q=$(touch " + (bin / "ran").string() + ")&x='y'";
    auto table = tavoombra::signin_cmds::commands();
    TempDir d;
    auto app = app_in(d.path());
    auto answered = call(table, "open_in_browser", app, {{"url", " \t" + address + "  "}});
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_TRUE(answered->is_null());

    // The helper runs on its own; give it time to write its record.
    for (int i = 0; i < 1000 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop gives up after 1000 waits of 10 ms, about 10 s.
    ASSERT_TRUE(fs::exists(record));
    // One argument, then the address without the tab and spaces that were put around it.
    EXPECT_EQ(read_file(record), "1\n[" + address + "]\n");
    EXPECT_FALSE(fs::exists(bin / "ran"));
}

}  // namespace
