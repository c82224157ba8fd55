/*
 * Checks the recent-documents list from the bottom up: how a path becomes a key and a shown place,
 * how journal entries become rows, how the local list file is kept, and finally the commands over
 * a real journal in a temporary directory. Keys tie the commands together: the list hands them
 * out, and opening, locating and forgetting take them back and look the path up again. Granting
 * access and the file dialog are faked, so a test sets the dialog's result and reads back which
 * paths were granted. Journal records, the rows command and clearing share one state directory,
 * which the fixture sets through the environment before a command runs.
 */
#include "recent.hpp"

#include <gtest/gtest.h>

#include "support.hpp"
#include "tavo-recent/journal.hpp"

namespace {

using namespace suite_test;
namespace recent = tavoombra::recent;
namespace tr = tavo_recent;
using tavoombra::command::Json;

// Slashes are separators and empty parts are dropped, as are "." parts after the first, so a
// doubled, leading or trailing slash changes nothing. A "." at the very front does count, ".." is
// not resolved, and case, spaces and part boundaries matter. The fixed value catches a change of
// the key scheme itself, which comparing spellings with each other would miss.
TEST(RecentKey, GoldenAndSpellings) {
    const std::string golden = "r5d44913296a5692a";
    for (const char* same :
         {"/home/ann/Documents/report.pdf", "/home/ann//Documents/./report.pdf/",
          "home/ann/Documents/report.pdf", "//home/ann/Documents/report.pdf//",
          "/home/ann/Documents/report.pdf/.", "/home/./ann/./Documents/report.pdf"})
        EXPECT_EQ(recent::key(same), golden) << same;
    for (const char* other : {"/home/ann/Documents/../report.pdf", "/home/ann/documents/report.pdf",
                              "/home/annDocuments/report.pdf", "/home/ann/Documents/report.pdf.",
                              "./home/ann/Documents/report.pdf", "/home/ann/Documents/report pdf"})
        EXPECT_NE(recent::key(other), golden) << other;
    // Content addresses go through the same splitting, so their double slash does not set them
    // apart from a single one.
    EXPECT_EQ(recent::key("content://a/b"), recent::key("content:/a/b"));
    // Even an empty path gives a full key: one leading letter and 16 lower-case hex digits, 17
    // characters in all. The search starts at index 1 to pass over the letter.
    for (const char* p : {"", "/", "x"}) {
        const std::string k = recent::key(p);
        ASSERT_EQ(k.size(), 17u);
        EXPECT_EQ(k.find_first_not_of("0123456789abcdef", 1), std::string::npos) << k;
    }
}

// The home directory is matched by whole parts, so "/home/anne" is not inside "/home/ann". A null
// or empty home turns the tilde off. A bare file name and the root itself have no place, while a
// file directly under the root has "/". Bytes that are not UTF-8 are shown as the replacement
// character.
TEST(RecentPlace, HomeShownAsTilde) {
    struct Case {
        const char* path;
        const char* home;
        const char* place;
    } cases[] = {
        {"/home/ann/report.pdf", "/home/ann", "~"},
        {"/home/ann/Documents/report.pdf", "/home/ann", "~/Documents"},
        {"/home/ann/report.pdf", nullptr, "/home/ann"},
        {"/home/ann/report.pdf", "", "/home/ann"},
        {"/home/anne/x/report.pdf", "/home/ann", "/home/anne/x"},
        {"/home/ann/Documents/report.pdf/", "/home/ann", "~/Documents"},
        {"/home/ann/Documents/./report.pdf", "/home/ann", "~/Documents"},
        {"/report.pdf", "/home/ann", "/"},
        {"report.pdf", "/home/ann", ""},
        {"/", "/home/ann", ""},
        {"/srv/\xff/a.pdf", "/home/ann", "/srv/\xef\xbf\xbd"},
    };
    for (const auto& c : cases) EXPECT_EQ(recent::place(c.path, c.home), c.place) << c.path;
}

TEST(RecentRows, OnePerPathNewestFirstAtMostThirty) {
    std::vector<tr::RecentEntry> entries;
    // Thirty-one documents with times 1000 to 1030, so doc30 is the newest and doc0 the oldest.
    for (int i = 0; i < 31; ++i)
        entries.push_back(
            {"ombra", "/d/doc" + std::to_string(i) + ".pdf", "t", tr::rfc3339::utc_text(1000 + i)});
    // Newest of all, but recorded by another application, so it must not show up as a row.
    entries.push_back({"scrivo", "/d/letter.odt", "t", tr::rfc3339::utc_text(5000)});
    // The same document as doc30 in another spelling and with an older time. It merges into that
    // row and the newer spelling is kept. The 33 entries thus come down to 31 rows, and the limit
    // of 30 then drops doc0.
    entries.push_back({"ombra", "/d//doc30.pdf/", "older spelling", tr::rfc3339::utc_text(10)});
    // The callback answers whether a path is present. It says no for doc29 alone, which must be
    // listed as missing rather than left out.
    auto rows = recent::rows(entries, [](const std::string& p) { return p != "/d/doc29.pdf"; });
    ASSERT_EQ(rows.size(), recent::kMaxRows);
    EXPECT_EQ(rows.front().path, "/d/doc30.pdf");
    EXPECT_EQ(rows.back().path, "/d/doc1.pdf");  // the oldest is dropped
    // The second newest is doc29 with time 1029, which is 17 minutes and 9 seconds after the
    // epoch.
    const auto& r = rows[1].pdf;
    EXPECT_EQ(
        to_json(r).dump(),
        R"({"key":")" + recent::key("/d/doc29.pdf") +
            R"(","name":"doc29.pdf","place":"/d","opened":"1970-01-01T00:17:09Z","missing":true})");
    EXPECT_FALSE(rows[0].pdf.missing);
    // Without the limit all 31 distinct paths come back; the foreign entry and the second spelling
    // still add nothing.
    EXPECT_EQ(recent::rows(entries, nullptr, recent::kAllRows).size(), 31u);
}

