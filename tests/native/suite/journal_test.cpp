/*
 * Checks the journal of recent files and the preferences file beside it, using real files in
 * temporary folders. Each app appends to its own log, forgets go to a log of their own, and
 * reading merges them all into one list, newest first. The tests fill the logs through record_in
 * and forget_in or with raw lines from entry_line, then compare exact bytes or the merged list.
 * Times are given as offsets from kT, so the order of entries does not hang on the clock. Many
 * tests count their lines closely, because an append that takes a log past 200 lines also compacts
 * it.
 */
#include "tavo-recent/journal.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "support.hpp"
#include "tavo-recent/io.hpp"
#include "tavo-recent/prefs.hpp"
#include "tavo/hex.hpp"
#include "tavo/utf8.hpp"

namespace {

using namespace suite_test;
namespace tr = tavo_recent;

constexpr std::int64_t kT = 1794854782;  // 2026-11-16T18:46:22Z

// The result ends in a line feed, so calls can be joined into a whole log. Nothing is checked on
// the way: the path need not exist, and the app may differ from the one the log belongs to.
std::string entry_line(std::string_view app, const fs::path& path, std::int64_t t,
                       std::string_view title = "t") {
    return tr::line_of(tr::RecentEntry{std::string(app), path.string(), std::string(title),
                                       tr::rfc3339::utc_text(t)});
}

// GoogleTest builds a new fixture for each test, so no log carries over. The member dir must stay
// declared before root, which is computed from it.
class Journal : public ::testing::Test {
protected:
    TempDir dir;
    fs::path root = dir / "state" / "tavostudio";
    fs::path log(std::string_view app) { return root / "recent" / (std::string(app) + ".jsonl"); }
    // A real file (the journal only takes existing ones), by its canonical path.
    fs::path doc(const std::string& name) {
        write_file(dir / "docs" / name, "%PDF-1.7\n");
        return fs::canonical(dir / "docs" / name);
    }
    // Keeps the order of read_in, so comparing the result checks the sorting as well as what is
    // shown.
    std::vector<std::string> paths_read() {
        std::vector<std::string> out;
        for (auto& e : tr::read_in(root)) out.push_back(e.path);
        return out;
    }
};

// A line feed ends a line and takes one carriage return before it along. A carriage return with no
// line feed after it is content, and so is the first of two. A final line feed opens no empty last
// line.
TEST(JournalText, LinesAreCutAfterEachLineFeed) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r", {"a\r"}},
        {"\n\n", {"", ""}},
        {"a\r\r\n", {"a\r"}},
        {"x\xff\ny", {"x\xff", "y"}},  // a torn line stays a line of its own
    };
    TempDir d;
    for (const auto& c : cases) {
        write_file(d / "log", c.bytes);
        EXPECT_EQ(tr::lines(d / "log"), c.lines) << c.bytes;
    }
    EXPECT_TRUE(tr::lines(d / "missing").empty());
}

