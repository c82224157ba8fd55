// The incremental appender, checked against qpdf's reading of what it writes.
#include "append/append.hpp"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include "fixtures.hpp"

namespace {

using namespace tavoombra::append;
using fixture::bytes_of;
using fixture::text_of;

TEST(AppendSyntax, Table) {
    // Entries keep the order in which they were set, so Z stays before A. Setting a key again
    // replaces its value in its first place: the three calls on ordered give /Type /Annot, then /B
    // null.
    Dict inner;
    inner.set("Z", Object::integer(1)).set("A", Object::boolean(false));
    Dict ordered;
    ordered.set("Type", Object::name("Sig"))
        .set("B", Object::null())
        .set("Type", Object::name("Annot"));
    // Names write spaces, delimiters, # and bytes above ASCII as # and two hex digits, so a space
    // becomes #20. A real keeps its decimal point, 100 giving 100.0, and negative zero loses its
    // sign. A stream gets /Length after its own entries, 3 for xyz.
    struct Case {
        Object object;
        std::string text;
    } cases[] = {
        {Object::name("A B#(x)/"), "/A#20B#23#28x#29#2F"},
        {Object::name("caf\xC3\xA9"), "/caf#C3#A9"},
        {Object::literal("a(b)c\\d\re\nf"), "(a\\(b\\)c\\\\d\\re\\nf)"},
        {Object::hex(std::string("\xFE\xFF\x00\xE9", 4)), "<FEFF00E9>"},
        {Object::real(12.5), "12.5"},
        {Object::real(100), "100.0"},
        {Object::real(-0.0), "0.0"},
        {Object::integer(-42), "-42"},
        {Object::ref({12, 3}), "12 3 R"},
        {Object::array({Object::integer(0), Object::integer(9999999999LL), Object::integer(1)}),
         "[0 9999999999 1]"},
        {Object::dict(inner), "<</Z 1 /A false>>"},
        {Object::dict(ordered), "<</Type /Annot /B null>>"},
        {Object::stream(inner, bytes_of("xyz")),
         "<</Z 1 /A false /Length 3>>\nstream\nxyz\nendstream"},
    };
    for (const auto& c : cases) EXPECT_EQ(serialize(c.object), c.text);
}

struct Opened {
    tavo::Bytes bytes;
    std::unique_ptr<QPDF> doc;
};

Opened open(tavo::Bytes bytes) {
    Opened o{std::move(bytes), nullptr};
    auto doc = load(o.bytes);
    EXPECT_TRUE(doc) << (doc ? "" : doc.error());
    if (doc) o.doc = std::move(*doc);
    return o;
}

// Every object the update wrote is where the writer says, and where qpdf finds it.
void expect_offsets_agree(const Written& w, const tavo::Bytes& input) {
    const tavo::Bytes file = w.joined(input);
    auto again = load(file);
    ASSERT_TRUE(again) << again.error();
    auto table = (*again)->getXRefTable();
    for (const auto& [ref, offset] : w.offsets) {
        std::string head = std::to_string(ref.num) + " " + std::to_string(ref.gen) + " obj";
        EXPECT_EQ(std::string(file.begin() + offset, file.begin() + offset + head.size()), head);
        auto it = table.find(QPDFObjGen(ref.num, ref.gen));
        ASSERT_NE(it, table.end()) << ref.num;
        // Type 1 is an object lying directly at a byte offset, as opposed to one packed in an
        // object stream. The offsets agree without correction because the callers pass files that
        // start with their header.
        EXPECT_EQ(it->second.getType(), 1);
        EXPECT_EQ(static_cast<std::size_t>(it->second.getOffset()), offset) << ref.num;
    }
}

class AppendKinds : public ::testing::TestWithParam<bool> {};

// The parameter picks a classic table or a cross-reference stream as input. One object is added
// and the catalog is changed, then the result is checked as raw text, through the loader and by
// qpdf_clean on a written file.
TEST_P(AppendKinds, WritesOnlyTheUpdateWithExactXref) {
    bool stream_input = GetParam();
    tavo::Bytes input = fixture::one_page({"<</Title (Old)>>"}, "", "/Info 4 0 R");
    if (stream_input) input = fixture::with_xref_stream(input);
    Opened o = open(input);
    auto before = last_xref(o.bytes);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->kind, stream_input ? XrefKind::stream : XrefKind::table);

