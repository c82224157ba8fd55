// The save stamp: Info and XMP in one appended update, checked with qpdf and poppler.
#include "meta.hpp"

#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "fixtures.hpp"
#include "tavo-container/meta.hpp"

namespace {

using namespace tavoombra;
using fixture::bytes_of;
using fixture::text_of;
namespace fs = std::filesystem;

const meta::Identity kWho{"Ombra Test 1.0", "Ann Example"};
// The moment of kSaveTime in its two spellings: this one for XMP, the next for the Info
// dictionary.
constexpr const char* kTime = "2026-03-07T09:05:00Z";
constexpr const char* kPdfTime = "D:20260307090500Z";

// meta::stamped answers one of three things: the bytes of an update, a failure or a skip. The
// update is only what gets appended, so the finished file is the input followed by it. Without an
// update the running test is marked as failed and gets empty bytes; a failure also reports its own
// text first.
tavo::Bytes stamp_ok(const tavo::Bytes& in, const meta::Identity& who = kWho,
                     std::int64_t now = fixture::kSaveTime) {
    meta::Outcome out = meta::stamped(in, who, now, fixture::readers());
    if (auto* f = std::get_if<tavo::Failure>(&out)) ADD_FAILURE() << f->text;
    if (auto* update = std::get_if<tavo::Bytes>(&out)) {
        tavo::Bytes file = in;
        file.insert(file.end(), update->begin(), update->end());
        return file;
    }
    ADD_FAILURE() << "skipped";
    return {};
}

// QPDF reads from the memory it is given without copying it, so the bytes travel with the
// document. They are declared first and therefore destroyed last, and moving a Loaded keeps the
// vector's heap buffer where the QPDF expects it. Handles from info() belong to doc, so the Loaded
// has to outlive them.
struct Loaded {
    tavo::Bytes bytes;
    std::unique_ptr<QPDF> doc;
    QPDFObjectHandle info() { return doc->getTrailer().getKey("/Info"); }
    std::string packet() {
        auto data = doc->getRoot().getKey("/Metadata").getStreamData();
        return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
};

Loaded loaded(tavo::Bytes b) {
    Loaded l{std::move(b), std::make_unique<QPDF>()};
    // Points into l.bytes, not b, which was emptied by the move above.
    l.doc->processMemoryFile("out", reinterpret_cast<const char*>(l.bytes.data()), l.bytes.size());
    return l;
}

// Printable ASCII is written as a literal string with backslash and both parentheses escaped. One
// character outside that range, a control character included, turns the whole string into hex
// UTF-16BE after the mark FEFF. The last case needs a surrogate pair: U+1F4C4 less 0x10000 is
// 0xF4C4, whose upper bits 0x3D give D83D and whose low ten bits 0xC4 give DCC4.
TEST(MetaText, LiteralForPrintableAsciiElseUtf16Hex) {
    struct Case {
        std::string in;
        std::string written;
    } cases[] = {
        {"Ombra 0.8.0", "(Ombra 0.8.0)"},
        {"D:20260307090500Z", "(D:20260307090500Z)"},
        {"a)b(c\\", "(a\\)b\\(c\\\\)"},
        {"caf\xC3\xA9", "<FEFF00630061006600E9>"},
        {"line\rbreak", "<FEFF006C0069006E0065000D0062007200650061006B>"},
        {"\xF0\x9F\x93\x84", "<FEFFD83DDCC4>"},
    };
    for (const auto& c : cases) EXPECT_EQ(append::serialize(meta::text(c.in)), c.written) << c.in;
}

TEST(MetaText, HostileNamesCannotBreakTheInfoDictionary) {
    // Written without escapes, the first name would close its string at the parenthesis and add an
    // /Author entry of its own. The name with a carriage return tests something else: in a literal
    // string, PDF readers turn a bare one into a line feed, so it only survives in hex. Each name
    // must come back unchanged, which is why the raw string goes through decode_text first.
    for (std::string name : {"Evil) /Author (pwned", "back\\slash (", "cr\rhere", "x)>>"}) {
        auto out = loaded(stamp_ok(fixture::one_page(), {name, std::nullopt}));
        EXPECT_EQ(fixture::readers().decode_text(out.info().getKey("/Producer").getStringValue()),
                  name);
        EXPECT_FALSE(out.info().hasKey("/Author")) << name;
    }
}

TEST(MetaXml, EscapeAndSetProp) {
    // Quotes stay as they are in element text; the attribute cases below expect them escaped as
    // well.
    EXPECT_EQ(meta::esc("a & <b> \"c\" 'd'"), "a &amp; &lt;b&gt; \"c\" 'd'");
    const std::string ns = "http://ns.adobe.com/pdf/1.3/";
    struct Case {
        std::string packet;
        // Empty when the packet offers no place that can be edited: no description, or a property
        // whose end tag or closing quote is missing.
        std::optional<std::string> out;
    } cases[] = {
        {"<rdf:Description><pdf:Producer>Old</pdf:Producer></rdf:Description>",
         "<rdf:Description><pdf:Producer>N&amp;'\"</pdf:Producer></rdf:Description>"},
        {"<rdf:Description pdf:Producer='Old'></rdf:Description>",
         "<rdf:Description pdf:Producer='N&amp;&apos;&quot;'></rdf:Description>"},
        {"<rdf:Description\n  pdf:Producer=\"Old\"/>",
         "<rdf:Description\n  pdf:Producer=\"N&amp;&apos;&quot;\"/>"},
        {"<rdf:Description a=\"1\"></rdf:Description>",
         "<rdf:Description a=\"1\"><pdf:Producer xmlns:pdf=\"" + ns +
             "\">N&amp;'\"</pdf:Producer></rdf:Description>"},
        // What a save wrote before: an element that declares its namespace.
        {"<rdf:Description><pdf:Producer xmlns:pdf=\"" + ns +
             "\">Old</pdf:Producer></rdf:Description>",
         "<rdf:Description><pdf:Producer xmlns:pdf=\"" + ns +
             "\">N&amp;'\"</pdf:Producer></rdf:Description>"},
        // Another prefix bound to the namespace, as an element and as an attribute.
        {"<rdf:Description xmlns:p='" + ns + "'><p:Producer >Old</p:Producer ></rdf:Description>",
         "<rdf:Description xmlns:p='" + ns +
             "'><p:Producer >N&amp;'\"</p:Producer ></rdf:Description>"},
        {"<rdf:Description xmlns:p = \"" + ns + "\" p:Producer = 'Old'/>",
         "<rdf:Description xmlns:p = \"" + ns + "\" p:Producer = 'N&amp;&apos;&quot;'/>"},
        // Two copies (an older save's second one): the first takes the value, the other goes.
        {"<rdf:Description xmlns:p='" + ns + "' p:Producer='A'><pdf:Producer>B</pdf:Producer>" +
             "<p:Producer>C</p:Producer></rdf:Description>",
         "<rdf:Description xmlns:p='" + ns +
             "' p:Producer='N&amp;&apos;&quot;'></rdf:Description>"},
        {"<rdf:Description><pdf:Producer/></rdf:Description>",
         "<rdf:Description><pdf:Producer>N&amp;'\"</pdf:Producer></rdf:Description>"},
        // Not the property: a longer name, a prefix of another namespace, a name in text.
        {"<rdf:Description xmlns:q='urn:other'><pdf:ProducerName>x</pdf:ProducerName>"
         "<q:Producer>y</q:Producer><dc:note>see pdf:Producer='z'</dc:note></rdf:Description>",
         "<rdf:Description xmlns:q='urn:other'><pdf:ProducerName>x</pdf:ProducerName>"
         "<q:Producer>y</q:Producer><dc:note>see pdf:Producer='z'</dc:note><pdf:Producer "
         "xmlns:pdf=\"" +
             ns + "\">N&amp;'\"</pdf:Producer></rdf:Description>"},
        {"<rdf:Description><pdf:Producer>Old</rdf:Description>", std::nullopt},
        {"<rdf:Description pdf:Producer='Old></rdf:Description>", std::nullopt},
        {"<rdf:Description xmlns:p='" + ns + "'><p:Producer>Old</rdf:Description>", std::nullopt},
        {"<nothing/>", std::nullopt},
    };
    for (const auto& c : cases) {
        // The same value goes into each packet because it holds an ampersand and both kinds of
        // quote. An element must end up with N&amp;'" and an attribute with N&amp;&apos;&quot;,
        // whichever quote encloses it. A property that is not there yet is added before the
        // description's end tag with its namespace declared on the element, so it does not depend
        // on prefixes bound further out.
        EXPECT_EQ(meta::set_prop(c.packet, "pdf:Producer", ns, "N&'\""), c.out) << c.packet;
    }
}

TEST(MetaXml, EditInPlace) {
    // Covers each kind of change in one pass: the producer is there and gets replaced, the creator
    // tool must be left alone, the modify date is missing and must be added, and two saver
    // elements stand where one may remain.
    const std::string packet =
        "<x><rdf:Description rdf:about=''><pdf:Producer>Old</pdf:Producer>"
        "<xmp:CreatorTool>Writer</xmp:CreatorTool>"
        "<tavo:lastSavedBy xmlns:tavo='u'>Zed</tavo:lastSavedBy>"
        "<tavo:lastSavedBy>Yan</tavo:lastSavedBy></rdf:Description></x>";
    auto edited = meta::edit_in_place(packet, kWho, kTime);
    ASSERT_TRUE(edited);
    EXPECT_NE(edited->find("<pdf:Producer>Ombra Test 1.0</pdf:Producer>"), std::string::npos);
    EXPECT_NE(edited->find("<xmp:CreatorTool>Writer</xmp:CreatorTool>"), std::string::npos);
    EXPECT_NE(
        edited->find(std::string("<xmp:ModifyDate xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">") +
                     kTime + "</xmp:ModifyDate>"),
        std::string::npos);
    // Only the new element carries a declaration straight after its name, so one match means one
    // new saver. The next check places it last in the description, under the real namespace
    // instead of the 'u' of the old one.
    EXPECT_EQ(fixture::count(bytes_of(*edited), "lastSavedBy xmlns"), 1u);
    EXPECT_NE(edited->find("<tavo:lastSavedBy xmlns:tavo=\"https://tavo.studio/ns/meta/1.0/\">"
                           "Ann Example</tavo:lastSavedBy></rdf:Description>"),
              std::string::npos);
    EXPECT_EQ(edited->find("Zed"), std::string::npos);

    // A name of spaces only counts as no name. The old savers still have to go, or the packet
    // would credit this save to somebody else.
    auto nameless = meta::edit_in_place(packet, {"P", "  "}, kTime);
    ASSERT_TRUE(nameless);
    EXPECT_EQ(nameless->find("lastSavedBy"), std::string::npos);
    EXPECT_FALSE(meta::edit_in_place("<x>no description</x>", kWho, kTime));
    EXPECT_FALSE(
        meta::edit_in_place("<rdf:Description><tavo:lastSavedBy>x</rdf:Description>", kWho, kTime));
    // What an earlier writer left spanning a description's end is not cut out with it: a new
    // packet is written instead of one without a place for the saver.
    EXPECT_FALSE(meta::edit_in_place(
        "<rdf:Description><tavo:lastSavedBy>x</rdf:Description></tavo:lastSavedBy>", kWho, kTime));
    // The first Producer has no end tag of its own, and the next one lies in the second
    // description. Pairing them would replace everything in between, the boundary of the two
    // descriptions included, so the edit must be refused.
    EXPECT_FALSE(meta::edit_in_place("<rdf:Description><pdf:Producer>a</rdf:Description>"
                                     "<rdf:Description><pdf:Producer>b</pdf:Producer>"
                                     "</rdf:Description>",
                                     kWho, kTime));
}

// The stamp on documents of every shape, checked by qpdf --check and pdfinfo.
struct Shape {
    std::string name;
    tavo::Bytes pdf;
    bool reuses_metadata;           // the packet goes under the old /Metadata number
    std::vector<std::string> kept;  // Info entries that must survive
    // Pieces of text the new packet must contain, besides those the test looks for in every shape.
    std::vector<std::string> packet_has;
};

std::vector<Shape> shapes() {
    const std::string xmp =
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:pdf='http://ns.adobe.com/pdf/1.3/'>"
        "<pdf:Producer>Old</pdf:Producer><dc:title xmlns:dc='http://purl.org/dc/elements/1.1/'>"
        "Kept</dc:title></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
    // /Length counts the bytes between the line break after "stream" and the one before
    // "endstream", so it is computed from the packet and stays right when the packet text changes.
    const std::string stream = "<</Type /Metadata /Subtype /XML /Length " +
                               std::to_string(xmp.size()) + ">>\nstream\n" + xmp + "\nendstream";
    const std::string info =
        "<</Title (Report) /Author (Ann) /Creator (Writer) /CreationDate (D:20240102030405Z) "
        "/Producer (Old)>>";
    // Where no usable packet exists, a new one is made and takes over what Info holds: title,
    // author, creation date and creator, with the saving program as creator tool when Info names
    // none. A usable packet is edited and keeps its title in the form it had. A /Metadata that
    // leads to the catalog or to a plain dictionary must not have its number reused, as the packet
    // would then replace that object; a stream with unreadable content may be replaced under its
    // number.
    std::vector<Shape> out = {
        {"no Info, no Metadata",
         fixture::one_page(),
         false,
         {},
         {"<xmp:CreatorTool>Ombra Test 1.0<"}},
        {"Info kept",
         fixture::one_page({info}, "", "/Info 4 0 R"),
         false,
         {"/Title", "/Author", "/Creator", "/CreationDate"},
         {"<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Report<",
          "<xmp:CreateDate>2024-01-02T03:04:05Z</xmp:CreateDate>",
          "<dc:creator><rdf:Seq><rdf:li>Ann<", "<xmp:CreatorTool>Writer<"}},
        {"a creation date before 1970",
         fixture::one_page({"<</CreationDate (D:19650704120000Z)>>"}, "", "/Info 4 0 R"),
         false,
         {"/CreationDate"},
         {"<xmp:CreateDate>1965-07-04T12:00:00Z</xmp:CreateDate>"}},
        {"Info written in the trailer",
         fixture::one_page({}, "", "/Info <</Title (Direct)>>"),
         false,
         {"/Title"},
         {">Direct<"}},
        {"Metadata stream edited in place",
         fixture::one_page({stream}, "/Metadata 4 0 R"),
         true,
         {},
         {"<dc:title xmlns:dc='http://purl.org/dc/elements/1.1/'>Kept</dc:title>"}},
        {"Metadata pointing at the catalog",
         fixture::one_page({}, "/Metadata 1 0 R"),
         false,
         {},
         {}},
        {"Metadata pointing at a dictionary",
         fixture::one_page({"<</A 1>>"}, "/Metadata 4 0 R"),
         false,
         {},
         {}},
        {"Metadata that is not UTF-8",
         fixture::one_page({"<</Length 4>>\nstream\n\xFF\xFE\xFD\xFC\nendstream"},
                           "/Metadata 4 0 R"),
         true,
         {},
         {"<xmp:CreatorTool>"}},
    };
    // The count is fixed before the loop, because the loop appends to the same vector; with
    // out.size() as the bound it would never end. The eight shapes become sixteen.
    std::size_t n = out.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A copy, not a reference, since push_back can move the vector's elements. The
        // expectations carry over unchanged: the kind of cross-reference section must not alter
        // what the stamp does.
        Shape s = out[i];
        s.name += ", xref stream";
        s.pdf = fixture::with_xref_stream(s.pdf);
        out.push_back(s);
    }
    return out;
}

TEST(MetaStamp, EveryShapeGetsInfoAndXmpThatOutsideToolsRead) {
    fixture::TempDir dir;
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        auto in = loaded(shape.pdf);
        QPDFObjectHandle old_meta = in.doc->getRoot().getKey("/Metadata");
        tavo::Bytes stamped = stamp_ok(shape.pdf);
        // Has to stop the test on failure: std::equal below reads as many bytes from stamped as
        // the input has. That comparison shows the update was appended and no earlier byte was
        // touched.
        ASSERT_GT(stamped.size(), shape.pdf.size());
        EXPECT_TRUE(std::equal(shape.pdf.begin(), shape.pdf.end(), stamped.begin()));

        auto out = loaded(stamped);
        QPDFObjectHandle info = out.info();
        ASSERT_TRUE(info.isIndirect());
        // The new Info gets a number of its own instead of taking over the old one. An Info that
        // is missing or written directly in the trailer has no number, and -1 stands in because no
        // object can have it.
        EXPECT_NE(info.getObjectID(), in.info().isIndirect() ? in.info().getObjectID() : -1);
        EXPECT_EQ(info.getKey("/Producer").getStringValue(), "Ombra Test 1.0");
        EXPECT_EQ(info.getKey("/ModDate").getStringValue(), kPdfTime);
        for (const auto& key : shape.kept) EXPECT_TRUE(info.hasKey(key)) << key;
        // With no earlier Info to carry over, the dictionary holds /Producer and /ModDate and
        // nothing else.
        if (shape.kept.empty() && !in.info().isDictionary()) {
            EXPECT_EQ(info.getKeys().size(), 2u);
        }

        QPDFObjectHandle meta = out.doc->getRoot().getKey("/Metadata");
        ASSERT_TRUE(meta.isStream());
        EXPECT_EQ(out.doc->getRoot().getKey("/Type").getName(), "/Catalog");
        // For the shape whose /Metadata leads to the catalog, an equal number would mean that the
        // packet had overwritten the catalog.
        EXPECT_EQ(meta.getObjectID() == old_meta.getObjectID() && old_meta.isIndirect(),
                  shape.reuses_metadata);
        // Stored uncompressed, the packet can also be found by programs that scan a file's raw
        // bytes for XMP without parsing the PDF.
        EXPECT_FALSE(meta.getDict().hasKey("/Filter"));
        std::string packet = out.packet();
        EXPECT_NE(packet.find("Ombra Test 1.0</pdf:Producer>"), std::string::npos) << packet;
        EXPECT_NE(packet.find(std::string(kTime) + "</xmp:ModifyDate>"), std::string::npos);
        EXPECT_EQ(fixture::count(bytes_of(packet), "Ann Example</tavo:lastSavedBy>"), 1u);
        for (const auto& piece : shape.packet_has)
            EXPECT_NE(packet.find(piece), std::string::npos) << piece;

        auto file = dir / "stamped.pdf";
        fixture::write_file(file, stamped);
        std::string report;
        EXPECT_TRUE(fixture::qpdf_clean(file, &report)) << report;
        // A second opinion from another PDF library: the checks above read the file with qpdf,
        // pdfinfo reads it with poppler.
        EXPECT_EQ(fixture::pdfinfo_field(file, "Producer"), "Ombra Test 1.0");
        EXPECT_EQ(fixture::pdfinfo_field(file, "ModDate"), kPdfTime);
        std::string xml = fixture::run("pdfinfo -meta '" + file.string() + "'");
        EXPECT_NE(xml.find("<pdf:Producer>Ombra Test 1.0</pdf:Producer>"), std::string::npos)
            << xml;
    }
}

TEST(MetaStamp, SecondStampStacksASecondUpdate) {
    tavo::Bytes first = stamp_ok(fixture::one_page());
    tavo::Bytes second = stamp_ok(first, {"Ombra Test 1.1", std::nullopt});
    EXPECT_TRUE(std::equal(first.begin(), first.end(), second.begin()));
    // One from the original file and one from each of the two updates, which shows that the second
    // stamp did not replace the first.
    EXPECT_EQ(fixture::count(second, "startxref"), 3u);
    auto out = loaded(second);
    EXPECT_EQ(out.info().getKey("/Producer").getStringValue(), "Ombra Test 1.1");
    std::string packet = out.packet();
    EXPECT_NE(packet.find("<pdf:Producer>Ombra Test 1.1</pdf:Producer>"), std::string::npos);
    EXPECT_EQ(packet.find("lastSavedBy"), std::string::npos) << "no saver: the old one goes";
    fixture::TempDir dir;
    fixture::write_file(dir / "twice.pdf", second);
    std::string report;
    EXPECT_TRUE(fixture::qpdf_clean(dir / "twice.pdf", &report)) << report;
}

// What an outside reader finds in the packet of a file: pdfinfo takes the packet out, xmllint
// reads it as XML with namespaces and counts each property in every form and under any prefix.
struct Property {
    // A property is identified by namespace and local name, so the prefix a packet happens to use
    // makes no difference.
    std::string ns, local;
    int count = 0;
    std::string text;  // of the first one
};

// The packet as pdfinfo prints it, and the properties filled in.
std::string read_back(const fs::path& pdf, std::vector<Property>& properties) {
    // The packet is written next to the PDF, so callers should pass a file in a temporary folder;
    // each call overwrites the last packet.
    const fs::path xml = pdf.parent_path() / "packet.xml";
    int status = 0;
    fixture::run("pdfinfo -meta '" + pdf.string() + "' > '" + xml.string() + "'", &status);
    EXPECT_EQ(status, 0);
    // The empty first argument lets each property be appended with a leading comma.
    std::string expr = "concat(''";
    for (const auto& p : properties) {
        const std::string match =
            "[local-name()='" + p.local + "' and namespace-uri()='" + p.ns + "']";
        // Takes in both forms XMP allows for a simple property, an element or an attribute of a
        // description, so a copy left behind in the other form is counted too.
        const std::string any = "//*" + match + " | //@*" + match;
        // string() of several nodes gives the text of the first in document order. For one
        // producer and one date the answer looks like "1|Ombra Test 1.0|1|2026-03-07T09:05:00Z|",
        // so no value may contain a bar itself.
        expr += ", count(" + any + "), '|', string(" + any + "), '|'";
    }
    std::string out =
        fixture::run("xmllint --xpath \"" + expr + ")\" '" + xml.string() + "'", &status);
    EXPECT_EQ(status, 0) << "xmllint does not read the packet as XML";
    std::size_t at = 0;
    for (auto& p : properties) {
        // Cuts out the text up to the next bar and moves at past it. The two calls below therefore
        // have to keep the order of the expression: count first, then text.
        auto field = [&] {
            std::size_t bar = std::min(out.find('|', at), out.size());
            std::string f = out.substr(at, bar - at);
            at = bar + 1;
            return f;
        };
        p.count = std::atoi(field().c_str());
        p.text = field();
    }
    return text_of(fixture::read_file(xml));
}

// The packet becomes object 4, the first after the three of one_page, and the catalog's /Metadata
// refers to it by that number.
tavo::Bytes with_packet(const std::string& description) {
    const std::string xmp =
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>" +
        description + "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
    return fixture::one_page({"<</Type /Metadata /Subtype /XML /Length " +
                              std::to_string(xmp.size()) + ">>\nstream\n" + xmp + "\nendstream"},
                             "/Metadata 4 0 R");
}

TEST(MetaStamp, EverySaveLeavesOneProducerOneModifyDateOneMetadataDate) {
    const std::string pdf_ns(tavo_container::meta::kPdfNamespace);
    const std::string xmp_ns(tavo_container::meta::kXmpNamespace);
    const std::string dc = "xmlns:dc='http://purl.org/dc/elements/1.1/'";
    const std::string title =
        "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Only a "
        "title</rdf:li></rdf:Alt></dc:title>";
    // The cases vary where the old values stand: nowhere, in attributes, in separate descriptions,
    // or under unusual prefixes. An editor that looked only for "pdf:" and "xmp:" elements in the
    // first description would leave the old value beside the new one.
    struct Case {
        const char* name;
        tavo::Bytes pdf;
    } cases[] = {
        {"a packet with only a title",
         with_packet("<rdf:Description rdf:about='' " + dc + ">" + title + "</rdf:Description>")},
        {"its own producer and dates as attributes, the dates under xap:",
         with_packet("<rdf:Description rdf:about='' " + dc + " xmlns:pdf='" + pdf_ns +
                     "' xmlns:xap='" + xmp_ns +
                     "' pdf:Producer='Their Writer 2.0' xap:ModifyDate='2020-01-01T00:00:00Z' "
                     "xap:MetadataDate='2020-01-01T00:00:00Z'>" +
                     title + "</rdf:Description>")},
        {"one description per schema, the first empty with its producer as an attribute",
         with_packet("<rdf:Description rdf:about=\"\" xmlns:pdf='" + pdf_ns +
                     "' pdf:Producer='Their Writer 9'/>\n<rdf:Description rdf:about=\"\" "
                     "xmlns:xmp='" +
                     xmp_ns +
                     "'><xmp:ModifyDate>2020-01-01T00:00:00Z</xmp:ModifyDate>\n"
                     "<xmp:CreatorTool>Their Writer</xmp:CreatorTool></rdf:Description>\n"
                     "<rdf:Description rdf:about=\"\" " +
                     dc + ">" + title + "</rdf:Description>")},
        {"the properties in two descriptions, under prefixes of their own",
         with_packet("<rdf:Description rdf:about='' xmlns:p='" + pdf_ns +
                     "'><p:Producer>Their Writer</p:Producer></rdf:Description>"
                     "<rdf:Description rdf:about='' " +
                     dc + " xmlns:b='" + xmp_ns +
                     "'><b:ModifyDate>2020-01-01T00:00:00Z</b:ModifyDate>" + title +
                     "</rdf:Description>")},
    };
    fixture::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tavo::Bytes file = c.pdf;
        // Each save works on the result of the one before, so from the second on the packet under
        // edit is one this code wrote.
        for (int save = 0; save < 3; ++save) {
            SCOPED_TRACE("save " + std::to_string(save + 1));
            // Time and producer change with each save: 09:05 with 1.0, 10:05 with 1.1, 11:05 with
            // 1.2. With equal values, a save that changed nothing would go unnoticed.
            const std::int64_t now = fixture::kSaveTime + 3600 * save;
            const std::string producer = "Ombra Test 1." + std::to_string(save);
            file = stamp_ok(file, {producer, "Ann Example"}, now);
            const fs::path path = dir / "saved.pdf";
            fixture::write_file(path, file);
            std::string report;
            EXPECT_TRUE(fixture::qpdf_clean(path, &report)) << report;

            std::vector<Property> found = {
                {pdf_ns, "Producer"},
                {xmp_ns, "ModifyDate"},
                {xmp_ns, "MetadataDate"},
                {std::string(tavo_container::meta::kTavoNamespace), "lastSavedBy"},
                {"http://purl.org/dc/elements/1.1/", "title"},
            };
            const std::string printed = read_back(path, found);
            // In the order of found; the two lists are compared by index.
            const std::string expected[] = {producer, meta::w3cdtf(now), meta::w3cdtf(now),
                                            "Ann Example", "Only a title"};
            for (std::size_t i = 0; i < found.size(); ++i) {
                EXPECT_EQ(found[i].count, 1) << found[i].local;
                EXPECT_EQ(found[i].text, expected[i]) << found[i].local;
            }
            // pdfinfo ends its output with a line break that is not in the packet. Apart from
            // that, poppler and qpdf must see the same bytes.
            EXPECT_EQ(printed, loaded(file).packet() + "\n");
        }
    }
}

