// Recovery drafts and kept originals through the real command rows and the real folder.
#include "recovery.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

#include "../files/pdf_writer.hpp"
#include "../kinds/zip_writer.hpp"
#include "command_rows.hpp"
#include "utf8.hpp"

namespace {

using namespace tavoombra;
using rows::Json;
namespace fs = std::filesystem;

const std::string kPdf = pdftest::make({"<< /Type /Catalog /Pages 2 0 R >>", pdftest::kPages});

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

// The span looks straight into the path's own string, so the path must outlive it. Taking the
// native bytes, with no conversion to text, lets a name with ill-formed UTF-8 reach the key code
// unchanged.
std::span<const std::uint8_t> stored_of(const fs::path& p) {
    const std::string& s = p.native();
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

std::string path_key(const fs::path& p) { return recovery::recovery_key(stored_of(p)); }

// The key of the draft of the document opened under `id`.
std::string key_of(const fs::path& p, const std::string& id) {
    return recovery::draft_key(stored_of(p), id);
}

// Runs the recovery commands through the inherited ok, error, open and write helpers. A draft
// comes about in two ways: write_recovery makes one that is held, and so left out of the list,
// until close_pdf or let_go; put plants a file that nobody holds, which is therefore listed at
// once if it reads as a record.
class Recovery : public rows::Rows {
protected:
    fs::path folder() { return dir_ / "data" / "recovery"; }
    void put(const std::string& name, const std::string& text) {
        fs::create_directories(folder());
        std::ofstream(folder() / name, std::ios::binary) << text;
    }
    static std::string draft_text(const std::string& path, std::uint64_t saved,
                                  const std::string& sha = std::string(64, '0')) {
        return Json{{"path", path},
                    {"name", fs::path(path).filename().string()},
                    {"base_sha", sha},
                    {"saved", saved},
                    {"draft", "{}"}}
            .dump();
    }
    Json rows() { return ok("list_recoveries"); }
    // The stems of the draft files in the folder, listed or not.
    std::set<std::string> draft_files() {
        // Reads the folder itself, so it also sees the held drafts that rows() leaves out, and
        // passes over lock files by their extension. The folder must exist, or the iterator
        // throws.
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(folder()))
            if (e.path().extension() == ".json") out.insert(e.path().stem());
        return out;
    }
    Json row(const std::string& key) {
        for (const auto& r : rows())
            if (r["key"] == key) return r;
        ADD_FAILURE() << "no row " << key;
        return nullptr;
    }
};

// Follows one draft through two writes, the stored file, the list after closing, the restore and
// two discards. The steps build on one another, since the draft is listed only while nothing holds
// it.
TEST_F(Recovery, DraftRoundTrip) {
    const auto pdf = write("Report.pdf", kPdf);
    const auto id = open(pdf);
    const std::string draft = "{\"a\":\"quote \\\" backslash \\\\\"}\nline two\t\x01 \xC3\xA9";
    const auto before = recovery::now_millis();
    ok("write_recovery", {{"id", id}, {"draft", "first"}});
    ok("write_recovery", {{"id", id}, {"draft", draft}});

    const auto key = key_of(pdf, id);
    ASSERT_EQ(key.size(), 20u);
    EXPECT_EQ(draft_files(), std::set<std::string>{key}) << "the second draft replaced the first";
    EXPECT_TRUE(fs::is_regular_file(folder() / (key + ".lock"))) << "held beside it";

    // Compact, keys in their order, the draft text escaped and kept byte for byte.
    const std::string file = rows::read(folder() / (key + ".json"));
    const Json parsed = Json::parse(file);
    EXPECT_EQ(keys_of(parsed),
              (std::vector<std::string>{"path", "name", "base_sha", "saved", "draft"}));
    // Parsing and dumping again gives the same text only if the file has no extra white space and
    // escapes as the library does, so this one comparison checks the compact form.
    EXPECT_EQ(file, parsed.dump());
    EXPECT_EQ(parsed["path"], pdf.string());
    EXPECT_EQ(parsed["name"], "Report.pdf");
    EXPECT_EQ(parsed["base_sha"], rows::sha256sum(pdf));
    EXPECT_GE(parsed["saved"].get<std::uint64_t>(), before);
    EXPECT_EQ(parsed["draft"], draft);

    EXPECT_TRUE(rows().empty()) << "the window that wrote it still has the document open";
    ok("close_pdf", {{"id", id}});
    const Json listed = rows();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(keys_of(listed[0]),
              (std::vector<std::string>{"key", "name", "saved", "missing", "changed"}));
    EXPECT_EQ(listed[0]["key"], key);
    EXPECT_EQ(listed[0]["name"], "Report.pdf");
    EXPECT_EQ(listed[0]["saved"], parsed["saved"]);
    EXPECT_EQ(listed[0]["missing"], false);
    EXPECT_EQ(listed[0]["changed"], false);

    const Json restored = ok("restore_recovery", {{"key", key}});
    EXPECT_EQ(keys_of(restored), (std::vector<std::string>{"chosen", "draft"}));
    EXPECT_EQ(restored["draft"], draft);
    EXPECT_EQ(restored["chosen"]["name"], "Report.pdf");
    const std::string again = restored["chosen"]["id"];
    EXPECT_NE(again, id) << "the document is granted again under a new id";
    EXPECT_TRUE(*files_->source(again) == files::Source::from_path(pdf));
    EXPECT_TRUE(fs::exists(folder() / (key + ".json"))) << "restoring deletes nothing";
    EXPECT_TRUE(rows().empty()) << "the restored draft is held for the document it went into";
    // The hold is on the old key, though the document now has another id and key_of would give
    // another key for it. The draft file still exists, yet a second restore is refused.
    EXPECT_EQ(error("restore_recovery", {{"key", key}}), recovery::kDraftInUse);

    // Discarding works although the restore just above was refused, because the holder is this
    // same process. With another process as the holder, the discard is refused too.
    EXPECT_EQ(ok("discard_recovery", {{"key", key}}), nullptr);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(ok("discard_recovery", {{"key", key}}), nullptr) << "already gone is success";
}

TEST_F(Recovery, DiscardById) {
    const auto a = open(write("a.pdf", kPdf));
    const auto b = open(write("b.pdf", kPdf));
    ok("write_recovery", {{"id", a}, {"draft", "a"}});
    ok("write_recovery", {{"id", b}, {"draft", "b"}});
    // The id wins over the key.
    ok("discard_recovery", {{"id", a}, {"key", key_of(dir_ / "b.pdf", b)}});
    // b's draft is released so that it can be listed. Its row shows that the key in the call
    // above, which named b's draft, was ignored in favour of a's id.
    recovery::let_go(b);
    const Json listed = rows();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["name"], "b.pdf");
    EXPECT_EQ(error("discard_recovery", {{"id", "unknown"}}), files::kNotChosen);
    EXPECT_EQ(error("discard_recovery"), recovery::kNoDraftNamed);
    EXPECT_EQ(error("discard_recovery", {{"id", nullptr}, {"key", nullptr}}),
              recovery::kNoDraftNamed);
}