// At equal times the input order decides, both between rows and between two spellings of one path:
// "/a/./b.pdf" comes first and hides "/a/b.pdf", which turns five entries into four rows.
TEST(RecentRows, EqualTimesKeepTheirOrderAndContentAddressesUseTheTitle) {
    const std::string t = tr::rfc3339::utc_text(100);
    std::vector<tr::RecentEntry> entries = {
        {"ombra", "/a/./b.pdf", "journal", t},
        {"ombra", "/a/b.pdf", "local", t},
        {"ombra", "content://provider/doc/7", "Seven", t},
        {"ombra", "content://provider/doc/8", "", t},
        {"ombra", "content:/x", "short", t},
    };
    auto rows = recent::rows(entries, recent::present);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].path, "/a/./b.pdf");
    EXPECT_EQ(rows[1].pdf.name, "Seven");
    EXPECT_EQ(rows[1].pdf.place, "");
    EXPECT_TRUE(rows[1].pdf.missing);  // never opened on this platform
    // With an empty title the name falls back to the last part of the address.
    EXPECT_EQ(rows[2].pdf.name, "8");
    // A single slash after "content:" does not make a content address, so this is treated as an
    // ordinary path and its title "short" is ignored.
    EXPECT_EQ(rows[3].pdf.name, "x");
    EXPECT_EQ(rows[3].pdf.place, "content:");
    EXPECT_EQ(recent::find(rows, rows[2].pdf.key).value(), "content://provider/doc/8");
    EXPECT_EQ(recent::find(rows, "r0000000000000000").error(), recent::kNotInList);
    // The leading letter is part of the key; the hex digits alone match nothing.
    EXPECT_EQ(recent::find(rows, rows[2].pdf.key.substr(1)).error(), recent::kNotInList);
}