TEST(JournalText, TimesAreWholeSecondsInUtc) {
    EXPECT_EQ(tr::rfc3339::utc_text(kT), "2026-11-16T18:46:22Z");
    EXPECT_EQ(tr::rfc3339::utc_text(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(tr::rfc3339::utc_text(-1), "1969-12-31T23:59:59Z");
    // A zone offset is taken off to reach UTC: 12:46:22-06:00 is 18:46:22Z, and 00:16:22+05:30 on
    // the 17th is 18:46:22Z on the 16th. The separators may be lower case or a space, but seconds,
    // a zone and the colon in its offset are required.
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"2026-11-16T18:46:22Z", kT},
        {"2026-11-16t18:46:22z", kT},
        {"2026-11-16 18:46:22Z", kT},
        {"2026-11-16T12:46:22-06:00", kT},
        {"2026-11-17T00:16:22+05:30", kT},
        {"2026-11-16T18:46:22.999Z", kT},
        {"2024-02-29T00:00:00Z", 1709164800},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-11-16T24:00:00Z", std::nullopt},
        {"2026-11-16T18:46:22", std::nullopt},
        {"2026-11-16T18:46Z", std::nullopt},
        {"2026-11-16T18:46:22.Z", std::nullopt},
        {"2026-11-16T18:46:22+0600", std::nullopt},
        {" 2026-11-16T18:46:22Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto i = tr::rfc3339::parse(c.text);
        // Stopping here on a mismatch makes it sure that c.seconds holds a value when it is read
        // below.
        ASSERT_EQ(i.has_value(), c.seconds.has_value()) << c.text;
        if (i) {
            EXPECT_EQ(i->seconds, *c.seconds) << c.text;
        }
    }
    // Both have the same whole seconds, so the comparison has to take the fraction into account
    // too.
    EXPECT_GT(*tr::rfc3339::parse("2026-11-16T18:46:22.5Z"),
              *tr::rfc3339::parse("2026-11-16T18:46:22Z"));
}

TEST(JournalText, StateRootFollowsTheEnvironment) {
    EnvScope env;
    env.set("XDG_STATE_HOME", "/x/state").set("HOME", "/x/home");
    EXPECT_EQ(tr::state_root(), fs::path("/x/state/tavostudio"));
    // An empty variable counts as unset, so the root falls back to the folder under HOME.
    env.set("XDG_STATE_HOME", "");
    EXPECT_EQ(tr::state_root(), fs::path("/x/home/.local/state/tavostudio"));
    env.set("XDG_STATE_HOME", std::nullopt);
    EXPECT_EQ(tr::state_root(), fs::path("/x/home/.local/state/tavostudio"));
    // XDG_STATE_HOME is still unset here, so HOME alone decides. With no root, writing fails with
    // kNoStateDir while reading gives an empty list.
    env.set("HOME", "");
    EXPECT_EQ(tr::state_root(), std::nullopt);
    env.set("HOME", std::nullopt);
    EXPECT_EQ(tr::state_root(), std::nullopt);
    EXPECT_EQ(tr::record("ombra", "/etc/hostname", "x").error(), tr::kNoStateDir);
    EXPECT_EQ(tr::forget("/etc/hostname").error(), tr::kNoStateDir);
    EXPECT_TRUE(tr::read().empty());
}

TEST_F(Journal, GoldenLines) {
    const fs::path p = doc("R\xc3\xa9sum\xc3\xa9 \"q\" \\ b.pdf");
    const std::string escaped = p.parent_path().string() + R"(/Résumé \"q\" \\ b.pdf)";
    // The blanks at both ends of the title are trimmed. Inside it, quotes, backslashes and control
    // characters are escaped, while é and the byte 7f are written as they are.
    ASSERT_TRUE(tr::record_in(root, "ombra", p, " \t Title \"x\"\\y\x01\tz\xc3\xa9\x7f \n", kT));
    // The whole line is compared, so the order of the keys is fixed as well. The raw literal is
    // broken off around 7f because escapes mean nothing inside it.
    EXPECT_EQ(read_file(log("ombra")), R"({"app":"ombra","path":")" + escaped +
                                           R"(","title":"Title \"x\"\\y\u0001\tzé)"
                                           "\x7f"
                                           R"(","opened":"2026-11-16T18:46:22Z"})"
                                           "\n");
    // Forgets land in nexo.jsonl, whichever app recorded the path.
    ASSERT_TRUE(tr::forget_in(root, p, kT + 1));
    EXPECT_EQ(read_file(root / "recent" / "nexo.jsonl"), R"({"path":")" + escaped +
                                                             R"(","forget":"2026-11-16T18:46:23Z"})"
                                                             "\n");
    // A path that is not UTF-8 is written with U+FFFD in place of its bad bytes, and its
    // bytes follow the other keys.
    ASSERT_TRUE(tr::forget_in(root, "/gone/\xff.pdf", kT));
    // This is the second forget, hence index 1. Its file does not exist, which forget_in accepts
    // though record_in would not. In path_bytes, the "ff" after "2f" is the byte that path can
    // only show as U+FFFD.
    EXPECT_EQ(tr::lines(root / "recent" / "nexo.jsonl")[1],
              R"({"path":"/gone/)"
              "\xef\xbf\xbd"
              R"(.pdf","forget":"2026-11-16T18:46:22Z","path_bytes":"2f676f6e652fff2e706466"})");
}