// Two documents on one file (two windows, or one file opened twice) keep a draft each: a save
// of one takes only its own draft away, and after a crash both are offered and restore.
TEST_F(Recovery, TwoDocumentsOnOneFileKeepTheirOwnDrafts) {
    const auto pdf = write("shared.pdf", kPdf);
    const auto first = open(pdf);
    const auto second = open(pdf);
    ok("write_recovery", {{"id", first}, {"draft", "first's edits"}});
    ok("write_recovery", {{"id", second}, {"draft", "second's edits"}});
    ok("write_recovery", {{"id", first}, {"draft", "first's later edits"}});
    EXPECT_EQ(draft_files(), (std::set<std::string>{key_of(pdf, first), key_of(pdf, second)}))
        << "one draft per document, the later replacing the earlier";

    ok("discard_recovery", {{"id", first}});
    EXPECT_EQ(draft_files(), std::set<std::string>{key_of(pdf, second)})
        << "the first document's save left the second's draft";
    ok("write_recovery", {{"id", first}, {"draft", "first's edits again"}});

    // As a crash leaves them: no process holds them any more.
    recovery::let_go(first);
    recovery::let_go(second);
    std::set<std::string> restored;
    // rows() is read once before the loop starts, so holding a draft by restoring it does not
    // change the list being walked.
    for (const auto& r : rows()) restored.insert(ok("restore_recovery", {{"key", r["key"]}})["draft"]);
    EXPECT_EQ(restored, (std::set<std::string>{"first's edits again", "second's edits"}));
}