// A writer standing in for the documents' safe writer.
tavo::Status plain_write(const fs::path& file, std::string_view bytes) {
    write_file(file, bytes);
    return {};
}

TEST(RecentLocal, RecordForgetAndLimits) {
    TempDir d;
    const fs::path file = d / "recent.json";
    // A file that does not exist yet reads as an empty list, not as an error.
    EXPECT_TRUE(recent::local_read(file).empty());
    // Two more than the limit, so p/0 and p/1 fall off the end.
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(recent::local_record(file, "content://p/" + std::to_string(i), " T ",
                                         plain_write, 100 + i));
    // Recording a known path moves it to the front with its new time instead of adding a second
    // entry. 500 seconds are 8 minutes and 20 seconds.
    ASSERT_TRUE(recent::local_record(file, "content://p/5", " T ", plain_write, 500));
    auto list = recent::local_read(file);
    ASSERT_EQ(list.size(), recent::kMaxRows);
    EXPECT_EQ(list[0], (tr::RecentEntry{"ombra", "content://p/5", " T ", "1970-01-01T00:08:20Z"}));
    EXPECT_EQ(list[1].path, "content://p/31");
    // Searching backwards from position 0 tests that the text starts this way. It fixes the order
    // of the fields and shows that blanks around a title are kept.
    EXPECT_EQ(
        read_file(file).rfind(
            R"([{"app":"ombra","path":"content://p/5","title":" T ","opened":"1970-01-01T00:08:20Z"},{"app")",
            0),
        0u);
    // A time before the epoch is stored as the epoch. The entry still goes to the front, so this
    // list is ordered by recording and not by the stored time.
    ASSERT_TRUE(recent::local_record(file, "content://p/early", "", plain_write, -5));
    EXPECT_EQ(recent::local_read(file)[0].opened, "1970-01-01T00:00:00Z");

    ASSERT_TRUE(recent::local_forget(file, "content://p/5", plain_write));
    // Forgetting a path that is not listed succeeds and leaves the rest alone, so the count below
    // drops by one for p/5.
    ASSERT_TRUE(recent::local_forget(file, "content://p/none", plain_write));
    list = recent::local_read(file);
    EXPECT_EQ(list.size(), recent::kMaxRows - 1);
    for (const auto& e : list) EXPECT_NE(e.path, "content://p/5");

    // One malformed entry, here without its "opened" field, makes the whole file read as empty,
    // just like text that is not JSON.
    for (const char* bad :
         {"{}", "[1]", R"([{"app":"ombra","path":"x","title":"t"}])", "nonsense"}) {
        write_file(file, bad);
        EXPECT_TRUE(recent::local_read(file).empty()) << bad;
    }
    // The path "x" is not in the list, yet the writer's error comes back: forgetting writes the
    // file even when there is nothing to remove.
    auto failing = [](const fs::path&, std::string_view) -> tavo::Status {
        return tavo::fail("disk full");
    };
    EXPECT_EQ(recent::local_forget(file, "x", failing).error(), "disk full");
}

// The commands over a real journal, with the documents subsystem and the dialog faked.
class RecentCommands : public ::testing::Test {
protected:
    // Declared first because app and root are initialised from it, and members are initialised in
    // declaration order.
    TempDir dir;
    EnvScope env;
    tavoombra::App app = app_in(dir.path());
    // Lies under the state directory that SetUp puts into the environment, so records the tests
    // make here are the ones the commands read.
    fs::path root = dir / "state" / "tavostudio";
    // One list of paths for each call of the faked grant; back() is the latest.
    std::vector<std::vector<std::string>> granted;
    // What the faked dialog returns: an empty list for a cancelled dialog, paths for a choice, or
    // a failure.
    tavo::Result<std::vector<std::string>> picked = std::vector<std::string>{};
    tavoombra::command::Table table;

