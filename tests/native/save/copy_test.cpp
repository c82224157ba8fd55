// The copy commands: stamped or byte for byte, never over a document open in this window.
#include <gtest/gtest.h>

#include "app.hpp"
#include "fixtures.hpp"
#include "save/save.hpp"
#include "save/detail.hpp"
#include "../fake_dialogs.hpp"

namespace {

using namespace tavoombra;
using fixture::bytes_of;
using fixture::read_file;
using fixture::write_file;

// A Copying whose callbacks answer from this struct. They hold `this`, so a harness must stay
// where it was built.
struct CopyHarness {
    fixture::TempDir dir;
    std::filesystem::path open_doc;
    // Empty stands for a dialog the user cancelled.
    std::optional<std::filesystem::path> chosen;
    std::vector<std::string> suggested;
    save::Copying copying;

    CopyHarness() {
        open_doc = dir / "open.pdf";
        write_file(open_doc, fixture::one_page());
        copying.pick =
            [this](const std::string& name) -> tavo::Result<std::optional<std::filesystem::path>> {
            suggested.push_back(name);
            return chosen;
        };
        copying.open_files = [this] { return std::vector<std::filesystem::path>{open_doc}; };
        // The file is read again at each call, so rewriting open_doc changes what the next copy
        // sees.
        copying.read_all = [this](const std::string& id) -> tavo::Result<tavo::Bytes> {
            if (id != "doc") return tavo::fail("that file was not chosen in this window");
            return read_file(open_doc);
        };
        copying.stamp = fixture::stamp();
    }

    // Sends no ombra-id, so the bytes are checked on their own and not against an opened file.
    tavo::Result<std::optional<save::Copied>> copy(const tavo::Bytes& body, const char* name) {
        command::Request r;
        r.body = body;
        // A null name leaves the header out altogether, which is not the same as sending an empty
        // one.
        if (name) r.headers["ombra-name"] = name;
        return save::save_copy(copying, r);
    }
};

TEST(SaveCopy, WritesTheStampedBytesWhereTheUserChooses) {
    CopyHarness h;
    h.chosen = h.dir / "R\xC3\xA9sum\xC3\xA9 (copy).pdf";
    tavo::Bytes body = fixture::one_page();
    // The header carries the name percent-encoded, and the dialog is given it decoded: %C3%A9
    // becomes the two UTF-8 bytes of one letter.
    auto c = h.copy(body, "R%C3%A9sum%C3%A9%20(copy).pdf");
    ASSERT_TRUE(c) << c.error();
    ASSERT_TRUE(*c);
    EXPECT_EQ((*c)->name, "R\xC3\xA9sum\xC3\xA9 (copy).pdf");
    EXPECT_EQ(nlohmann::ordered_json(**c).dump(), "{\"name\":\"R\xC3\xA9sum\xC3\xA9 (copy).pdf\"}");
    EXPECT_EQ(h.suggested, std::vector<std::string>{"R\xC3\xA9sum\xC3\xA9 (copy).pdf"});
    tavo::Bytes written = read_file(*h.chosen);
    // Just the length of the body is compared, because the stamp is added after the given bytes
    // and leaves them as they were.
    EXPECT_TRUE(std::equal(body.begin(), body.end(), written.begin()));
    EXPECT_EQ(fixture::pdfinfo_field(*h.chosen, "Producer"), "Ombra Test 1.0");

    EXPECT_TRUE(h.copy(body, nullptr));
    // Without a name header the suggestion falls back to Copy.pdf.
    EXPECT_EQ(h.suggested.back(), "Copy.pdf");
}

TEST(SaveCopy, CancelledDialogRefusedBodyAndPickerFailure) {
    CopyHarness h;
    auto cancelled = h.copy(fixture::one_page(), "a.pdf");
    // Cancelling is a success that holds nothing, which keeps it apart from an error.
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(*cancelled);

    command::Request r;
    r.content_type = "application/json";
    // 300 does not fit in a byte, so this array cannot be read as the bytes of a document.
    r.body = bytes_of("[300]");
    auto refused = save::save_copy(h.copying, r);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), save::kNoDocument);
    // The one entry is from the cancelled copy above.
    EXPECT_TRUE(h.suggested.size() == 1) << "the dialog is not shown for a refused body";

    h.copying.pick = [](const std::string&) -> tavo::Result<std::optional<std::filesystem::path>> {
        return tavo::fail("receiving on a closed channel");
    };
    auto broken = h.copy(fixture::one_page(), "a.pdf");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "receiving on a closed channel");
}