// Another window's draft, while that window runs: a child process writes it through the real
// command and keeps running; it is neither listed, restored nor discarded here until the child
// is killed, when it is a crash's leftover like any other.
TEST_F(Recovery, ADraftOfARunningWindowIsNotOffered) {
    const auto pdf = write("busy.pdf", kPdf);
    const auto id = open(pdf);
    ok("write_recovery", {{"id", id}, {"draft", "before"}});  // the base is made
    // The parent must not hold the draft when it forks: the child's write is to be its only
    // holder, so that killing the child frees it.
    recovery::let_go(id);
    const auto key = key_of(pdf, id);

    // The pipe carries one byte from the child, sent after its write returns. Without it the
    // checks below could run before the child has written and holds the draft.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        // The child calls the function itself and reports through the pipe, since an expectation
        // that failed here would be recorded in the child's copy of the test state and stay unseen
        // by the parent.
        auto written = recovery::write_recovery(*app_, *files_, *bases_, id, "the other window's");
        const char c = written ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        // A signal with a handler makes pause return, hence the loop. The child must neither end,
        // which would release the draft, nor fall through into the parent's half of the test.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    // The parent's own write end is closed by now, so if the child dies early the read returns 0
    // and the test fails here instead of waiting for ever.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(c, 'y');

    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(recovery::held(folder(), key));
    EXPECT_EQ(error("restore_recovery", {{"key", key}}), recovery::kDraftInUse);
    EXPECT_EQ(error("discard_recovery", {{"key", key}}), recovery::kDraftInUse);
    EXPECT_TRUE(fs::exists(folder() / (key + ".json")));

    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(recovery::held(folder(), key)) << "the kernel let go of the killed window's lock";
    const Json listed = rows();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["key"], key);
    EXPECT_EQ(ok("restore_recovery", {{"key", key}})["draft"], "the other window's");
    ok("discard_recovery", {{"key", key}});
    EXPECT_TRUE(fs::is_empty(folder())) << "the draft and its lock file are gone";
}

// A file name that is not UTF-8 keeps its bytes in the draft, so the draft finds its file.
TEST_F(Recovery, ANameThatIsNotUtf8IsFoundAgain) {
    const auto pdf = write("doc-\xFF\xFE.pdf", kPdf);
    const auto id = open(pdf);
    ok("write_recovery", {{"id", id}, {"draft", "edits"}});
    recovery::let_go(id);
    const Json file = Json::parse(rows::read(folder() / (key_of(pdf, id) + ".json")));
    // JSON text has to be valid UTF-8, so path holds a replaced form that differs from the name on
    // disk. That the row below is not missing shows the document is found by its raw bytes.
    EXPECT_EQ(file["path"], utf8::lossy(pdf.native())) << "the text form as before";
    const Json r = row(key_of(pdf, id));
    EXPECT_EQ(r["missing"], false);
    EXPECT_EQ(r["changed"], false);
    const Json restored = ok("restore_recovery", {{"key", key_of(pdf, id)}});
    EXPECT_EQ(restored["draft"], "edits");
    EXPECT_TRUE(*files_->source(restored["chosen"]["id"]) == files::Source::from_path(pdf));

    // A UTF-8 name writes the five keys alone.
    const auto plain = write("plain.pdf", kPdf);
    const auto plain_id = open(plain);
    ok("write_recovery", {{"id", plain_id}, {"draft", "d"}});
    EXPECT_EQ(keys_of(Json::parse(rows::read(folder() / (key_of(plain, plain_id) + ".json")))).size(), 5u);
}