    void SetUp() override {
        env.set("XDG_STATE_HOME", (dir / "state").string()).set("HOME", dir.path().string());
        // Its content does not matter. The open and locate commands ask for a state named "files",
        // and the dispatcher refuses them without it.
        struct Registry {};
        app.manage("files", std::make_shared<Registry>());
        recent::Documents docs;
        // Sorts the paths by whether the file exists, so a removed document comes back as refused
        // inside a successful result. It makes no journal record, which is why opening something
        // here adds no row.
        docs.grant_all = [this](tavoombra::command::Args&, const std::vector<std::string>& paths) {
            granted.push_back(paths);
            Json choice{{"opened", Json::array()}, {"refused", Json::array()}};
            for (const auto& p : paths) {
                if (fs::exists(p))
                    choice["opened"].push_back(
                        {{"id", "id-" + p}, {"name", recent::display_name(p)}});
                else
                    choice["refused"].push_back(
                        {{"name", recent::display_name(p)}, {"reason", "gone"}});
            }
            return choice;
        };
        // Reads the field at call time, so a test can change the dialog's result after the table
        // is built.
        docs.pick_one = [this](tavoombra::App&) { return picked; };
        docs.write = plain_write;
        table = recent::commands(docs);
    }
    // Creates a real file and returns its canonical path, the spelling that the tests then record
    // and compare.
    fs::path doc(const std::string& name) {
        write_file(dir / "docs" / name, "%PDF-1.7\n");
        return fs::canonical(dir / "docs" / name);
    }
    // A larger age means an older record, which puts the row further down.
    void opened(const fs::path& p, std::int64_t ago = 10) {
        ASSERT_TRUE(tr::record_in(root, "ombra", p, p.filename().string(),
                                  tr::rfc3339::now_seconds() - ago));
    }
    Json rows() { return call(table, "recent_pdfs", app).value(); }
};

TEST_F(RecentCommands, ListOpenAndForget) {
    EXPECT_EQ(rows(), Json::array());
    const fs::path a = doc("a.pdf"), b = doc("b.pdf");
    opened(a, 20);
    opened(b, 10);
    fs::remove(a);
    Json list = rows();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "b.pdf");
    EXPECT_EQ(list[0]["place"], "~/docs");
    EXPECT_EQ(list[0]["missing"], false);
    EXPECT_EQ(list[1]["missing"], true);

    // Opening a missing document is not an error of the command: the path is still passed on, and
    // the refusal comes back in the choice.
    auto choice = call(table, "open_recent_pdf", app, {{"key", list[1]["key"]}});
    ASSERT_TRUE(choice) << choice.error();
    EXPECT_EQ(granted.back(), std::vector<std::string>{a.string()});
    EXPECT_EQ((*choice)["refused"].size(), 1u);
    // A well-formed key that matches no row gives the list's own error, while the number below is
    // refused as the wrong type.
    EXPECT_EQ(call(table, "open_recent_pdf", app, {{"key", "r0123456789abcdef"}}).error(),
              recent::kNotInList);
    EXPECT_FALSE(call(table, "open_recent_pdf", app, {{"key", 5}}));

    ASSERT_TRUE(call(table, "forget_recent_pdf", app, {{"key", list[0]["key"]}}));
    list = rows();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "a.pdf");
    EXPECT_EQ(call(table, "forget_recent_pdf", app, {{"key", "nope"}}).error(), recent::kNotInList);
}

