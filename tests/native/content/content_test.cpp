// Content-address documents: this build's provider refuses every address on every road, and
// the roads themselves, run against a provider that answers from memory.
#include "content.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <set>

#include "../files/pdf_writer.hpp"
#include "../recovery/command_rows.hpp"
#include "recovery.hpp"

namespace {

using namespace tavoombra;
using rows::Json;
namespace fs = std::filesystem;

constexpr const char* kAddress = "content://provider/documents/42";

tavo::Bytes bytes(const std::string& s) { return tavo::Bytes(s.begin(), s.end()); }

// A save is told the old document only by digest and length, so this stands for what the window
// believes is stored at the address.
content::Expected expected_of(const tavo::Bytes& b) {
    content::Expected e;
    SHA256(b.data(), b.size(), e.sha256.data());
    e.length = b.size();
    return e;
}

// One document in memory behind a provider that allows some modes and fails on demand.
struct Document {
    // Streams change these bytes directly, so what one open writes, the next open reads.
    tavo::Bytes bytes;
    // Matched against the whole mode string, so refusing "w" leaves "wa" and "rwt" open.
    std::set<std::string> refused_modes;
    bool seekable = true;
    std::optional<std::errc> write_error;  // after half of the first write
    std::optional<std::errc> read_error;
    bool corrupt_writes = false;  // a written byte comes back different
    std::uint64_t modified = 1234;
    std::vector<std::string> log;  // opens and keeps, in order
};

class MemoryStream : public content::Stream {
public:
    MemoryStream(Document& d, std::string_view mode) : d_(d) {
        // These modes empty the document on opening, before any byte is written. That is why a
        // copy has to be kept before the open and not just before the write.
        if (mode == content::kTruncate || mode == content::kWrite) d_.bytes.clear();
        if (mode == content::kAppend) at_ = d_.bytes.size();
    }
    std::error_code read(std::span<std::uint8_t> out, std::size_t& got) override {
        if (d_.read_error) return std::make_error_code(*d_.read_error);
        // Clamping the position keeps the unsigned subtraction from wrapping. With ten bytes
        // stored, a position of 8 and room for 100, got is 2; at the end it is 0 with no error,
        // which is how a reader learns that it is done.
        got = std::min<std::size_t>(out.size(), d_.bytes.size() - std::min(at_, d_.bytes.size()));
        std::copy_n(d_.bytes.begin() + static_cast<std::ptrdiff_t>(at_), got, out.begin());
        at_ += got;
        return {};
    }
    std::error_code seek(std::uint64_t offset) override {
        // Leaves the position where it was, so a caller can still reach its offset by reading and
        // throwing away the bytes before it.
        if (!d_.seekable) return std::make_error_code(std::errc::invalid_seek);
        at_ = static_cast<std::size_t>(offset);
        return {};
    }
    std::error_code write_all(std::span<const std::uint8_t> b) override {
        // With an error set, half of the bytes still land: a write of 25 stores 12 and then fails.
        // The tests need this half-changed document to show what undoing and recovering do.
        std::size_t n = d_.write_error ? b.size() / 2 : b.size();
        // Only grows the document, so a write that ends before the old end leaves the rest in
        // place.
        if (d_.bytes.size() < at_ + n) d_.bytes.resize(at_ + n);
        std::copy_n(b.begin(), n, d_.bytes.begin() + static_cast<std::ptrdiff_t>(at_));
        // The write still reports success, so the flipped bit can be found only by reading the
        // document back.
        if (d_.corrupt_writes && n > 0) d_.bytes[at_] ^= 1;
        at_ += n;
        return d_.write_error ? std::make_error_code(*d_.write_error) : std::error_code();
    }
    std::error_code flush() override { return {}; }
    std::error_code set_len(std::uint64_t length) override {
        d_.bytes.resize(static_cast<std::size_t>(length));
        return {};
    }
    std::error_code sync() override { return {}; }

private:
    // Held by reference, so the document must outlive its streams. Each stream has its own
    // position over the shared bytes.
    Document& d_;
    std::size_t at_ = 0;
};

class MemoryProvider : public content::Provider {
public:
    explicit MemoryProvider(Document& d) : d_(d) {}
    tavo::Result<content::Info> info(std::string_view) override {
        return content::Info{d_.modified};
    }
    tavo::Result<std::unique_ptr<content::Stream>> open(std::string_view address,
                                                        std::string_view mode) override {
        // Logged before the checks below, so refused opens show up in the expected logs too.
        d_.log.push_back("open " + std::string(mode));
        if (address != kAddress) return tavo::fail("the provider has no such document");
        // The "refused:" prefix is what content::refused looks for; it marks a mode that is not
        // allowed, as opposed to a document that is not there.
        if (d_.refused_modes.count(std::string(mode)))
            return tavo::fail("refused:not in mode " + std::string(mode));
        return std::unique_ptr<content::Stream>(std::make_unique<MemoryStream>(d_, mode));
    }
    void persist() override {}

private:
    Document& d_;
};

class Content : public rows::Rows {
protected:
    const files::Source source_{files::Source::Content{kAddress}};
    Document doc_{bytes(pdftest::make({"<< /Type /Catalog /Pages 2 0 R >>", pdftest::kPages}))};
    // Must stay declared after doc_, because it is built with a reference to it.
    MemoryProvider provider_{doc_};