TEST(SaveCopy, NeverReplacesADocumentOpenInThisWindow) {
    CopyHarness h;
    std::filesystem::create_symlink(h.open_doc, h.dir / "link.pdf");
    std::filesystem::create_hard_link(h.open_doc, h.dir / "hard.pdf");
    tavo::Bytes before = read_file(h.open_doc);
    // Four ways to reach the same file. Comparing path text would miss the last three, and the
    // hard link has a different name even once symbolic links are resolved.
    for (auto dest :
         {h.open_doc, h.dir / "link.pdf", h.dir / "hard.pdf", h.dir / "." / "open.pdf"}) {
        SCOPED_TRACE(dest.string());
        h.chosen = dest;
        // The extra object makes these bytes differ from the open file, so a write would show in
        // the comparison below. The unchanged copy would write the same bytes, so there the error
        // is what counts.
        auto c = h.copy(fixture::one_page({"<</New 1>>"}), "x.pdf");
        ASSERT_FALSE(c);
        EXPECT_EQ(c.error(), save::kCopyOverOpen);
        auto u = save::save_copy_unchanged(h.copying, "doc", "x.pdf");
        ASSERT_FALSE(u);
        EXPECT_EQ(u.error(), save::kCopyOverOpen);
        EXPECT_EQ(read_file(h.open_doc), before);
    }
    // The link itself must not have been replaced by a regular file either.
    EXPECT_TRUE(std::filesystem::is_symlink(h.dir / "link.pdf"));
}

TEST(SaveCopyUnchanged, CopiesByteForByte) {
    CopyHarness h;
    h.chosen = h.dir / "out" / "copy.pdf";
    std::filesystem::create_directory(h.dir / "out");
    auto c = save::save_copy_unchanged(h.copying, "doc", "open (copy).pdf");
    ASSERT_TRUE(c) << c.error();
    ASSERT_TRUE(*c);
    // The answer names the file the user chose, not the name that was suggested.
    EXPECT_EQ((*c)->name, "copy.pdf");
    EXPECT_EQ(h.suggested.back(), "open (copy).pdf");
    // The whole content is equal, so no stamp was added.
    EXPECT_EQ(read_file(*h.chosen), read_file(h.open_doc));

    auto unknown = save::save_copy_unchanged(h.copying, "other", "x.pdf");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "that file was not chosen in this window");

    // A folder that does not exist is reported and not created.
    h.chosen = h.dir / "gone" / "copy.pdf";
    auto gone = save::save_copy_unchanged(h.copying, "doc", "x.pdf");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "The folder is no longer there.");
}