// Two real files whose names are not UTF-8 and read alike as text: each keeps its entry under
// its own bytes, through reading, forgetting and compaction; lines of older writers without
// the bytes read as their text.
TEST_F(Journal, NamesThatAreNotUtf8KeepTheirBytes) {
    const fs::path a = doc("doc-\xff\xfe.pdf"), b = doc("doc-\xfe\xff.pdf");
    const std::string text = tavo::utf8::lossy(a.native());
    ASSERT_EQ(text, tavo::utf8::lossy(b.native()));
    ASSERT_TRUE(tr::record_in(root, "ombra", a, "a", kT));
    ASSERT_TRUE(tr::record_in(root, "ombra", b, "b", kT + 1));
    const std::string a_hex = tavo::hex(std::span(
        reinterpret_cast<const std::uint8_t*>(a.native().data()), a.native().size()));
    EXPECT_EQ(tr::lines(log("ombra"))[0],
              R"({"app":"ombra","path":")" + text +
                  R"(","title":"a","opened":"2026-11-16T18:46:22Z","path_bytes":")" + a_hex +
                  R"("})");
    // The two files have the same path field, so paths_read could not tell them apart; path_of
    // gives the real bytes.
    const auto paths_of = [&] {
        std::vector<std::string> out;
        for (const auto& e : tr::read_in(root)) out.push_back(tr::path_of(e));
        return out;
    };
    EXPECT_EQ(paths_of(), (std::vector<std::string>{b.native(), a.native()}));
    EXPECT_EQ(tr::read_in(root)[0].path, text);

    ASSERT_TRUE(tr::forget_in(root, b, kT + 2));
    EXPECT_EQ(paths_of(), std::vector<std::string>{a.native()});

    // Compaction works on this one log and does not apply forgets: b is hidden from read_in, yet
    // its line is kept, and both keep their bytes.
    ASSERT_TRUE(tr::compact_app_log(log("ombra")));
    const auto kept = tr::lines(log("ombra"));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(tr::path_of(*tr::parse_entry(kept[0])), a.native());
    EXPECT_EQ(tr::path_of(*tr::parse_entry(kept[1])), b.native());

    // The first line has no path_bytes and the second has a number there; both fall back to path.
    // Neither file exists, so reading does not look for them on disk. All three entries shown are
    // from kT, so the later line of this log comes before the earlier one, and a, from the ombra
    // log, before both.
    write_file(log("scrivo"), entry_line("scrivo", "/old/doc-\xef\xbf\xbd.odt", kT) +
                                  R"({"app":"scrivo","path":"/old/x.odt","title":"t",)"
                                  R"("opened":"2026-11-16T18:46:22Z","path_bytes":7})" "\n");
    EXPECT_EQ(paths_of(),
              (std::vector<std::string>{a.native(), "/old/x.odt", "/old/doc-\xef\xbf\xbd.odt"}));
}

TEST_F(Journal, RecordRefusesWhatItsIdentifierDoesNotTake) {
    const fs::path file = doc("a.pdf");
    fs::create_directories(dir / "folder");
    fs::create_symlink(file, dir / "link.pdf");
    // Here ombra takes files but not folders and cartella folders but not files. The name nexo is
    // refused even with a real file, so that a record cannot end up in the log of forgets, and
    // names must match in case.
    struct Case {
        const char* app;
        fs::path path;
        bool ok;
    } cases[] = {
        {"ombra", file, true},
        {"ombra", dir / "link.pdf", true},
        {"ombra", dir / "folder", false},
        {"ombra", dir / "nothing.pdf", false},
        {"cartella", dir / "folder", true},
        {"cartella", file, false},
        {"nexo", file, false},
        {"Ombra", file, false},
        {"", file, false},
    };
    for (const auto& c : cases) {
        auto r = tr::record_in(root, c.app, c.path, "t", kT);
        EXPECT_EQ(r.ok(), c.ok) << c.app << " " << c.path;
        if (!c.ok) {
            EXPECT_EQ(r.error(), tr::kInvalidDocument);
        }
    }
    EXPECT_FALSE(fs::exists(log("nexo")));
    // A link is recorded by the file it names.
    EXPECT_EQ(tr::lines(log("ombra")).size(), 2u);
    // The second line came from link.pdf but holds the path of a.pdf, so a file opened both ways
    // is one entry when read.
    EXPECT_EQ(tr::parse_entry(tr::lines(log("ombra"))[1])->path, file.string());
}