    // The real keep and drop steps of the recovery folder, logged.
    content::Keep keep() {
        // Both steps write to the same log as the provider's opens, so one list shows their order
        // relative to the opens.
        return [this](std::span<const std::uint8_t> current) {
            doc_.log.push_back("keep");
            // The path returned here is what discard is later given to remove.
            return recovery::keep_original(*app_, source_, source_.name(), current);
        };
    }
    content::Discard discard() {
        return [this](const fs::path& kept) {
            doc_.log.push_back("discard");
            recovery::drop_original(kept);
        };
    }
    tavo::Result<bool> save(const tavo::Bytes& now, const tavo::Bytes& as_known) {
        // The result tells the road taken: false for an append, true for a rewrite. The digest is
        // taken from as_known before save_in_place starts.
        return content::save_in_place(provider_, kAddress, expected_of(as_known), now, keep(),
                                      discard());
    }
    tavo::Bytes appended(const std::string& tail) {
        // Starts from the document's present bytes, so the result has them as its prefix, which is
        // what makes a save append-only.
        tavo::Bytes b = doc_.bytes;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    }
    // The recovery folder's files, apart from the drafts' lock files.
    std::size_t kept_files() {
        const auto folder = dir_ / "data" / "recovery";
        // The folder does not exist until something is kept, and iterating over a missing folder
        // would throw.
        if (!fs::exists(folder)) return 0;
        std::size_t n = 0;
        // The comparison adds 1 for each entry that is not a lock file.
        for (const auto& e : fs::directory_iterator(folder)) n += e.path().extension() != ".lock";
        return n;
    }
};

TEST_F(Content, NoProviderRefusesEveryAddress) {
    auto& none = content::provider();
    const std::string refusal = content::kNoProvider;
    EXPECT_EQ(content::read_range(none, kAddress, 0, 10).error(), refusal);
    EXPECT_EQ(content::read_all(none, kAddress).error(), refusal);
    EXPECT_EQ(content::write_new(none, kAddress, bytes("x")).error(), refusal);
    EXPECT_EQ(none.info(kAddress).error(), refusal);
    none.persist();
    const auto b = bytes("%PDF-1.7");
    // The known and new bytes are the same, so the refusal cannot come from a mismatch between
    // them.
    EXPECT_EQ(content::save_in_place(none, kAddress, expected_of(b), b, keep(), discard()).error(),
              refusal);
    // keep() logs into doc_ even though another provider is used here, so an empty log proves that
    // it never ran.
    EXPECT_TRUE(doc_.log.empty()) << "nothing kept";
}

// The registry and every command that reaches a document by address answer the same words.
TEST_F(Content, EveryRoadRefusesInTheSameWords) {
    const std::string refusal = content::kNoProvider;
    EXPECT_EQ(files::read_range(source_, 0, 100).error(), refusal);
    EXPECT_EQ(source_.read_all().error(), refusal);
    EXPECT_EQ(source_.write_new(bytes("x")).error(), refusal);
    EXPECT_EQ(files::source_size(source_).error(), refusal);
    // This check answers in its own words, and the open_document error below ends with them after
    // the document's name.
    EXPECT_EQ(files::looks_like_pdf(source_).error(), "it cannot be read");

    const auto id = files_->grant(source_)->id;
    EXPECT_EQ(error("read_range", {{"id", id}, {"start", 0}, {"length", 10}}), refusal);
    EXPECT_EQ(error("open_document", {{"id", id}}),
              "Document.pdf cannot be opened: it cannot be read");
    EXPECT_EQ(error("book_annotations_read", {{"id", id}}), refusal);
    // A draft needs a recorded base, and granting an address does not record one.
    EXPECT_EQ(error("write_recovery", {{"id", id}, {"draft", "d"}}),
              "that document was not opened in this window");

    // Were a base ever recorded for an address, the draft names it and the save goes to the
    // content layer after the same prefix test as a path.
    save::Base base;
    const auto known = expected_of(doc_.bytes);
    // Opened and current are the same, as for a document not yet saved in this window.
    base.opened_sha = base.current_sha = known.sha256;
    base.opened_len = base.current_len = known.length;
    {
        // The inner scope releases the lock before write_recovery runs, as that command has to
        // look up the base stored here.
        auto held = bases_->lock();
        (**held)[id] = base;
    }
    ok("write_recovery", {{"id", id}, {"draft", "d"}});
    recovery::let_go(id);  // as closing the document does: a draft this window holds is not listed
    const Json listed = ok("list_recoveries");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["name"], "Document.pdf");
    // The address cannot be read, so the draft's document is listed as missing; that alone does
    // not make it count as changed.
    EXPECT_EQ(listed[0]["missing"], true);
    EXPECT_EQ(listed[0]["changed"], false);
    EXPECT_EQ(error("restore_recovery", {{"key", listed[0]["key"]}}),
              "Document.pdf cannot be opened: it cannot be read");