TEST_F(Recovery, WriteRefusals) {
    EXPECT_EQ(error("write_recovery", {{"id", "unknown"}, {"draft", ""}}), files::kNotChosen);
    // The book has a granted id, so the refusal is not kNotChosen: the call passes the check of
    // the id and stops at a later one, which a document opened as a PDF would pass.
    const auto book = open(write("b.epub", ziptest::make({{"mimetype", "application/epub+zip"},
                                                          {"META-INF/container.xml", "<c/>"}})));
    EXPECT_EQ(error("write_recovery", {{"id", book}, {"draft", ""}}),
              "that document was not opened in this window");
    const auto pdf = open(write("a.pdf", kPdf));
    try {
        // The guard needs a name to live until the throw. Its destruction while the exception
        // unwinds is what marks the bases as poisoned, and the next user then gets an error
        // instead of data from a half-done task.
        auto held = bases_->lock();
        throw std::runtime_error("a task failed while holding the bases");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(error("write_recovery", {{"id", pdf}, {"draft", ""}}),
              "poisoned lock: another task failed inside");
}

TEST_F(Recovery, FolderThatCannotBeMade) {
    write("data", std::string("a file where the data folder would be"));
    EXPECT_EQ(error("list_recoveries"), "Not a directory (os error 20)");
    EXPECT_EQ(error("restore_recovery", {{"key", "ab"}}), "Not a directory (os error 20)");
    const auto id = open(write("a.pdf", kPdf));
    EXPECT_EQ(error("write_recovery", {{"id", id}, {"draft", ""}}),
              "Not a directory (os error 20)");
}

TEST_F(Recovery, EmptyFolderIsMadeAndListsNothing) {
    EXPECT_TRUE(ok("list_recoveries").empty());
    EXPECT_TRUE(fs::is_directory(folder()));
}

// The flags say what became of the document since its draft.
TEST_F(Recovery, ChangedAndMissingFlags) {
    const auto changed = write("changed.pdf", kPdf);
    const auto deleted = write("deleted.pdf", kPdf);
    const auto kept = write("kept.pdf", kPdf);
    const auto folder_now = dir_ / "folder.pdf";
    std::map<fs::path, std::string> ids;
    for (const auto& p : {changed, deleted, kept, write("folder.pdf", kPdf)}) {
        ids[p] = open(p);
        ok("write_recovery", {{"id", ids[p]}, {"draft", "d"}});
    }

    write("changed.pdf", kPdf + "% edited by another program\n");
    fs::remove(deleted);
    fs::remove(folder_now);
    fs::create_directory(folder_now);
    // Kept after an outside change: the next draft is made on the file as it is now.
    const auto kept_id = open(kept);
    write("kept.pdf", kPdf + "% another version the person chose to keep\n");
    ok("file_keep", {{"id", kept_id}});
    // The order matters: file_keep accepts the file as it is now, so this draft stores the digest
    // of the new bytes. Its row then has changed false although the file no longer equals kPdf.
    ok("write_recovery", {{"id", kept_id}, {"draft", "d"}});
    ok("discard_recovery", {{"id", ids[kept]}});
    put("content.json", draft_text("content://provider/doc.pdf", 1));
    for (const auto& [path, id] : ids) recovery::let_go(id);
    recovery::let_go(kept_id);

    // No row sets both flags: where the document is missing there are no bytes to compare, so
    // changed stays false.
    const struct {
        std::string key;
        bool missing, changed;
    } cases[] = {
        {key_of(changed, ids[changed]), false, true},
        {key_of(deleted, ids[deleted]), true, false},
        {key_of(kept, kept_id), false, false},
        {key_of(folder_now, ids[folder_now]), true, false},
        {"content", true, false},
    };
    for (const auto& c : cases) {
        const Json r = row(c.key);
        EXPECT_EQ(r["missing"], c.missing) << c.key;
        EXPECT_EQ(r["changed"], c.changed) << c.key;
    }

    EXPECT_EQ(ok("restore_recovery", {{"key", key_of(changed, ids[changed])}})["draft"], "d");
    EXPECT_EQ(error("restore_recovery", {{"key", key_of(deleted, ids[deleted])}}),
              "deleted.pdf cannot be opened: it cannot be read (entity not found)");
}

// A file that is there but cannot be read counts as changed, not missing.
TEST_F(Recovery, UnreadableDocumentCountsAsChanged) {
    const auto pdf = write("locked.pdf", kPdf);
    const auto id = open(pdf);
    ok("write_recovery", {{"id", id}, {"draft", "d"}});
    recovery::let_go(id);
    ::chmod(pdf.c_str(), 0);
    if (::geteuid() != 0) {
        const Json r = row(key_of(pdf, id));
        EXPECT_EQ(r["missing"], false);
        EXPECT_EQ(r["changed"], true);
        return;
    }
    // Permission bits do not stop root: list as an ordinary user in a child process.
    for (fs::path p = dir_; p != p.parent_path(); p = p.parent_path())
        if (p.string().starts_with(dir_.string())) ::chmod(p.c_str(), 0777);
    for (const auto& e : fs::recursive_directory_iterator(dir_))
        ::chmod(e.path().c_str(), e.path() == pdf ? 0 : 0777);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        // The group goes first, because a process that has given up root may no longer change its
        // group. Exit code 2 tells the parent that the switch failed.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            _exit(2);
        auto listed = recovery::list_recoveries(*app_);
        const std::string text = listed ? to_json(listed->at(0)).dump() : listed.error();
        (void)!::write(out[1], text.data(), text.size());
        // _exit skips destructors and exit handlers, so the child does not tear down the fixture
        // whose files it shares with the parent, or flush copied output buffers.
        _exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buffer[512];
    // A read may return part of the text, so pieces are added until 0 marks the end. The end comes
    // only when no write end is open, which is why the parent closed its own; reading before
    // waitpid keeps a full pipe from blocking the child.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    const Json r = Json::parse(text);
    EXPECT_EQ(r["missing"], false);
    EXPECT_EQ(r["changed"], true);
}

TEST_F(Recovery, NewestFirstAndStable) {
    put("aa.json", draft_text("/nowhere/five.pdf", 5));
    put("bb.json", draft_text("/nowhere/nine.pdf", 9));
    put("cc.json", draft_text("/nowhere/seven.pdf", 7));
    put("d1.json", draft_text("/nowhere/tie1.pdf", 3));
    put("d2.json", draft_text("/nowhere/tie2.pdf", 3));
    put("d3.json", draft_text("/nowhere/tie3.pdf", 3));
    // The folder's own order among the equal times.
    std::vector<std::string> ties;
    // Directory order is unspecified, so the order of the three records with saved 3 is read from
    // the folder and not assumed. The list must keep it, after 9 (bb), 7 (cc) and 5 (aa).
    for (const auto& e : fs::directory_iterator(folder()))
        if (e.path().stem().string().starts_with("d")) ties.push_back(e.path().stem());
    std::vector<std::string> expected = {"bb", "cc", "aa"};
    expected.insert(expected.end(), ties.begin(), ties.end());

    std::vector<std::string> got;
    for (const auto& r : rows()) got.push_back(r["key"]);
    EXPECT_EQ(got, expected);
}

// Only files that read as records are listed; a listed stem is not yet a key to restore.
TEST_F(Recovery, ForeignFilesInTheFolder) {
    put("notes.json", draft_text("/nowhere/notes.pdf", 1));
    // Here saved is negative and so no unsigned number; the next record lacks draft, and the third
    // is not JSON. The list leaves them out silently, while a restore by key gives the reason.
    put("ab.json",
        "{\"path\":\"/x.pdf\",\"name\":\"x\",\"base_sha\":\"\",\"saved\":-1,\"draft\":\"\"}");
    put("ac.json", "{\"path\":\"/x.pdf\",\"name\":\"x\",\"base_sha\":\"\",\"saved\":1}");
    put("ad.json", "not json");
    put("ae.JSON", draft_text("/nowhere/upper.pdf", 1));
    put("af.txt", draft_text("/nowhere/text.pdf", 1));
    // substr(1) drops the record's opening brace, so the two parts join into one object. The
    // unknown key is ignored and the record is listed, ahead of notes because its saved is 2
    // against 1.
    put("ba.json", "{\"extra\":1," + draft_text("/nowhere/extra.pdf", 2).substr(1));
    fs::create_directory(folder() / "ca.json");

    std::vector<std::string> got;
    for (const auto& r : rows()) got.push_back(r["key"]);
    EXPECT_EQ(got, (std::vector<std::string>{"ba", "notes"}));
    EXPECT_EQ(error("restore_recovery", {{"key", "notes"}}), recovery::kNoSuchDraft);
    EXPECT_EQ(error("discard_recovery", {{"key", "notes"}}), recovery::kNoDraftNamed);
    EXPECT_EQ(error("restore_recovery", {{"key", "ac"}}), "missing field `draft`");
    EXPECT_EQ(error("restore_recovery", {{"key", "ab"}}), "invalid type: an integer, expected u64");
    EXPECT_EQ(error("restore_recovery", {{"key", "ad"}}).rfind("[json.exception.parse_error", 0),
              0u);
    EXPECT_EQ(error("restore_recovery", {{"key", "ff"}}), recovery::kNoSuchDraft);
}

TEST_F(Recovery, KeyValidity) {
    // A key is one or more hex digits in either case, with at most one -original after them. So
    // ab-original passes, -original fails for want of digits, and 12g4 fails at the g. The zero
    // byte case is built with a length of 3, since otherwise the string would end at ab.
    const std::pair<std::string, bool> cases[] = {
        {"ABCDEF0123", true},
        {"abcdef0123", true},
        {"0", true},
        {"ab-original", true},
        {"-original", false},
        {"", false},
        {"12g4", false},
        {"../ab", false},
        {"ab/cd", false},
        {"ab.json", false},
        {"ab-original-original", false},
        {std::string("ab\0", 3), false},
        {"ab ", false},
    };
    for (const auto& [key, valid] : cases) {
        EXPECT_EQ(recovery::valid_key(key), valid) << key;
        if (valid) continue;
        EXPECT_EQ(error("restore_recovery", {{"key", key}}), recovery::kNoSuchDraft) << key;
        EXPECT_EQ(error("discard_recovery", {{"key", key}}), recovery::kNoDraftNamed) << key;
    }
    // A valid key names its own file, whatever the letter case.
    put("ABCDEF0123.json", draft_text("/nowhere/upper.pdf", 1));
    // This works only on a file system that tells letter case apart; elsewhere the second put
    // would overwrite the first file.
    put("abcdef0123.json", draft_text("/nowhere/lower.pdf", 1));
    ok("discard_recovery", {{"key", "ABCDEF0123"}});
    EXPECT_TRUE(fs::exists(folder() / "abcdef0123.json"));
    EXPECT_FALSE(fs::exists(folder() / "ABCDEF0123.json"));
}

TEST_F(Recovery, KeyRule) {
    const std::string text = "/home/a/Report.pdf";
    const std::string key = path_key(text);
    EXPECT_EQ(key, rows::sha256sum(write("text", text)).substr(0, 20));
    // Ill-formed UTF-8 is replaced before hashing.
    EXPECT_EQ(path_key(std::string("/a/\xFF.pdf")), path_key("/a/\xEF\xBF\xBD.pdf"));
    // A draft's key adds the document id after a line break.
    const std::string id = "0123456789abcdef0123456789abcdef";
    // The hashed text is the 18 bytes of the path, one line break and the 32 of the id, 51 in all,
    // of whose digest the first 20 hex digits are kept.
    EXPECT_EQ(key_of(text, id), rows::sha256sum(write("with-id", text + "\n" + id)).substr(0, 20));
}

TEST_F(Recovery, KeptOriginals) {
    const auto source = files::Source(files::Source::Content{"content://provider/doc/7"});
    const auto bytes = pdftest::bytes(kPdf);
    auto kept = recovery::keep_original(*app_, source, source.name(), bytes);
    ASSERT_TRUE(kept) << kept.error();
    const std::string stem = recovery::recovery_key(source.stored()) + "-original";
    EXPECT_EQ(*kept, folder() / (stem + ".pdf"));
    EXPECT_EQ(rows::read(*kept), kPdf);
    const Json note = Json::parse(rows::read(folder() / (stem + ".json")));
    EXPECT_EQ(keys_of(note), (std::vector<std::string>{"name", "place", "saved"}));
    EXPECT_EQ(note["name"], "Document.pdf");
    EXPECT_EQ(note["place"], "content://provider/doc/7");

    const Json r = row(stem);
    EXPECT_EQ(r["name"], "Document.pdf (as it was before a save failed)");
    EXPECT_EQ(r["missing"], false);
    EXPECT_EQ(r["changed"], false);
    // For a kept copy the file itself is what comes back: the draft text is empty and the chosen
    // document is the copy in the recovery folder. Unlike a restored draft, it stays in the list.
    const Json restored = ok("restore_recovery", {{"key", stem}});
    EXPECT_EQ(restored["draft"], "");
    EXPECT_EQ(restored["chosen"]["name"], stem + ".pdf");

    fs::remove(*kept);
    EXPECT_EQ(row(stem)["missing"], true);
    EXPECT_EQ(error("restore_recovery", {{"key", stem}}),
              "The kept copy cannot be opened: it cannot be read (entity not found)");

    // The copy is already gone at this point, yet the note must still be removed, or the row would
    // stay in the list.
    recovery::drop_original(*kept);
    EXPECT_TRUE(rows().empty());
    ASSERT_TRUE(recovery::keep_original(*app_, source, source.name(), bytes));
    ok("discard_recovery", {{"key", stem}});
    EXPECT_TRUE(fs::is_empty(folder())) << "discard removes the copy and its note";
}

}  // namespace