TEST_F(Journal, MergeOrderAndTies) {
    const fs::path a = doc("a"), b = doc("b"), c = doc("c"), d = doc("d");
    // a: the same second in an earlier and a later log: the later log wins.
    write_file(log("scrivo"), entry_line("scrivo", a, kT, "scrivo-a") +
                                  entry_line("scrivo", b, kT + 5, "scrivo-b") +
                                  entry_line("ombra", c, kT + 9, "foreign"));
    write_file(log("ombra"),
               entry_line("ombra", a, kT, "ombra-a") +
                   // b: an older time in a later log loses
                   entry_line("ombra", b, kT + 1, "ombra-b") +
                   // c: within one log the later line of the same second wins
                   entry_line("ombra", c, kT + 2, "first") +
                   entry_line("ombra", c, kT + 2, "second") +
                   // d: a line with a bad time, then a good one
                   tr::line_of(tr::RecentEntry{"ombra", d.string(), "bad", "yesterday"}) +
                   entry_line("ombra", d, kT - 1, "d") + "not json\n" +
                   R"({"app":"ombra","path":")" + d.string() +
                   R"(","title":"no time"})"
                   "\n");
    auto got = tr::read_in(root);
    ASSERT_EQ(got.size(), 4u);
    // Newest first: b at kT + 5, c at kT + 2, a at kT, d at kT - 1. The line titled "foreign" has
    // the latest time of all, kT + 9, but names ombra inside scrivo's log and so does not count.
    // The lines of d with a bad time, no time or no JSON are passed over without losing the good
    // one.
    EXPECT_EQ(got[0].title, "scrivo-b");
    EXPECT_EQ(got[1].title, "second");
    EXPECT_EQ(got[2].title, "ombra-a");
    EXPECT_EQ(got[2].app, "ombra");
    EXPECT_EQ(got[3].title, "d");
}

// Ties are settled by reading order, last read first: the ombra log comes after the calcolo log,
// and c stands after b in it, which gives c, b, a.
TEST_F(Journal, EqualTimesPutTheLaterLineFirst) {
    const fs::path a = doc("a"), b = doc("b"), c = doc("c");
    write_file(log("calcolo"), entry_line("calcolo", a, kT));
    write_file(log("ombra"), entry_line("ombra", b, kT) + entry_line("ombra", c, kT));
    EXPECT_EQ(paths_read(), (std::vector<std::string>{c.string(), b.string(), a.string()}));
}

TEST_F(Journal, ForgetHidesWhatWasOpenedAtOrBeforeIt) {
    const fs::path same = doc("same"), before = doc("before"), after = doc("after");
    ASSERT_TRUE(tr::record_in(root, "ombra", same, "t", kT));
    ASSERT_TRUE(tr::record_in(root, "ombra", before, "t", kT - 1));
    ASSERT_TRUE(tr::record_in(root, "ombra", after, "t", kT + 1));
    for (const auto& p : {same, before, after}) ASSERT_TRUE(tr::forget_in(root, p, kT));
    // The forget is at kT, so entries from kT - 1 and kT are hidden and the one from kT + 1 stays.
    EXPECT_EQ(paths_read(), std::vector<std::string>{after.string()});
    // Opened again after the forget: shown again.
    ASSERT_TRUE(tr::record_in(root, "ombra", same, "t", kT + 2));
    EXPECT_EQ(paths_read(), (std::vector<std::string>{same.string(), after.string()}));
    // An older forget line does not undo a newer one.
    write_file(root / "recent" / "nexo.jsonl",
               read_file(root / "recent" / "nexo.jsonl") +
                   tr::line_of(tr::ForgetEntry{after.string(), tr::rfc3339::utc_text(kT + 3)}) +
                   tr::line_of(tr::ForgetEntry{after.string(), tr::rfc3339::utc_text(kT - 100)}));
    // The entry of after is from kT + 1 and is covered by the forget at kT + 3, though that is not
    // the last line for its path.
    EXPECT_EQ(paths_read(), std::vector<std::string>{same.string()});
}