// A copy is read back before the dialog asks where: against the file as opened when its bytes
// begin with it, on its own otherwise.
TEST(SaveCopy, WhatWouldNotOpenIsRefusedBeforeTheDialog) {
    CopyHarness h;
    h.chosen = h.dir / "copy.pdf";
    const tavo::Bytes pdf = fixture::one_page();
    // The update is appended to the file and redefines object 2, the page tree, with no pages. The
    // result still begins with the opened bytes, so it can serve for both checks below.
    const tavo::Bytes pageless =
        fixture::with_update(pdf, {{2, "<</Type /Pages /Kids [] /Count 0>>"}}, fixture::startxref_of(pdf));
    auto alone = h.copy(pageless, "c.pdf");
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error(),
              "Ombra read the copy back before writing it, and other PDF readers would find no page "
              "in it, so the copy was not saved.");

    save::Base base;
    base.opened_len = pdf.size();
    base.opened_sha = save::detail::sha256(pdf);
    // Knows the opened state of "doc" alone. A copy that names this id is compared with that
    // state.
    h.copying.base = [&base](const std::string& id) -> std::optional<save::Base> {
        if (id == "doc") return base;
        return std::nullopt;
    };
    command::Request r;
    r.body = pageless;
    r.headers["ombra-name"] = "c.pdf";
    r.headers["ombra-id"] = "doc";
    auto against = save::save_copy(h.copying, r);
    // Same bytes as before, but the id now gives them an original to be measured against, so the
    // message compares 0 pages with 1.
    ASSERT_FALSE(against);
    EXPECT_EQ(against.error(),
              "Ombra read the copy back before writing it, and it would have 0 pages where the "
              "original has 1 page, so the copy was not saved.");
    EXPECT_TRUE(h.suggested.empty()) << "no dialog was shown";
    EXPECT_FALSE(std::filesystem::exists(*h.chosen));
}

// Bytes of the file as opened that the page changed before handing them back are taken from the
// file itself; when the file no longer holds them, nothing is written.
TEST(SaveCopy, TheOpenedBytesComeFromTheFileWhereThePageChangedThem) {
    CopyHarness h;
    h.chosen = h.dir / "copy.pdf";
    const tavo::Bytes pdf = fixture::one_page();
    save::Base base;
    base.opened_len = pdf.size();
    base.opened_sha = save::detail::sha256(pdf);
    h.copying.base = [&base](const std::string&) -> std::optional<save::Base> { return base; };
    const tavo::Bytes saved =
        fixture::with_update(pdf, {{4, "<</Type /Annot /Subtype /Text /Rect [0 0 9 9]>>"}},
                             fixture::startxref_of(pdf));
    tavo::Bytes changed = saved;
    const auto header = std::string(changed.begin(), changed.begin() + 8);
    ASSERT_EQ(header.substr(0, 5), "%PDF-");
    // Index 7 is the last character of a header such as %PDF-1.7. Choosing between 4 and 5 makes
    // sure the byte really changes, whatever it was.
    changed[7] = changed[7] == '4' ? '5' : '4';  // one byte of the opened part, as a repair would

    // Builds a new request for each attempt, with its own copy of the changed bytes.
    auto request = [&changed] {
        command::Request r;
        r.body = changed;
        r.headers["ombra-name"] = "c.pdf";
        r.headers["ombra-id"] = "doc";
        return r;
    };
    auto r = request();
    // The first opened_len bytes of the body no longer match opened_sha, while the file on disk
    // still does, so that part is read from the file and the update is kept from the body.
    auto copied = save::save_copy(h.copying, r);
    ASSERT_TRUE(copied) << copied.error();
    ASSERT_TRUE(*copied);
    const tavo::Bytes written = read_file(*h.chosen);
    ASSERT_GE(written.size(), saved.size());
    // Compared with `saved`, not with `changed`: byte 7 has to be back to its opened value.
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), written.begin()))
        << "the file as opened, then the page's update";

    // Now neither the body nor the file holds bytes that match opened_sha, so there is nothing to
    // restore the opened part from.
    write_file(h.open_doc, fixture::one_page({"<</Changed true>>"}));
    // The first copy and its suggestion are cleared away so that the checks below speak of the
    // second attempt alone.
    std::filesystem::remove(*h.chosen);
    h.suggested.clear();
    auto again = request();
    auto refused = save::save_copy(h.copying, again);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), save::kCopyNotKept);
    EXPECT_TRUE(h.suggested.empty()) << "no dialog was shown";
    EXPECT_FALSE(std::filesystem::exists(*h.chosen));
}