TEST(MetaStamp, SkippedSilentlyWhenEncryptedOrCertified) {
    // Object 4 is the signature dictionary of the last case, whose /P 1 makes certified_no_changes
    // answer true.
    const std::string certified = "/Perms <</DocMDP 4 0 R>>";
    struct Case {
        const char* name;
        tavo::Bytes pdf;
    } cases[] = {
        {"encrypted, opens freely", fixture::encrypted(fixture::one_page(), "")},
        {"encrypted with a password", fixture::encrypted(fixture::one_page(), "secret")},
        {"certified, no changes",
         fixture::one_page({"<</Type /Sig /Reference [<</TransformMethod /DocMDP "
                            "/TransformParams <</P 1>>>>]>>"},
                           certified)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Encryption and certification are reasons to leave the file alone, not errors, and even a
        // document that cannot be opened without its password has to count as skipped.
        EXPECT_TRUE(std::holds_alternative<meta::Skipped>(
            meta::stamped(c.pdf, kWho, fixture::kSaveTime, fixture::readers())));
        // stamp_for_save gives no update for a skip or for a failure; silence on standard error is
        // what tells the two apart here.
        testing::internal::CaptureStderr();
        auto out = meta::stamp_for_save(c.pdf, kWho, fixture::kSaveTime, fixture::readers());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(out);
    }
}

TEST(MetaStamp, AFailureIsOneLineOnStandardError) {
    std::string broken = text_of(fixture::one_page());
    // The first match is the table's keyword, as "startxref" comes later. The replacement has the
    // same length, so the offsets stay right and startxref leads to a word that is no longer a
    // table.
    broken.replace(broken.find("xref\n"), 4, "xerf");
    for (const tavo::Bytes& pdf : {bytes_of("not a PDF at all"), bytes_of(broken)}) {
        testing::internal::CaptureStderr();
        auto out = meta::stamp_for_save(pdf, kWho, fixture::kSaveTime, fixture::readers());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(out);
        // Exactly one line break: no further messages may come with the failure, from the PDF
        // library for instance.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind("ombra: the save's Info and XMP were not written (", 0), 0u) << err;
        EXPECT_TRUE(err.ends_with("); saved as the window made it\n")) << err;
    }
}

TEST(MetaStamp, CatalogThatIsNotAReferenceFails) {
    // An update replaces an object by writing a new one under its number. A catalog held directly
    // in the trailer has no number, so there is nothing to replace and the stamp must fail.
    auto out =
        meta::stamped(fixture::direct_catalog(), kWho, fixture::kSaveTime, fixture::readers());
    ASSERT_TRUE(std::holds_alternative<tavo::Failure>(out));
    EXPECT_EQ(std::get<tavo::Failure>(out).text, "the file has no document catalog");
}

TEST(MetaDates, W3cdtfAndTheOldCreationDate) {
    EXPECT_EQ(meta::w3cdtf(fixture::kSaveTime), kTime);
    // A save time before 1970 is raised to the epoch. This does not hold for a document's own
    // creation date, where the shape from 1965 expects its year to be kept.
    EXPECT_EQ(meta::w3cdtf(-5), "1970-01-01T00:00:00Z");
    auto doc = loaded(fixture::one_page(
        {"<</CreationDate (D:20240102030405Z) /Title 7 /Subject (x)>>"}, "", "/Info 4 0 R"));
    EXPECT_EQ(meta::old_info_date(doc.info(), fixture::readers()), "2024-01-02T03:04:05Z");
    // A /Title that is a number is treated as missing, not converted to text.
    EXPECT_EQ(meta::info_text(doc.info(), "Title", fixture::readers()), std::nullopt);
    EXPECT_EQ(meta::info_text(doc.info(), "Subject", fixture::readers()), "x");
    // The text is shorter than the 14 digits parse_pdf_date needs, so the date is left out instead
    // of being filled with a made-up one.
    auto bad = loaded(fixture::one_page({"<</CreationDate (yesterday)>>"}, "", "/Info 4 0 R"));
    EXPECT_EQ(meta::old_info_date(bad.info(), fixture::readers()), std::nullopt);
}

}  // namespace