    command::Request request;
    request.headers["ombra-id"] = id;
    // The body equals the known bytes, so it passes the prefix test, and the refusal comes from
    // the content layer.
    request.body = doc_.bytes;
    EXPECT_EQ(error("save_pdf", Json::object(), request), refusal);
    // This body does not begin with the known bytes, so it is turned away earlier, with another
    // error. rfind from position 0 tests for the prefix alone.
    request.body = bytes("%PDF-1.7 rewritten");
    EXPECT_EQ(error("save_pdf", Json::object(), request).rfind("unsafe:", 0), 0u);
    // The file counted is the draft from write_recovery; neither failed save added one.
    EXPECT_EQ(kept_files(), 1u) << "only the draft: nothing was kept";

    ok("discard_recovery", {{"id", id}});
    EXPECT_TRUE(ok("list_recoveries").empty());
}

TEST_F(Content, CopiesToAnAddressGoToTheContentLayer) {
    save::Copying copying;
    copying.pick = [](const std::string&) -> tavo::Result<std::optional<fs::path>> {
        // The picker hands the address over as a path, so the save itself has to notice that it is
        // no file.
        return std::optional<fs::path>(kAddress);
    };
    // Reading succeeds, so the error below can come only from writing the copy.
    copying.read_all = [](const std::string&) -> tavo::Result<tavo::Bytes> {
        return bytes("%PDF");
    };
    EXPECT_EQ(save::save_copy_unchanged(copying, "id", "a.pdf").error(), content::kNoProvider);
}

TEST_F(Content, AppendWhenAllowed) {
    const auto before = doc_.bytes;
    const auto now = appended("% appended update\n");
    auto saved = save(now, before);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_FALSE(*saved) << "appended, not rewritten";
    EXPECT_EQ(doc_.bytes, now);
    EXPECT_EQ(kept_files(), 0u);
    // The first save moved the document on, so the expected digest is now that of its result; with
    // the old one this save would be refused as changed.
    EXPECT_EQ(content::save_over(provider_, kAddress, expected_of(now), appended("% more\n"),
                                 keep(), discard())
                  .value(),
              1234u)
        << "the provider's modification time";
}

// A provider that refuses "wa" sends an append-only save down the rewrite road, copy first.
TEST_F(Content, RewriteKeepsACopyFirst) {
    doc_.refused_modes = {"wa"};
    const auto before = doc_.bytes;
    const auto now = appended("% appended update\n");
    auto saved = save(now, before);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(*saved);
    EXPECT_EQ(doc_.bytes, now);
    // The first "open r" checks the document against what was known. Only after "wa" is refused is
    // a copy kept, and only then does "rwt" empty the document. The second "open r" reads the
    // result back, and the copy goes last, once it is no longer needed.
    EXPECT_EQ(doc_.log, (std::vector<std::string>{"open r", "open wa", "keep", "open rwt", "open r",
                                                  "discard"}));
    EXPECT_EQ(kept_files(), 0u) << "dropped once the document read back as written";

    doc_.refused_modes = {"wa", "rwt"};
    doc_.log.clear();
    // The second argument refers to the live document, but save hashes it before opening anything,
    // so it still stands for the old content.
    ASSERT_TRUE(save(appended("% again\n"), doc_.bytes));
    EXPECT_EQ(doc_.log, (std::vector<std::string>{"open r", "open wa", "keep", "open rwt", "open w",
                                                  "open r", "discard"}))
        << "rwt refused, then w";
}