TEST(JournalPaths, OneNormalFormForEverySpelling) {
    // The work is done on the text alone, without the disk: repeated slashes, inner "." parts and
    // trailing slashes go. A ".." stays, because behind a symbolic link it may lead elsewhere than
    // the text suggests. A leading "." stays as well, and the double slash of a scheme shrinks
    // like any other.
    struct Case {
        const char* path;
        const char* normal;
    } cases[] = {
        {"/home/ann/Docs/f34.pdf", "/home/ann/Docs/f34.pdf"},
        {"/home/ann//Docs/./f34.pdf", "/home/ann/Docs/f34.pdf"},
        {"//home/./ann/Docs/f34.pdf//", "/home/ann/Docs/f34.pdf"},
        {"/home/ann/Docs/f34.pdf/.", "/home/ann/Docs/f34.pdf"},
        {"/home/ann/Docs/../f34.pdf", "/home/ann/Docs/../f34.pdf"},
        {"home//Docs/./f34.pdf", "home/Docs/f34.pdf"},
        {"./home/Docs/f34.pdf", "./home/Docs/f34.pdf"},
        {".//f34.pdf", "./f34.pdf"},
        {"/", "/"},
        {"", ""},
        {"content://p/./1", "content:/p/1"},
    };
    for (const auto& c : cases) EXPECT_EQ(tr::normal_form(c.path), c.normal) << c.path;
}

// Another suite program may write a path as it was typed; the forget, written canonical,
// still hides it, and two spellings of one path are one entry.
TEST_F(Journal, ForgetMatchesAPathSpelledAnotherWay) {
    const fs::path a = doc("f34.pdf"), b = doc("b.pdf");
    const std::string base = fs::canonical(dir.path()).string();
    const std::string spelled = base + "//docs/./f34.pdf";
    const std::string other = base + "/docs//b.pdf/";
    write_file(log("ombra"), entry_line("ombra", spelled, kT - 2) + entry_line("ombra", b, kT - 3) +
                                 entry_line("ombra", other, kT - 1));
    // Three lines give two entries: b and other are one path, and the entry keeps the spelling of
    // its newest line, from kT - 1.
    EXPECT_EQ(paths_read(), (std::vector<std::string>{other, spelled}));
    ASSERT_TRUE(tr::forget_in(root, spelled, kT));
    EXPECT_EQ(read_file(root / "recent" / "nexo.jsonl"),
              tr::line_of(tr::ForgetEntry{a.string(), tr::rfc3339::utc_text(kT)}));
    EXPECT_EQ(paths_read(), std::vector<std::string>{other});
    // This forget has the canonical path, while the entry it must hide is spelled with a double
    // and a trailing slash; both sides are compared in normal form.
    ASSERT_TRUE(tr::forget_in(root, b, kT));
    EXPECT_EQ(paths_read(), std::vector<std::string>{});
}

TEST_F(Journal, CompactsOnlyPastTwoHundredLines) {
    std::vector<fs::path> docs;
    for (int i = 0; i < 60; ++i) docs.push_back(doc("d" + std::to_string(i)));
    std::string text;
    // Sixty different files are enough to fill kCompactKeep, so dropping repeats is not all that
    // compaction has to do here: it must also cut the oldest entries.
    for (int i = 0; i < 199; ++i) text += entry_line("ombra", docs[i % 60], kT + i);
    write_file(log("ombra"), text);

    ASSERT_TRUE(tr::record_in(root, "ombra", docs[0], "t", kT + 199));  // 200 lines: unchanged
    EXPECT_EQ(tr::lines(log("ombra")).size(), 200u);

    ASSERT_TRUE(tr::record_in(root, "ombra", docs[7], "newest", kT + 200));  // 201: compacted
    auto kept = tr::lines(log("ombra"));
    ASSERT_EQ(kept.size(), tr::kCompactKeep);
    std::vector<std::string> paths;
    for (const auto& l : kept) paths.push_back(tr::parse_entry(l)->path);
    // A compacted log runs from oldest to newest, so the newest entry is last and later appends
    // continue in order. That matters because position in the log settles ties.
    EXPECT_EQ(paths.back(), docs[7].string());
    EXPECT_EQ(tr::parse_entry(kept.back())->title, "newest");
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
    for (std::size_t i = 1; i < kept.size(); ++i)
        EXPECT_LT(tr::parse_entry(kept[i - 1])->opened, tr::parse_entry(kept[i])->opened);
    // The temporary file that compaction writes carries the process id in its name and must be
    // gone once the log is replaced.
    EXPECT_FALSE(fs::exists(log("ombra").string() + "." + std::to_string(::getpid()) + ".part"));
}