    auto u = Update::start(o.bytes, *o.doc);
    ASSERT_TRUE(u) << u.error();
    Ref added = u->add(Object::dict(Dict().set("Producer", Object::literal("P"))));
    u->set_trailer("Info", Object::ref(added));
    auto catalog = u->copy(u->root());
    ASSERT_TRUE(catalog);
    // Both calls return the same pointer. With two separate copies, a change to one could be lost
    // or the catalog be written twice.
    auto again = u->copy(u->root());
    ASSERT_TRUE(again);
    EXPECT_EQ(*catalog, *again) << "a second copy must be the same object";
    (*catalog)->as<Dict>()->set("Lang", Object::literal("en"));
    auto w = u->write();
    ASSERT_TRUE(w) << w.error();
    const tavo::Bytes file = w->joined(o.bytes);

    EXPECT_EQ(w->input_size, o.bytes.size());
    EXPECT_EQ(w->size(), file.size());
    // One offset is for the added object and one for the catalog, which was copied twice but is
    // written once. The update's own xref stream is not counted here.
    EXPECT_EQ(w->offsets.size(), 2u);
    EXPECT_EQ(fixture::count(file, "/Lang (en)"), 1u);
    expect_offsets_agree(*w, o.bytes);

    auto after = last_xref(file);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->offset, w->xref);
    EXPECT_EQ(after->kind, before->kind);
    std::string tail(file.begin() + static_cast<std::ptrdiff_t>(w->xref), file.end());
    // /Prev has to hold the old cross-reference's offset, since the objects the update leaves
    // alone are reachable only through it.
    EXPECT_NE(tail.find("/Prev " + std::to_string(before->offset)), std::string::npos) << tail;
    std::string root = "/Root " + std::to_string(u->root().num) + " 0 R";
    for (const std::string& key :
         {std::string("/Size "), root, std::string("/Info "), std::string("/ID [")}) {
        EXPECT_NE(tail.find(key), std::string::npos) << key << "\n" << tail;
    }
    if (!stream_input) {
        // Subsection headers, each followed by its count of 20-byte entries, then "trailer".
        std::size_t at = 5;
        // Starting at 5 skips the word xref and its line break. A header such as "2 1" then means
        // one entry, for object 2.
        while (tail.compare(at, 7, "trailer") != 0) {
            std::size_t eol = tail.find('\n', at);
            int first = 0, n = 0;
            ASSERT_EQ(std::sscanf(tail.substr(at, eol - at).c_str(), "%d %d", &first, &n), 2);
            at = eol + 1;
            for (int i = 0; i < n; ++i, at += 20) {
                std::string entry = tail.substr(at, 20);
                // An entry is ten digits of offset, a space, five of generation, a space, n, CR
                // and LF, 20 bytes in all, so the nine characters from index 10 end with the CR.
                // The lookup with at() throws for an object that the update did not write.
                EXPECT_EQ(entry.substr(10, 9), " 00000 n\r") << entry;
                EXPECT_EQ(entry.back(), '\n');
                EXPECT_EQ(std::stoull(entry.substr(0, 10)), w->offsets.at(Ref{first + i, 0}));
            }
        }
    }

    auto reread = load_joined(o.bytes, w->update);
    ASSERT_TRUE(reread) << reread.error();
    QPDFObjectHandle trailer = (*reread)->getTrailer();
    EXPECT_EQ(trailer.getKey("/Info").getObjectID(), added.num);
    EXPECT_EQ(trailer.getKey("/Info").getKey("/Producer").getStringValue(), "P");
    EXPECT_EQ((*reread)->getRoot().getKey("/Lang").getStringValue(), "en");
    EXPECT_GT(trailer.getKey("/Size").getIntValue(), added.num);

    fixture::TempDir dir;
    fixture::write_file(dir / "out.pdf", file);
    std::string report;
    EXPECT_TRUE(fixture::qpdf_clean(dir / "out.pdf", &report)) << report;
}

INSTANTIATE_TEST_SUITE_P(ClassicAndStream, AppendKinds, ::testing::Bool());