TEST_F(Content, NoSafeModeMeansReadOnlyAndNothingKept) {
    doc_.refused_modes = {"wa", "rwt", "w"};
    const auto before = doc_.bytes;
    EXPECT_EQ(save(appended("% update\n"), before).error(), content::kReadOnly);
    EXPECT_EQ(doc_.bytes, before);
    // Even if a copy was made on the way, none may remain, or Recover would offer a document that
    // was never touched.
    EXPECT_EQ(kept_files(), 0u);
    EXPECT_TRUE(ok("list_recoveries").empty());
}

// A failure to keep the copy leaves the document as it was: it was never opened to truncate.
TEST_F(Content, KeepFailureWritesNothing) {
    doc_.refused_modes = {"wa"};
    const auto before = doc_.bytes;
    // Logs as the real step does, so the log shows that keeping was tried and that no open
    // followed.
    const content::Keep failing = [this](std::span<const std::uint8_t>) {
        doc_.log.push_back("keep");
        return tavo::Result<fs::path>(tavo::fail("The disk is full."));
    };
    // The new bytes do not begin with the old ones, so "wa" is not even tried and the log goes
    // straight from reading to keeping.
    EXPECT_EQ(content::save_in_place(provider_, kAddress, expected_of(before), bytes("%PDF-2"),
                                     failing, discard())
                  .error(),
              "failed:Ombra could not keep a copy of the document before saving, so nothing was "
              "written (The disk is full.).");
    EXPECT_EQ(doc_.bytes, before);
    EXPECT_EQ(doc_.log, (std::vector<std::string>{"open r", "keep"}));
}

TEST_F(Content, FailedRewriteLeavesTheKeptOriginalToRecover) {
    doc_.refused_modes = {"wa"};
    const auto before = doc_.bytes;
    // The rewrite empties the document and then stores 11 of the 22 new bytes, so the kept copy is
    // the last whole one and must not be discarded.
    doc_.write_error = std::errc::no_space_on_device;
    EXPECT_EQ(save(bytes("%PDF-2 rewritten whole"), before).error(),
              "failed:The storage is full. The document as it was before this save is kept, and "
              "File > Recover offers it.");
    const Json listed = ok("list_recoveries");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["name"], "Document.pdf (as it was before a save failed)");
    EXPECT_EQ(listed[0]["missing"], false);
    // There are no unsaved edits in a kept original, so the draft is empty; the chosen id leads to
    // the exact bytes from before the save.
    const Json restored = ok("restore_recovery", {{"key", listed[0]["key"]}});
    EXPECT_EQ(restored["draft"], "");
    EXPECT_EQ(files_->source(restored["chosen"]["id"])->read_all().value(), before);

    doc_.write_error.reset();
    doc_.corrupt_writes = true;
    // The failed save left half a document behind. Without putting the old bytes back, this save
    // would stop at the check for changes and never reach the read-back.
    doc_.bytes = before;
    EXPECT_EQ(save(bytes("%PDF-2 rewritten whole"), before).error(),
              "failed:The saved document did not read back as written. The document as it was "
              "before this save is kept, and File > Recover offers it.");
}

TEST_F(Content, FailedAppendIsUndone) {
    const auto before = doc_.bytes;
    // Of the 25 appended bytes 12 land before the error. The old bytes in front of them are
    // untouched, so cutting the tail off is enough to undo the save.
    doc_.write_error = std::errc::permission_denied;
    EXPECT_EQ(save(appended("% a long appended update\n"), before).error(),
              "failed:Ombra is not allowed to write there. The document is as it was before this "
              "save.");
    EXPECT_EQ(doc_.bytes, before);

    // Now the 12 bytes stay behind the original, and the message must say so instead of claiming
    // that the document is as it was.
    doc_.refused_modes = {"rw"};  // the undo cannot open the document
    EXPECT_EQ(save(appended("% a long appended update\n"), before).error(),
              "failed:Ombra is not allowed to write there. The document as it was is still at its "
              "start, followed by part of this save; save a copy to keep your changes.");

    // Removes the tail that could not be undone, so that the next save starts from the known
    // document.
    doc_.bytes = before;
    doc_.refused_modes.clear();
    doc_.write_error.reset();
    // The flipped bit is in the first appended byte, not in the original, so this failure can be
    // undone in the same way.
    doc_.corrupt_writes = true;
    EXPECT_EQ(save(appended("% update\n"), before).error(),
              "failed:The saved document did not read back as written. The document is as it was "
              "before this save.");
    // The original stays in place during an append, so a copy would have nothing to add.
    EXPECT_EQ(kept_files(), 0u) << "the append road keeps nothing";
}