// Compaction drops lines that hold no record: the log as it was is kept beside first, and the
// person is told once. A log whose lines all hold records (blank lines aside) is kept nowhere.
TEST_F(Journal, CompactionKeepsADamagedLogAsideAndTellsOnce) {
    (void)tr::io::take_set_aside();
    std::vector<fs::path> docs;
    for (int i = 0; i < 60; ++i) docs.push_back(doc("d" + std::to_string(i)));
    std::string text;
    for (int i = 0; i < 150; ++i) text += entry_line("ombra", docs[i % 60], kT + i);
    // This adds two lines, a torn one and a blank one: 150 + 2 + 48 makes 200, and the record
    // below is the 201st, which sets off compaction.
    text += "{\"app\":\"ombra\",\"path\":\"/torn\n\n";
    for (int i = 0; i < 48; ++i) text += entry_line("ombra", docs[i], kT + 150 + i);
    write_file(log("ombra"), text);
    ASSERT_TRUE(tr::record_in(root, "ombra", docs[1], "t", kT + 300));  // 201 lines

    EXPECT_EQ(tr::lines(log("ombra")).size(), tr::kCompactKeep);
    // Taking the notes also empties the list, which belongs to the process. That is why the test
    // takes them once at its start: a note left by an earlier test would be counted here.
    const auto noted = tr::io::take_set_aside();
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_EQ(noted[0].holds, tr::io::SetAside::Holds::recent_files);
    EXPECT_EQ(noted[0].file, log("ombra"));
    // Searching backwards from position 0 can only match at the start, so this checks the prefix
    // of the name.
    EXPECT_EQ(noted[0].kept.string().rfind(log("ombra").string() + ".bad-", 0), 0u) << noted[0].kept;
    // The copy includes the entry just recorded, since the append comes before compaction.
    EXPECT_EQ(read_file(noted[0].kept), text + entry_line("ombra", docs[1], kT + 300));
    EXPECT_TRUE(tr::io::take_set_aside().empty());

    // Now the only line without a record is a blank one, which does not count as damage, so
    // compaction must set nothing aside.
    text = read_file(log("ombra")) + "\n";
    for (int i = 0; i < 151; ++i) text += entry_line("ombra", docs[i % 60], kT + 400 + i);
    write_file(log("ombra"), text);
    ASSERT_TRUE(tr::compact_app_log(log("ombra")));
    EXPECT_TRUE(tr::io::take_set_aside().empty());
    // The two files are the log and the copy from the first round; the second round added none.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "recent"), fs::directory_iterator()), 2);
}

TEST_F(Journal, CompactionKeepsOnePathOnceWithItsNewestLine) {
    const fs::path a = doc("a"), b = doc("b");
    std::string text;
    for (int i = 0; i < 150; ++i) text += entry_line("ombra", b, kT + i, "b" + std::to_string(i));
    for (int i = 0; i < 50; ++i)
        text += entry_line("ombra", a, kT + 200 + i, "a" + std::to_string(i));
    write_file(log("ombra"), text);
    // The 150 lines of b and 50 of a make 200, and this is the 201st. Of each path only the newest
    // line stays: b149 from kT + 149, then a-last from kT + 300.
    ASSERT_TRUE(tr::record_in(root, "ombra", a, "a-last", kT + 300));
    auto kept = tr::lines(log("ombra"));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(tr::parse_entry(kept[0])->title, "b149");
    EXPECT_EQ(tr::parse_entry(kept[1])->title, "a-last");
}