// The suggested name of a copy of the file as it is goes through the same cleaning as a copy's.
TEST(SaveCopyUnchanged, TheSuggestedNameIsAFileName) {
    CopyHarness h;
    // A name with a slash, a line break or bytes that are not UTF-8 is replaced as a whole, as is
    // "..". It is not cut down to its last part: "../../x.pdf" gives Copy.pdf and not x.pdf.
    const struct {
        const char* given;
        const char* shown;
    } cases[] = {
        {"open (copy).pdf", "open (copy).pdf"},
        {"/etc/passwd", "Copy.pdf"},
        {"../../x.pdf", "Copy.pdf"},
        {"a\nb.pdf", "Copy.pdf"},
        {"..", "Copy.pdf"},
        {"\xFF.pdf", "Copy.pdf"},
        {"R\xC3\xA9sum\xC3\xA9 (copy).epub", "R\xC3\xA9sum\xC3\xA9 (copy).epub"},
    };
    for (const auto& c : cases) {
        // `chosen` is empty, so each round ends as a cancelled dialog. It succeeds without
        // writing, and just the suggestion is looked at.
        auto u = save::save_copy_unchanged(h.copying, "doc", c.given);
        ASSERT_TRUE(u) << u.error();
        EXPECT_EQ(h.suggested.back(), c.shown) << c.given;
    }
}

TEST(DialogPick, ProposesTheNameAndAnswersTheChoice) {
    FakeDialogs d;
    d.save_answer = "/tmp/x.pdf";
    auto pick = save::dialog_pick(&d);
    // The capital extension is passed on as given and still selects the PDF filter.
    auto a = pick("Report (copy).PDF");
    ASSERT_TRUE(a);
    EXPECT_EQ(**a, "/tmp/x.pdf");
    EXPECT_EQ(d.saved->name, "Report (copy).PDF");
    ASSERT_EQ(d.saved->filters.size(), 1u);
    EXPECT_EQ(d.saved->filters[0].name, "PDF documents");
    d.save_answer.reset();
    auto cancelled = pick("book (copy).epub");
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(*cancelled);
    // Without dialogs a picker is still returned, and the failure comes when it is called.
    auto none = save::dialog_pick(nullptr)("a.pdf");
    ASSERT_FALSE(none);
}

TEST(Commands, AnswerThroughTheTable) {
    CopyHarness h;
    h.chosen = h.dir / "c.pdf";
    save::Wiring wiring;
    // Hands out a copy of h.copying, whose callbacks still point at the harness. Changes to
    // h.chosen therefore reach the commands.
    wiring.copying = [&h](command::Args&) { return h.copying; };
    // An empty SaveOver is enough, because the one save_pdf call below is refused for its missing
    // id.
    wiring.save_over = [](command::Args&) { return save::SaveOver{}; };
    command::Table table = save::commands(wiring);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].name, "save_pdf");
    EXPECT_EQ(table[0].runs, command::Runs::sync);
    EXPECT_EQ(table[1].name, "save_copy");
    EXPECT_EQ(table[1].runs, command::Runs::async);
    EXPECT_EQ(table[2].name, "save_copy_unchanged");
    EXPECT_EQ(table[2].params.size(), 4u);

    App app(Dirs{h.dir.path(), h.dir.path()}, nullptr);
    command::Request r;
    r.body = fixture::one_page();
    r.headers["ombra-name"] = "c.pdf";
    // save_copy takes its input from the request body and headers, so its JSON arguments are
    // empty. save_copy_unchanged below is the reverse, with id and name in the JSON.
    command::Args copy_args(app, command::Json::object(), r, nullptr);
    auto out = table[1].logic(copy_args);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(std::get<command::Json>(*out).dump(), "{\"name\":\"c.pdf\"}");

    h.chosen.reset();
    command::Args again(app, command::Json{{"id", "doc"}, {"name", "x.pdf"}}, {}, nullptr);
    auto cancelled = table[2].logic(again);
    ASSERT_TRUE(cancelled);
    // A cancelled dialog reaches the caller as null, not as an object without a name.
    EXPECT_TRUE(std::holds_alternative<command::Null>(*cancelled));

    command::Args no_id(app, command::Json::object(), {}, nullptr);
    auto refused = table[0].logic(no_id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the save did not say its ombra-id");
}

}  // namespace