// Rows whose journal path is spelled with a doubled slash and a "." part, as another suite
// program may write it: forgetting one and clearing the other leave no row.
TEST_F(RecentCommands, ForgetAndClearAPathThatIsNotCanonical) {
    doc("f34.pdf");
    doc("g34.pdf");
    const std::string home = fs::canonical(dir.path()).string();
    std::string journal;
    // The lines go straight into the journal file, so the unusual spelling reaches the commands as
    // written.
    for (const char* name : {"f34.pdf", "g34.pdf"})
        journal +=
            tr::line_of(tr::RecentEntry{"ombra", home + "//docs/./" + name, name,
                                        tr::rfc3339::utc_text(tr::rfc3339::now_seconds() - 10)});
    write_file(root / "recent" / "ombra.jsonl", journal);
    Json list = rows();
    ASSERT_EQ(list.size(), 2u);
    // Both records have practically the same time, so the test picks the row by name and does not
    // rely on order.
    const Json f34 = list[0]["name"] == "f34.pdf" ? list[0] : list[1];
    EXPECT_EQ(f34["missing"], false);

    ASSERT_TRUE(call(table, "forget_recent_pdf", app, {{"key", f34["key"]}}));
    list = rows();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "g34.pdf");

    ASSERT_TRUE(call(table, "clear_recent_pdfs", app));
    EXPECT_EQ(rows(), Json::array());
    // The rows command could merely hide entries; reading the journal directly shows that none is
    // left.
    EXPECT_TRUE(tr::read_in(root).empty());
}

// Real files whose names are not UTF-8 and read alike as text: each row finds its own file,
// is present, carries the key its document gets when opened, and forgetting one leaves the
// other.
TEST_F(RecentCommands, NamesThatAreNotUtf8AreFoundAndForgotten) {
    const fs::path a = doc("doc-\xff\xfe.pdf"), b = doc("doc-\xfe\xff.pdf");
    opened(a, 20);
    opened(b, 10);
    Json list = rows();
    for (const auto& row : list) {
        EXPECT_EQ(row["missing"], false);
        // Each invalid byte becomes one replacement character, so both names look the same and
        // only the key tells the rows apart.
        EXPECT_EQ(row["name"], "doc-\xef\xbf\xbd\xef\xbf\xbd.pdf");
        EXPECT_EQ(row["place"], "~/docs");
    }
    ASSERT_EQ(list.size(), 2u);
    // The expected key is made from the raw bytes of the path. A key made from the shown text
    // would be equal for both files, and forgetting one could hit the other.
    EXPECT_EQ(list[0]["key"], recent::key(b.native()));
    EXPECT_EQ(list[1]["key"], recent::key(a.native()));

    ASSERT_TRUE(call(table, "open_recent_pdf", app, {{"key", list[1]["key"]}}));
    EXPECT_EQ(granted.back(), std::vector<std::string>{a.native()});

    ASSERT_TRUE(call(table, "forget_recent_pdf", app, {{"key", list[1]["key"]}}));
    list = rows();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["key"], recent::key(b.native()));
    ASSERT_TRUE(call(table, "clear_recent_pdfs", app));
    EXPECT_EQ(rows(), Json::array());
}

TEST_F(RecentCommands, ARecordOfAnotherApplicationTakesTheRowAway) {
    const fs::path a = doc("a.pdf");
    opened(a, 20);
    // This record is 5 seconds old and the first 20, so the later application owns the path and
    // the document leaves this list.
    ASSERT_TRUE(tr::record_in(root, "scrivo", a, "a", tr::rfc3339::now_seconds() - 5));
    EXPECT_EQ(rows(), Json::array());
}