// Another suite program tore a line (it is not UTF-8): only that line is lost.
TEST_F(Journal, TornLineIsSkippedAloneAndCompactionStillRuns) {
    const fs::path a = doc("a"), b = doc("b");
    write_file(log("ombra"), entry_line("ombra", a, kT) +
                                 "{\"app\":\"ombra\",\"path\":\"\xff\xfe\n" +
                                 entry_line("ombra", b, kT + 1));
    EXPECT_EQ(paths_read(), (std::vector<std::string>{b.string(), a.string()}));

    std::string text = read_file(log("ombra"));
    // With the two good lines and the torn one already there, 197 more make exactly 200, so that
    // the next record compacts.
    for (int i = 0; i < 197; ++i) text += entry_line("ombra", i % 2 ? a : b, kT + 2 + i);
    write_file(log("ombra"), text);
    ASSERT_EQ(tr::lines(log("ombra")).size(), 200u);
    ASSERT_TRUE(tr::record_in(root, "ombra", a, "last", kT + 500));
    auto kept = tr::lines(log("ombra"));
    ASSERT_EQ(kept.size(), 2u);
    // The torn line was not valid UTF-8, so this shows that its bytes did not get through
    // compaction.
    for (const auto& l : kept) EXPECT_TRUE(tavo::utf8::valid(l));
}

TEST_F(Journal, CompactionFailureKeepsEveryLine) {
    const fs::path a = doc("a");
    std::string text;
    for (int i = 0; i < 200; ++i) text += entry_line("ombra", a, kT + i);
    write_file(log("ombra"), text);
    // A folder under the name of compaction's temporary file makes opening that file for writing
    // fail, before the log itself is touched.
    fs::create_directories(log("ombra").string() + "." + std::to_string(::getpid()) + ".part");
    auto failed = tr::record_in(root, "ombra", a, "t", kT + 200);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Is a directory");
    // The 201st line is there although record_in reported an error: the append had already
    // succeeded when compaction failed. An error from record_in therefore does not mean that the
    // entry is missing.
    EXPECT_EQ(tr::lines(log("ombra")).size(), 201u);
}

TEST_F(Journal, ProcessesAppendingAtOnceNeverTearALine) {
    constexpr int kProcesses = 8, kEach = 24;  // 192 lines: no compaction in between
    const fs::path a = doc("a");
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must leave through _exit, which runs no destructors or exit handlers;
        // otherwise it would go on as a second test run and tear down the fixture its siblings
        // still use. Its exit status is all it reports.
        if (pid == 0) {
            bool ok = true;
            // Each process writes long titles of a single letter of its own, "a" to "h", so bytes
            // of two writers mixed in one line would show. The call stands before "&& ok" so that
            // a failure does not skip the later writes.
            for (int i = 0; i < kEach; ++i)
                ok = tr::record_in(root, "ombra", a, std::string(3000 + p, 'a' + p), kT + i).ok() &&
                     ok;
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto all = tr::lines(log("ombra"));
    // An exact count also shows that no append overwrote another.
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kProcesses * kEach));
    for (const auto& l : all) {
        auto e = tr::parse_entry(l);
        ASSERT_TRUE(e) << l.substr(0, 80);
        EXPECT_EQ(e->title, std::string(e->title.size(), e->title[0]));
    }
}

// A FIFO in place of a log (another program's, or a prank) costs nothing: the append is refused
// in words, the read passes over it, and the other logs are read as ever.
TEST_F(Journal, AFifoInPlaceOfALogNeitherHangsNorHidesTheOthers) {
    const auto a = doc("a.pdf");
    ASSERT_TRUE(tr::record_in(root, "scrivo", a, "in another log", kT));
    // Opening a FIFO the usual way waits until the other end is opened too, so a plain open would
    // hang here; the calls therefore run inside finishes.
    make_fifo(log("ombra"));
    make_fifo(root / "recent" / std::string(tr::kForgetLog));
    tavo::Status recorded;
    finishes([&] { recorded = tr::record_in(root, "ombra", doc("b.pdf"), "b", kT + 1); }, log("ombra"),
             "recording into a FIFO");
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error(), tr::io::kNotRegular);
    // Both FIFOs are in place by now, so this read has to pass over an app's log and the log of
    // forgets as well.
    finishes([&] { EXPECT_EQ(paths_read(), std::vector<std::string>{a.string()}); },
             log("ombra"), "reading a FIFO");
    tavo::Status forgot;
    finishes([&] { forgot = tr::forget_in(root, a, kT + 2); },
             root / "recent" / std::string(tr::kForgetLog), "forgetting into a FIFO");
    EXPECT_EQ(forgot.error(), tr::io::kNotRegular);
    EXPECT_EQ(fs::status(log("ombra")).type(), fs::file_type::fifo) << "left as it was";
}