// A file with bytes before its header: its offsets count from the header (as qpdf and pdf.js
// read it) or, where only that finds the cross-reference, from the first byte. The update's
// counting follows, so it reads as the file did.
TEST(Append, OffsetsCountAsTheFileCountsItsOwn) {
    // These are 15 bytes. prefixed() puts them in front without touching the offsets in the file,
    // which therefore still count from the header: an object written as being at 9 then lies at
    // byte 24.
    const std::string junk = "JUNK BEFORE...\n";
    const tavo::Bytes pdf = fixture::one_page();
    auto prefixed = [&](const tavo::Bytes& b) {
        tavo::Bytes out = bytes_of(junk);
        out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    // The same file with every offset counted from the junk's first byte.
    auto from_first_byte = [&] {
        return fixture::classic_pdf_after(junk + "%PDF-1.7\n",
                                          {"<</Type /Catalog /Pages 2 0 R>>",
                                           "<</Type /Pages /Kids [3 0 R] /Count 1>>",
                                           "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]>>"});
    };
    // shift is what has to be added to a written offset to get the place in the file: 15 when
    // offsets count from the header behind the junk, 0 when they count from the first byte.
    const struct {
        const char* name;
        tavo::Bytes input;
        std::uint64_t shift;
        bool clean;  // qpdf reads it, and its update, without rebuilding
    } cases[] = {
        {"header first", pdf, 0, true},
        {"bytes before the header", prefixed(pdf), junk.size(), true},
        {"bytes before the header, xref stream", prefixed(fixture::with_xref_stream(pdf)), junk.size(), true},
        {"bytes before the header, offsets from the first byte", from_first_byte(), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = last_xref(c.input);
        ASSERT_TRUE(before) << before.error();
        EXPECT_EQ(before->shift, c.shift);
        EXPECT_TRUE(before->found);
        // The input that qpdf cannot read as it stands sets the first field to true. The reread of
        // the updated file uses the same setting, so both are judged alike.
        Reading how{!c.clean, ""};
        auto doc = load_joined(c.input, {}, how);
        ASSERT_TRUE(doc) << doc.error();
        auto u = Update::start(c.input, **doc);
        ASSERT_TRUE(u) << u.error();
        auto catalog = u->copy(u->root());
        ASSERT_TRUE(catalog) << catalog.error();
        (*catalog)->as<Dict>()->set("Added", Object::literal("added"));
        auto w = u->write();
        ASSERT_TRUE(w) << w.error();
        EXPECT_EQ(w->shift, c.shift);
        const tavo::Bytes file = w->joined(c.input);
        auto after = last_xref(file);
        ASSERT_TRUE(after);
        // w->xref is a place in the joined file and offset is the number written in it, so with
        // the prefix they differ by 15. /Prev below is likewise the written number.
        EXPECT_EQ(after->offset + after->shift, w->xref);
        EXPECT_TRUE(after->found);
        const std::string tail(file.begin() + static_cast<std::ptrdiff_t>(w->xref), file.end());
        EXPECT_NE(tail.find("/Prev " + std::to_string(before->offset)), std::string::npos) << tail;
        auto reread = load_joined(c.input, w->update, how);
        ASSERT_TRUE(reread) << reread.error();
        EXPECT_EQ((*reread)->getRoot().getKey("/Added").getStringValue(), "added");
        if (c.clean) {
            fixture::TempDir dir;
            fixture::write_file(dir / "out.pdf", file);
            std::string report;
            EXPECT_TRUE(fixture::qpdf_clean(dir / "out.pdf", &report)) << report;
        }
    }
}

TEST(Append, EndOfLineFirstWhenTheInputLacksOne) {
    Opened o = open(fixture::classic_pdf(
        {"<</Type /Catalog /Pages 2 0 R>>", "<</Type /Pages /Kids [] /Count 0>>"}, "", false));
    ASSERT_NE(o.bytes.back(), '\n');
    auto u = Update::start(o.bytes, *o.doc);
    ASSERT_TRUE(u);
    Ref r = u->add(Object::integer(7));
    auto w = u->write();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->update.front(), '\n');
    // The line break takes the index equal to the input's size, so the first object starts one
    // byte later. Without it the object's header would run on from the input's last line.
    EXPECT_EQ(w->offsets.at(r), o.bytes.size() + 1);
    expect_offsets_agree(*w, o.bytes);
}

TEST(Append, MarksGiveTheSpanOfTheirValues) {
    Opened o = open(fixture::one_page());
    auto u = Update::start(o.bytes, *o.doc);
    ASSERT_TRUE(u);
    Dict sig;
    // The reason holds text that looks like the marked values and comes before them, so a search
    // of the output could stop here. The marks have to come from the writing itself.
    sig.set("Reason", Object::literal("<0000> [0 9999999999 9999999999 9999999999]"));
    sig.set("ByteRange",
            Object::array({Object::integer(0), Object::integer(9999999999LL),
                           Object::integer(9999999999LL), Object::integer(9999999999LL)})
                .mark("byterange"));
    sig.set("Contents", Object::hex(std::string(4, '\0')).mark("contents"));
    u->add(Object::dict(std::move(sig)));
    auto w = u->write();
    ASSERT_TRUE(w);
    const tavo::Bytes file = w->joined(o.bytes);
    auto at = [&](const char* label) {
        Span s = w->marks.at(label);
        // A span counts from the start of the joined file and ends one past its value, brackets
        // included: four zero bytes give <00000000>, ten characters.
        return std::string(file.begin() + s.begin, file.begin() + s.end);
    };
    EXPECT_EQ(at("byterange"), "[0 9999999999 9999999999 9999999999]");
    EXPECT_EQ(at("contents"), "<00000000>");
}

TEST(Append, SetUnderAGivenNumberAndStreamsKeepTheirFilters) {
    Opened o = open(fixture::with_xref_stream(
        fixture::one_page({"<</Length 5>>\nstream\nhello\nendstream"}, "/Extra 4 0 R")));
    auto u = Update::start(o.bytes, *o.doc);
    ASSERT_TRUE(u);
    // qpdf compressed the stream: the copy keeps its encoded data and its filter.
    QPDFObjectHandle m = o.doc->getRoot().getKey("/Extra");
    QPDFObjectHandle page = o.doc->getAllPages().at(0);
    Ref meta_ref{m.getObjectID(), m.getGeneration()};
    Ref page_ref{page.getObjectID(), page.getGeneration()};
    auto copy = u->copy(meta_ref);
    ASSERT_TRUE(copy) << copy.error();
    Stream* s = (*copy)->as<Stream>();
    ASSERT_NE(s, nullptr);
    // Data and filter belong together: decoded data under the old filter, or encoded data without
    // it, would not read back as hello. Just the dictionary is changed here.
    EXPECT_NE(s->dict.find("Filter"), nullptr);
    s->dict.set("Extra", Object::boolean(true));
    u->set(page_ref,
           Object::dict(
               Dict()
                   .set("Type", Object::name("Page"))
                   .set("Parent", Object::ref({page.getKey("/Parent").getObjectID(), 0}))
                   .set("MediaBox", Object::array({Object::integer(0), Object::integer(0),
                                                   Object::integer(300), Object::integer(300)}))));
    auto w = u->write();
    ASSERT_TRUE(w);
    const tavo::Bytes file = w->joined(o.bytes);
    auto reread = load(file);
    ASSERT_TRUE(reread);
    QPDFObjectHandle meta = (*reread)->getObjectByID(meta_ref.num, meta_ref.gen);
    auto data = meta.getStreamData();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
              "hello");
    EXPECT_TRUE(meta.getDict().getKey("/Extra").getBoolValue());
    EXPECT_EQ(
        (*reread)->getObjectByID(page_ref.num, 0).getKey("/MediaBox").getArrayItem(2).getIntValue(),
        300);
    expect_offsets_agree(*w, o.bytes);
}