TEST_F(RecentCommands, LocateForgetsTheOldPathOnlyWhenSomethingOpened) {
    const fs::path old = doc("old.pdf"), moved = doc("moved.pdf");
    opened(old);
    // Taken once and reused below: it must stay valid through the cancelled, failed and refused
    // attempts.
    const std::string key = rows()[0]["key"];

    picked = std::vector<std::string>{};  // cancelled
    EXPECT_EQ(call(table, "locate_recent_pdf", app, {{"key", key}})->dump(),
              R"({"opened":[],"refused":[]})");
    EXPECT_EQ(rows().size(), 1u);

    picked = tavo::fail("the dialog could not be shown");
    EXPECT_EQ(call(table, "locate_recent_pdf", app, {{"key", key}}).error(),
              "the dialog could not be shown");
    EXPECT_EQ(rows().size(), 1u);

    picked = std::vector<std::string>{(dir / "not-there.pdf").string()};  // refused
    EXPECT_EQ((*call(table, "locate_recent_pdf", app, {{"key", key}}))["refused"].size(), 1u);
    EXPECT_EQ(rows().size(), 1u);

    picked = std::vector<std::string>{moved.string()};
    auto choice = call(table, "locate_recent_pdf", app, {{"key", key}});
    ASSERT_TRUE(choice) << choice.error();
    EXPECT_EQ((*choice)["opened"][0]["name"], "moved.pdf");
    // The old path is forgotten after the success. The list is empty because the faked grant
    // records nothing for the new file.
    EXPECT_EQ(rows(), Json::array());
    EXPECT_EQ(call(table, "locate_recent_pdf", app, {{"key", key}}).error(), recent::kNotInList);
}

TEST_F(RecentCommands, ClearForgetsEveryEntryNotOnlyThirty) {
    // Ages run from 100 down to 66 seconds, so five of these lie beyond the rows that are shown
    // and clearing by visible rows would leave them behind.
    for (int i = 0; i < 35; ++i) opened(doc("d" + std::to_string(i) + ".pdf"), 100 - i);
    const fs::path letter = doc("letter.odt");
    ASSERT_TRUE(tr::record_in(root, "scrivo", letter, "letter", tr::rfc3339::now_seconds() - 1));
    // Clearing must also empty this local list, which is kept apart from the journal.
    const fs::path local = dir / "data" / "recent.json";
    ASSERT_TRUE(recent::local_record(local, "content://p/1", "One", plain_write));
    EXPECT_EQ(rows().size(), recent::kMaxRows);

    ASSERT_TRUE(call(table, "clear_recent_pdfs", app));
    EXPECT_EQ(rows(), Json::array());
    auto left = tr::read_in(root);
    ASSERT_EQ(left.size(), 1u);  // other applications' entries stay
    EXPECT_EQ(left[0].path, letter.string());
    EXPECT_TRUE(recent::local_read(local).empty());
}

TEST_F(RecentCommands, ClearStopsAtTheFirstFailure) {
    const fs::path a = doc("a.pdf"), b = doc("b.pdf");
    opened(a, 20);
    opened(b, 10);
    fs::create_directories(root / "recent" / "nexo.jsonl");  // the forget log cannot be written
    auto failed = call(table, "clear_recent_pdfs", app);
    ASSERT_FALSE(failed);
    // The system's message for opening a directory as a file for writing. It is passed on as it
    // is, and both rows remain, so the failure on the first entry left the list unchanged.
    EXPECT_EQ(failed.error(), "Is a directory");
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(RecentCommands, RowsReadTheirArgumentsInOrder) {
    using tavoombra::command::Runs;
    using tavoombra::command::Type;
    // The order of the arguments is part of the expectation. Callers send just the key; the
    // application and the named state are supplied by the dispatcher. Locating is the one command
    // here that runs asynchronously.
    expect_rows(table,
                {
                    {"recent_pdfs", Runs::sync, {{Type::app, ""}}},
                    {"open_recent_pdf",
                     Runs::sync,
                     {{Type::app, ""}, {Type::state, "files"}, {Type::string, "key"}}},
                    {"locate_recent_pdf",
                     Runs::async,
                     {{Type::app, ""}, {Type::state, "files"}, {Type::string, "key"}}},
                    {"forget_recent_pdf", Runs::sync, {{Type::app, ""}, {Type::string, "key"}}},
                    {"clear_recent_pdfs", Runs::sync, {{Type::app, ""}}},
                });
    // Without the registry the dispatcher refuses before any logic runs.
    auto bare = app_in(dir.path());
    EXPECT_FALSE(call(table, "open_recent_pdf", bare, {{"key", "r"}}));
}

}  // namespace