TEST_F(Content, ChangedOrUnreadableBeforeSaving) {
    const auto before = doc_.bytes;
    // The digest passed is that of other bytes, as if the document had been changed elsewhere
    // since the window read it.
    EXPECT_EQ(save(appended("% x\n"), bytes("%PDF-1.7 as this window knew it")).error(),
              content::kChanged);
    // The first read fails, so the save ends before it can tell whether the document changed, and
    // nothing is written.
    doc_.read_error = std::errc::io_error;
    EXPECT_EQ(save(appended("% x\n"), before).error(),
              "the document cannot be read (input/output error)");
    EXPECT_EQ(doc_.bytes, before);
}

TEST_F(Content, ReadRangeSkipsWhenTheStreamCannotSeek) {
    doc_.bytes = bytes("0123456789");
    // Both kinds of stream must give the same bytes: one jumps to the offset, the other has to
    // read its way there.
    for (bool seekable : {true, false}) {
        doc_.seekable = seekable;
        EXPECT_EQ(content::read_range(provider_, kAddress, 3, 4).value(), bytes("3456"))
            << seekable;
        // A range that runs past the end is cut to what is there, here two bytes.
        EXPECT_EQ(content::read_range(provider_, kAddress, 8, 100).value(), bytes("89"));
        // A start past the end is an empty success, not an error.
        EXPECT_TRUE(content::read_range(provider_, kAddress, 20, 5).value().empty());
    }
    EXPECT_EQ(content::read_range(provider_, "content://other", 0, 1).error(),
              "the provider has no such document");
}

TEST_F(Content, WriteNew) {
    // Takes no digest and no keep step: what was at the address is replaced without a check or a
    // copy.
    ASSERT_TRUE(content::write_new(provider_, kAddress, bytes("new whole")));
    EXPECT_EQ(doc_.bytes, bytes("new whole"));
    doc_.refused_modes = {"rwt"};
    ASSERT_TRUE(content::write_new(provider_, kAddress, bytes("by w")));
    EXPECT_EQ(doc_.bytes, bytes("by w"));
    // With both modes refused, the caller gets the refusal of the last one tried.
    doc_.refused_modes = {"rwt", "w"};
    EXPECT_EQ(content::write_new(provider_, kAddress, bytes("x")).error(), "refused:not in mode w");
    doc_.refused_modes.clear();
    // The write itself succeeds here, so this shows that a new document is read back too.
    doc_.corrupt_writes = true;
    EXPECT_EQ(content::write_new(provider_, kAddress, bytes("x")).error(), content::kNotReadBack);
    doc_.corrupt_writes = false;
    doc_.write_error = std::errc::io_error;
    EXPECT_EQ(content::write_new(provider_, kAddress, bytes("xy")).error(),
              "The document could not be written (Input/output error (os error 5)).");
}

TEST(ContentIo, Sentences) {
    // Both permission errors share a sentence. An error without a sentence of its own falls back
    // to the system's text with its number.
    const std::pair<std::errc, const char*> cases[] = {
        {std::errc::permission_denied, "Ombra is not allowed to write there."},
        {std::errc::operation_not_permitted, "Ombra is not allowed to write there."},
        {std::errc::no_space_on_device, "The storage is full."},
        {std::errc::read_only_file_system,
         "The document could not be written (Read-only file system (os error 30))."},
    };
    for (const auto& [e, sentence] : cases)
        EXPECT_EQ(content::io(std::make_error_code(e)), sentence);
    // The colon and the lower case both count, so a message that merely starts with the word is
    // not taken for a refused mode.
    EXPECT_TRUE(content::refused("refused:"));
    EXPECT_FALSE(content::refused("refused"));
    EXPECT_FALSE(content::refused("Refused: no"));
}

}  // namespace