TEST(Append, RefusesEncryptedFilesAndADirectCatalog) {
    // An empty user password lets the file load, so the refusal comes from Update::start and not
    // from the loader.
    Opened sealed = open(fixture::encrypted(fixture::one_page(), ""));
    ASSERT_TRUE(sealed.doc);
    auto u = Update::start(sealed.bytes, *sealed.doc);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error(), "the file is encrypted, so it cannot be updated");

    // Here the catalog has no object number of its own, so an update would have no number under
    // which to write a changed one.
    Opened o = open(fixture::direct_catalog());
    ASSERT_TRUE(o.doc);
    auto v = Update::start(o.bytes, *o.doc);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "the file has no document catalog");
}

TEST(Append, AFileInTwoPiecesReadsAsOne) {
    tavo::Bytes file =
        fixture::with_xref_stream(fixture::one_page({"<</Title (Two)>>"}, "", "/Info 4 0 R"));
    std::span<const std::uint8_t> all(file);
    // 0 and the full size leave one piece empty, 1 cuts inside the header, and the others cut
    // midway and near the end, so reads that cross the cut must be joined without a gap.
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{1}, file.size() / 2, file.size() - 7, file.size()}) {
        auto doc = load_joined(all.first(cut), all.subspan(cut));
        ASSERT_TRUE(doc) << cut << ": " << doc.error();
        EXPECT_EQ((*doc)->getTrailer().getKey("/Info").getKey("/Title").getStringValue(), "Two")
            << cut;
        EXPECT_EQ((*doc)->getAllPages().size(), 1u) << cut;
    }
}

TEST(Append, LoadFailsWithoutRecoveryOrWarnings) {
    std::string s = text_of(fixture::one_page());
    std::size_t at = s.rfind("startxref\n") + 10;
    s.replace(at, s.find('\n', at) - at, "99999");  // points past the end
    testing::internal::CaptureStderr();
    // Starts true so that the check below proves load clears it for a damaged file. It is then
    // false when the sealed file is loaded, so true there proves load set it, which tells a needed
    // password from damage.
    bool locked = true;
    auto doc = load(bytes_of(s), &locked);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(doc);
    EXPECT_FALSE(locked);
    EXPECT_EQ(err, "");
    tavo::Bytes secret = fixture::encrypted(fixture::one_page(), "user-secret");
    auto sealed = load(secret, &locked);
    EXPECT_FALSE(sealed);
    EXPECT_TRUE(locked);
}

}  // namespace