class Prefs : public ::testing::Test {
protected:
    TempDir dir;
    // The folder tavostudio does not exist yet when a test begins; what writes the file has to
    // make it.
    fs::path file = dir / "tavostudio" / "prefs.json";
};

TEST_F(Prefs, GoldenBytesKeepOtherKeys) {
    write_file(file, R"({"zeta":[1,{"b":2,"a":"é"}],"alpha":{},"nameInDocuments":"yes"})");
    EXPECT_TRUE(tr::name_in_documents_at(file));  // not a boolean: on
    ASSERT_TRUE(tr::set_name_in_documents_at(file, false));
    // The file is rewritten as a whole: keys sorted at every depth, two spaces of indent, é left
    // unescaped and no line feed at the end. The values of the other keys are unchanged.
    EXPECT_EQ(read_file(file),
              "{\n"
              "  \"alpha\": {},\n"
              "  \"nameInDocuments\": false,\n"
              "  \"zeta\": [\n"
              "    1,\n"
              "    {\n"
              "      \"a\": \"é\",\n"
              "      \"b\": 2\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_FALSE(tr::name_in_documents_at(file));
    EXPECT_FALSE(fs::exists(file.string() + "." + std::to_string(::getpid()) + ".tmp"));
}

TEST_F(Prefs, WhatIsNotAnObjectReadsAsOnAndIsReplaced) {
    // The setting is off only when an object says so: even a bare false is not an object and reads
    // as on. Writing then starts from a new object, as there are no keys to keep.
    for (const char* text : {"[false]", "nonsense", "false", ""}) {
        write_file(file, text);
        EXPECT_TRUE(tr::name_in_documents_at(file)) << text;
        ASSERT_TRUE(tr::set_name_in_documents_at(file, true));
        EXPECT_EQ(read_file(file), "{\n  \"nameInDocuments\": true\n}");
    }
    EXPECT_TRUE(tr::name_in_documents_at(dir / "missing.json"));
    // Missing folders on the way to the file are created, here two levels of them.
    ASSERT_TRUE(tr::set_name_in_documents_at(dir / "new" / "deeper" / "prefs.json", false));
    EXPECT_EQ(read_file(dir / "new" / "deeper" / "prefs.json"),
              "{\n  \"nameInDocuments\": false\n}");
}

TEST_F(Prefs, AFifoReadsAsOnAndIsReplaced) {
    make_fifo(file);
    finishes([&] { EXPECT_TRUE(tr::name_in_documents_at(file)); }, file, "reading prefs.json");
    finishes([&] { EXPECT_TRUE(tr::set_name_in_documents_at(file, false)); }, file,
             "rewriting prefs.json");
    // A FIFO would read as on, so reading off proves that a regular file now stands in its place.
    EXPECT_FALSE(tr::name_in_documents_at(file));
}

TEST_F(Prefs, FailedRenameRemovesTheTemporaryFile) {
    fs::create_directories(file / "occupied");  // prefs.json is a folder that is not empty
    auto failed = tr::set_name_in_documents_at(file, false);
    ASSERT_FALSE(failed);
    // A folder in place of the file reads as on, like other things that hold no object.
    EXPECT_TRUE(tr::name_in_documents_at(file));
    // The new text goes to a temporary file first and is then renamed over the old one. A file
    // cannot be renamed onto a folder, and the failure must not leave the temporary file behind.
    EXPECT_FALSE(fs::exists(file.string() + "." + std::to_string(::getpid()) + ".tmp"));
}

}  // namespace
