/*
 * Runs the file commands and dialog pickers through the program's own command table, against real
 * temporary files, a real watcher and real save bases; the dialogs' answers and the crash halfway
 * through a write are staged. An id from files_->grant ties most tests together: a test grants a
 * path, passes the id to commands through call(), then looks for the effect in the answer, in
 * bases_, in watch_ or among the recorded events. The fixture shares its state objects with the
 * App, so what a command changes can be read directly. States must be managed before a command
 * that takes them is called, and the watcher must stop before the fixture's members go.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

#include "../kinds/zip_writer.hpp"
#include "command_table.hpp"
#include "files/files.hpp"
#include "recovery.hpp"
#include "save/save.hpp"
#include "sidecar.hpp"
#include "signing/cmds.hpp"
#include "watch.hpp"
#include "wiring.hpp"
#include "pdf_writer.hpp"
#include "pick.hpp"
#include "temp_dir.hpp"
#include "../fake_dialogs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavoombra;
using Json = nlohmann::ordered_json;
using files::Files;

// Tests append bytes to this text to get a file that differs in size and contents but still opens
// as a PDF.
const std::string kPdf = pdftest::make({"<< /Type /Catalog /Pages 2 0 R >>", pdftest::kPages});

class Commands : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        // The App keeps a pointer to dialogs_ and a callback into this fixture, so both must stay
        // usable for as long as it can show a dialog or emit an event.
        app_ = std::make_unique<App>(
            Dirs{dir_ / "config", dir_ / "data"},
            [this](const std::string& e, const Json& j) {
                // Watcher events can arrive while the test thread is reading the list, so both
                // sides take this lock.
                std::lock_guard l(events_mutex_);
                events_.emplace_back(e, j);
            },
            &dialogs_);
        // Each state is shared with the App under the name that commands look it up by; files_,
        // bases_ and watch_ stay as the test's own handles on the same objects.
        app_->manage("files", files_);
        app_->manage("bases", bases_);
        app_->manage("sidecars", std::make_shared<sidecar::Sidecars>());
        app_->manage("pending", std::make_shared<sign_cmds::Pending>());
        auto w = watch::Watch::create(*app_);
        ASSERT_TRUE(w) << w.error();
        watch_ = *w;
        app_->manage("watch", watch_);
    }
    void TearDown() override {
        // The folder memory is set without an App, so it outlives the fixture. Tests install
        // lambdas that capture their own locals by reference, and clearing them here keeps a later
        // test from calling into a finished one.
        set_folder_memory({});
        // events_ and its mutex are declared after app_ and so are destroyed before it; stopping
        // the watcher here keeps a late event from reaching them.
        watch_->watcher().stop();
        TempDir::TearDown();
    }

    // Runs the row of the command table as the dispatcher would: parameters checked in order.
    command::Outcome call(std::string_view name, Json args = Json::object()) {
        // Numbers as the page's JSON text gives them (non-negative ones read as unsigned).
        args = Json::parse(args.dump());
        // Built at the first call and shared by the tests of this process.
        static const auto table = command_table();
        for (const auto& row : table) {
            if (row.name != name) continue;
            for (const auto& p : row.params) {
                // The first parameter that does not check out decides the error, and the command's
                // logic does not run.
                if (auto why = command::check_param(p, args, *app_)) return tavo::fail(*why);
            }
            command::Args a(*app_, std::move(args), {}, nullptr);
            return row.logic(a);
        }
        // A misspelled name fails the test as well as returning an error, so a test that expects
        // an error cannot pass by accident.
        ADD_FAILURE() << "no command " << name;
        return tavo::fail("no command");
    }
    // Only for a successful outcome that holds JSON: std::get throws when the command answered
    // with bytes or Null, so check the outcome first.
    static Json json_of(const command::Outcome& o) { return std::get<Json>(*o); }

    // Declared before app_, which holds its address, so that it is destroyed after it.
    FakeDialogs dialogs_;
    std::shared_ptr<Files> files_ = std::make_shared<Files>();
    std::unique_ptr<App> app_;
    // Returns a copy, so a caller can walk the list without holding the lock while more events
    // come in.
    std::vector<std::pair<std::string, Json>> events() {
        std::lock_guard l(events_mutex_);
        return events_;
    }

    std::shared_ptr<save::Bases> bases_ = std::make_shared<save::Bases>();
    std::shared_ptr<watch::Watch> watch_;
    std::mutex events_mutex_;
    std::vector<std::pair<std::string, Json>> events_;
};

TEST_F(Commands, TableRows) {
    const std::vector<std::pair<std::string_view, command::Runs>> expected = {
        {"read_range", command::Runs::sync},
        {"launch_pdfs", command::Runs::sync},
        {"pick_pdfs", command::Runs::async},
    };
    const auto table = files::commands();
    // Fatal on a mismatch, because the loop below indexes both lists by the same i. The order of
    // the rows is compared too.
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name, expected[i].first);
        EXPECT_EQ(table[i].runs, expected[i].second);
    }
}

TEST_F(Commands, ReadRangeAndClose) {
    const auto id = files_->grant(write("a.pdf", kPdf))->id;
    auto read = call("read_range", {{"id", id}, {"start", 0}, {"length", 5}});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(std::get<tavo::Bytes>(*read), tavo::Bytes({'%', 'P', 'D', 'F', '-'}));
    // A start far past the end of the file is a successful read of no bytes, not an error.
    EXPECT_EQ(
        std::get<tavo::Bytes>(*call("read_range", {{"id", id}, {"start", 1u << 30}, {"length", 5}}))
            .size(),
        0u);
    // -1 is still a signed number after the JSON round trip in call(), so it is refused rather
    // than wrapped into a huge offset.
    EXPECT_EQ(call("read_range", {{"id", id}, {"start", -1}, {"length", 5}}).error(),
              "invalid value: negative integer, expected u64");

    EXPECT_TRUE(std::holds_alternative<command::Null>(*call("close_pdf", {{"id", id}})));
    EXPECT_EQ(call("read_range", {{"id", id}, {"start", 0}, {"length", 5}}).error(),
              files::kNotChosen);
    // Closing an id that was never granted succeeds, so a caller need not know whether the id is
    // still open.
    EXPECT_TRUE(call("close_pdf", {{"id", "never granted"}}));
}

TEST_F(Commands, LaunchAnswersOnce) {
    // This test program's own arguments name no document files.
    auto first = call("launch_pdfs");
    ASSERT_TRUE(first);
    EXPECT_TRUE(json_of(first)["opened"].empty());
    EXPECT_EQ(json_of(call("launch_pdfs")).dump(), R"({"opened":[],"refused":[]})");
    // LAUNCHED is a global flag, not part of the fixture, so it stays set for tests that run later
    // in the same process.
    EXPECT_TRUE(files::LAUNCHED.load());
}

TEST_F(Commands, PickGrantsTheChosenFiles) {
    std::vector<fs::path> remembered;
    // The first function supplies the folder the dialog starts in; the second is told which file
    // was chosen.
    set_folder_memory({[this] { return std::optional(dir_); },
                       [&](const fs::path& p) { remembered.push_back(p); }});
    dialogs_.open_answer = {write("a.pdf", kPdf), write("notes.txt", std::string("text")),
                            write("c.cbz", ziptest::make({{"1.png", ""}}))};
    auto picked = call("pick_pdfs");
    ASSERT_TRUE(picked) << picked.error();
    const Json choice = json_of(picked);
    // Of the three chosen files, the two readable kinds are opened in the order chosen; the text
    // file is refused with a reason and does not fail the call.
    ASSERT_EQ(choice["opened"].size(), 2u);
    EXPECT_EQ(choice["opened"][0]["name"], "a.pdf");
    EXPECT_EQ(choice["opened"][1]["name"], "c.cbz");
    EXPECT_EQ(choice["refused"].dump(),
              R"([{"name":"notes.txt","reason":"it is not a PDF or a book Ombra reads"}])");
    ASSERT_TRUE(dialogs_.opened);
    EXPECT_TRUE(dialogs_.opened->multiple);
    EXPECT_EQ(dialogs_.opened->title, "Open");
    EXPECT_EQ(dialogs_.opened->folder, dir_);
    // Three files were chosen, but only the first is remembered, and only once.
    EXPECT_EQ(remembered, std::vector<fs::path>{dir_ / "a.pdf"});

    // An empty answer is a cancelled dialog: the command succeeds with two empty lists and
    // remembers nothing. The list is cleared first so that the check sees this call alone.
    dialogs_.open_answer.clear();
    remembered.clear();
    EXPECT_EQ(json_of(call("pick_pdfs")).dump(), R"({"opened":[],"refused":[]})");
    EXPECT_TRUE(remembered.empty());
}

TEST_F(Commands, OpenFilters) {
    ASSERT_TRUE(pick(*app_, false));
    const auto& filters = dialogs_.opened->filters;
    EXPECT_FALSE(dialogs_.opened->multiple);
    const std::vector<std::string> labels = {"Documents and books", "PDF documents", "E-books",
                                             "Comic books",         "XPS documents", "All files"};
    ASSERT_EQ(filters.size(), labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(filters[i].name, labels[i]);
    // Compares patterns as plain text, so "*" does not count as having "*.md".
    const auto has = [](const webview::FileFilter& f, const std::string& p) {
        return std::find(f.patterns.begin(), f.patterns.end(), p) != f.patterns.end();
    };
    // Every extension of every supported kind, in both cases, under the first filter.
    for (const char* ext : {"pdf", "epub", "fb2", "fbz", "mobi", "azw", "azw3", "prc", "cbz",
                            "xps", "oxps", "md", "mkd", "mdown", "markdown"}) {
        std::string upper = ext;
        for (char& c : upper) c = static_cast<char>(std::toupper(c));
        EXPECT_TRUE(has(filters[0], std::string("*.") + ext)) << ext;
        EXPECT_TRUE(has(filters[0], "*." + upper)) << upper;
    }
    EXPECT_EQ(filters[1].patterns, (std::vector<std::string>{"*.pdf", "*.PDF"}));
    for (const char* p : {"*.prc", "*.PRC", "*.AZW", "*.FBZ", "*.epub"})
        EXPECT_TRUE(has(filters[2], p)) << p;
    EXPECT_EQ(filters[3].patterns, (std::vector<std::string>{"*.cbz", "*.CBZ"}));
    EXPECT_EQ(filters[4].patterns,
              (std::vector<std::string>{"*.xps", "*.XPS", "*.oxps", "*.OXPS"}));
    EXPECT_EQ(filters[5].patterns, std::vector<std::string>{"*"});
    // Covers filters 1 to 4, leaving out the first filter and the closing "All files": Markdown is
    // offered by name under the first one only.
    for (std::size_t i = 1; i + 1 < filters.size(); ++i) EXPECT_FALSE(has(filters[i], "*.md"));
}

TEST_F(Commands, SaveFilters) {
    // The extension is matched whatever its case. A name with no extension, with a bare trailing
    // dot or with an extension that has no save filter, such as "a.md", falls back to PDF.
    const std::pair<const char*, const char*> cases[] = {
        {"Report.PDF", "PDF documents"},
        {"book.FB2", "FictionBook books"},
        {"b.fbz", "FictionBook books"},
        {"comic.cbz", "Comic books"},
        {"notes", "PDF documents"},
        {"x.azw", "Kindle books"},
        {"x.prc", "Kindle books"},
        {"x.MOBI", "Kindle books"},
        {"x.azw3", "Kindle books"},
        {"d.oxps", "XPS documents"},
        {"d.xps", "XPS documents"},
        {"b.epub", "EPUB books"},
        {"Book annotations.json", "Annotations"},
        {"name.", "PDF documents"},
        {"a.md", "PDF documents"},
    };
    for (const auto& [name, label] : cases) EXPECT_EQ(save_filter(name).label, label) << name;
    // The list belongs to the whole kind, in a fixed order: "x.azw" still gets mobi first.
    EXPECT_EQ(save_filter("x.azw").extensions,
              (std::vector<std::string>{"mobi", "azw3", "azw", "prc"}));
    EXPECT_EQ(save_filter("x.fb2").extensions, (std::vector<std::string>{"fb2", "fbz"}));
}

TEST_F(Commands, PickDestination) {
    std::vector<fs::path> remembered;
    set_folder_memory({nullptr, [&](const fs::path& p) { remembered.push_back(p); }});
    auto cancelled = pick_destination(*app_, "Export annotations", "book.FB2");
    // Cancelling is a success that holds no destination, so callers must check both the result and
    // the optional inside it.
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(cancelled->has_value());
    EXPECT_TRUE(remembered.empty());
    ASSERT_TRUE(dialogs_.saved);
    EXPECT_EQ(dialogs_.saved->title, "Export annotations");
    EXPECT_EQ(dialogs_.saved->name, "book.FB2");
    // With no function to supply a folder, the dialog is given none.
    EXPECT_FALSE(dialogs_.saved->folder);
    ASSERT_EQ(dialogs_.saved->filters.size(), 1u);
    EXPECT_EQ(dialogs_.saved->filters[0].name, "FictionBook books");
    EXPECT_EQ(dialogs_.saved->filters[0].patterns, (std::vector<std::string>{"*.fb2", "*.fbz"}));

    dialogs_.save_answer = dir_ / "copy.pdf";
    auto chosen = pick_destination(*app_, "Save a copy", "Report.pdf");
    ASSERT_TRUE(chosen && chosen->has_value());
    EXPECT_TRUE(**chosen == files::Source(files::Source::Path{dir_ / "copy.pdf"}));
    EXPECT_EQ(remembered, std::vector<fs::path>{dir_ / "copy.pdf"});
}

TEST_F(Commands, NoDialogs) {
    App bare(Dirs{}, nullptr, nullptr);
    // Having no dialogs at all is an error, unlike a dialog that was cancelled, which succeeds
    // with nothing chosen.
    EXPECT_EQ(pick(bare, true).error(), kNoDialogAnswer);
    EXPECT_EQ(pick_destination(bare, "Save a copy", "a.pdf").error(), kNoDialogAnswer);
}

TEST_F(Commands, DropsAreGrantedAndAnnounced) {
    files::drop(*app_, *files_, {write("a.pdf", kPdf), dir_ / "missing.pdf"});
    // The event is expected by the time drop returns, so there is no waiting here.
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].first, "ombra-dropped");
    const Json& choice = events_[0].second;
    ASSERT_EQ(choice["opened"].size(), 1u);
    // The id announced to the page is already granted and leads back to a source. The missing file
    // is refused on its own and does not hold back the other.
    EXPECT_TRUE(files_->source(choice["opened"][0]["id"].get<std::string>()));
    EXPECT_EQ(choice["refused"].dump(), R"([{"name":"missing.pdf","reason":"it cannot be read"}])");
}

}  // namespace

// The document commands: open_document, close_pdf, file_check and file_keep against the real
// watcher and save bases.
class Documents : public Commands {
protected:
    // The base SetUp must run first, since dir_ and the App come from it.
    void SetUp() override {
        Commands::SetUp();
        // open_document writes the suite journal: keep it inside the test's folder.
        ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    }
    // Grants the path and opens it, giving back the id even when the command fails, as the check
    // is not fatal. The answer is stored only on success and when the caller passes `opened`.
    std::string open(const fs::path& p, Json* opened = nullptr) {
        const auto id = files_->grant(p)->id;
        auto r = call("open_document", {{"id", id}});
        EXPECT_TRUE(r) << (r ? "" : r.error());
        if (r && opened) *opened = json_of(r);
        return id;
    }
    bool has_base(const std::string& id) {
        // The lock lasts until the return. A failed lock reads as having no base.
        auto b = bases_->lock();
        return b && (**b).count(id) == 1;
    }
    bool changed_event_for(const std::string& id) {
        // Looks up to 100 times, 50 ms apart, so it gives up after about five seconds. Each round
        // takes a fresh copy of the events and no lock is held during the sleep, which lets the
        // watcher's thread add to the list.
        for (int i = 0; i < 100; ++i) {
            for (const auto& [name, payload] : events())
                if (name == "file-changed" && payload.value("id", "") == id) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

TEST_F(Documents, OpenDocumentDescribesRecordsTheBaseAndWatches) {
    Json opened;
    const auto id = open(write("report.pdf", kPdf), &opened);
    std::vector<std::string> keys;
    for (auto it = opened.begin(); it != opened.end(); ++it) keys.push_back(it.key());
    // Json is ordered_json here, which keeps insertion order, so this fixes the order of the keys
    // as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "size", "modified", "read_only",
                                              "signatures", "certified", "location", "kind", "key"}));
    EXPECT_EQ(opened["kind"], "pdf");
    EXPECT_EQ(opened["signatures"], 0);
    EXPECT_EQ(opened["key"].get<std::string>().front(), 'r');
    EXPECT_TRUE(has_base(id));
    EXPECT_TRUE(watch_->watcher().stamp(id).has_value());
    EXPECT_TRUE(fs::exists(dir_ / "state"));  // the suite journal got its line

    const auto epub = open(write("b.epub", ziptest::make({{"mimetype", "application/epub+zip"},
                                                          {"META-INF/container.xml", "<c/>"}})));
    EXPECT_FALSE(has_base(epub)) << "only PDFs have a save base";
    EXPECT_EQ(call("open_document", {{"id", "unknown"}}).error(), files::kNotChosen);
}

TEST_F(Documents, CloseForgetsTheIdButKeepsItsBase) {
    const auto id = open(write("a.pdf", kPdf));
    ASSERT_TRUE(bases_->made(id)) << "a base made before the close";
    EXPECT_TRUE(call("close_pdf", {{"id", id}}));
    // Closing ends the watch and the grant, so file_check now answers as for a file never chosen,
    // while the save base outlives both.
    EXPECT_FALSE(watch_->watcher().stamp(id).has_value());
    EXPECT_EQ(call("file_check", {{"id", id}}).error(), files::kNotChosen);
    EXPECT_TRUE(has_base(id));
    EXPECT_TRUE(call("close_pdf", {{"id", "never granted"}}));
}

TEST_F(Documents, CheckReportsAnOutsideChangeAndKeepAcceptsIt) {
    const auto path = write("a.pdf", kPdf);
    const auto id = open(path);
    write("a.pdf", kPdf + "% changed by another program\n");
    ASSERT_TRUE(call("file_check", {{"id", id}}));
    // The wait has to come before told() is read below, because the change is reported from the
    // watcher's side and not in file_check's answer.
    EXPECT_TRUE(changed_event_for(id));

    // The watcher has told the change: keeping the window's version keeps the other program's
    // file as a kept original first, which the next save writes over.
    const fs::path kept = dir_ / "data" / "recovery" /
                          (recovery::recovery_key(files::Source::from_path(path).stored()) +
                           "-original.pdf");
    ASSERT_EQ(watch_->watcher().told(id), tavo_watch::Change::changed);
    ASSERT_TRUE(call("file_keep", {{"id", id}}));
    std::ifstream in(kept, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              kPdf + "% changed by another program\n");
    {
        // Scoped so that the lock is released before the next file_keep, which works on the same
        // bases.
        auto b = bases_->lock();
        ASSERT_TRUE(b);
        EXPECT_EQ((**b).at(id).size, fs::file_size(path)) << "the base follows the kept file";
        EXPECT_EQ((**b).at(id).current_len, fs::file_size(path));
    }
    // With nothing told (the reload's file_keep), nothing more is kept.
    fs::remove(kept);
    // The first file_keep settled the change. The kept file was removed beforehand, so finding one
    // now would mean that this call wrote it.
    ASSERT_TRUE(call("file_keep", {{"id", id}}));
    EXPECT_FALSE(fs::exists(kept));
}

// A file with two names that a crash left half written in place is cut back to its bytes before
// that save when it is opened next, and the answer says so.
TEST_F(Documents, OpeningAFileATornWriteLeftPutsItBackAndSaysSo) {
    const std::string old = kPdf + std::string(64 * 1024, '%') + "\n";
    const auto path = write("a.pdf", old);
    // The second name matters: replacing the file by a rename would leave b.pdf on the old
    // contents, so such a file is written in place, where a crash can tear it.
    fs::create_hard_link(path, dir_ / "b.pdf");
    // Taken before the fork, so the child's write records its undo data where the parent's App
    // will look for it.
    const auto undo = wiring::undo_log(*app_);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        save::Io io = save::system_io();
        // Lets at most 4096 bytes through and then kills the process. SIGKILL cannot be caught, so
        // no cleanup runs in the child, just as in a real crash.
        io.write = [](int fd, const void* data, std::size_t n) -> ssize_t {
            ssize_t wrote = ::write(fd, data, std::min<std::size_t>(n, 4096));
            ::kill(::getpid(), SIGKILL);
            return wrote;
        };
        // Longer than the old contents and different after the shared PDF start, so neither a
        // partial nor a finished write could pass for the old file.
        const std::string fresh = kPdf + std::string(128 * 1024, '#');
        (void)save::write_in_place(path, save::Pieces{std::span(reinterpret_cast<const std::uint8_t*>(fresh.data()), fresh.size())}, io, nullptr, undo);
        // Reached only if the kill never came; the child then exits normally and the WIFSIGNALED
        // check fails. _exit also keeps the child from running the test program's own exit
        // handlers.
        _exit(0);
    }
    int status = 0;
    // The child must be gone before the file is opened, or the undo could meet a write still under
    // way.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    Json opened;
    open(path, &opened);
    EXPECT_EQ(opened.value("restored", ""), save::undone_sentence(path));
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old);
    EXPECT_EQ(opened["size"], old.size());
    Json again;
    open(path, &again);
    // The undo is reported once: with the file whole again, the next open has nothing to restore.
    EXPECT_FALSE(again.contains("restored"));
}

// Where the other program's version cannot be kept (the recovery folder cannot be made), the
// base stays as it was, so the next save is still refused as changed outside.
TEST_F(Documents, KeepThatCannotKeepTheOtherVersionChangesNothing) {
    const auto path = write("a.pdf", kPdf);
    const auto id = open(path);
    write("a.pdf", kPdf + "% theirs\n");
    ASSERT_TRUE(call("file_check", {{"id", id}}));
    ASSERT_TRUE(changed_event_for(id));
    // A plain file now holds the folder's name, so creating the directory there fails.
    write("data/recovery", std::string("a file where the folder would be"));
    save::Base before;
    {
        // Copies the base and drops the lock before file_keep runs, giving the later comparison a
        // value that the command cannot alter.
        auto b = bases_->lock();
        before = (**b).at(id);
    }
    EXPECT_FALSE(call("file_keep", {{"id", id}}));
    auto b = bases_->lock();
    EXPECT_EQ((**b).at(id).current_sha, before.current_sha);
    // The change still counts as told, so a failed keep does not pass for an accepted one.
    EXPECT_EQ(watch_->watcher().told(id), tavo_watch::Change::changed);
}
