// The XMP packet and PDF date writer.
#include <gtest/gtest.h>

#include "tavo-container/meta.hpp"

namespace {

using tavo_container::meta::pdf_date;
using tavo_container::meta::xmp_packet;
using tavo_container::meta::XmpFields;

// The accepted forms are a date alone, or a date with a time down to the second and a zone. Digits
// are checked for their place and not their range, so month 13 passes. Outer white space is
// trimmed, lower-case t and z are taken, and a fraction is dropped but needs at least one digit.
// An offset needs its colon.
TEST(PdfDate, Table) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    } cases[] = {
        {"2026-03-07T09:05:00Z", "D:20260307090500Z"},
        {" 2026-03-07t09:05:00z\n", "D:20260307090500Z"},
        {"2024-01-02T03:04:05.123+02:00", "D:20240102030405+02'00'"},
        {"2024-01-02T03:04:05-11:30", "D:20240102030405-11'30'"},
        {"2024-01-02", "D:20240102"},
        {"2024-13-45T99:99:99Z", "D:20241345999999Z"},
        {"2024-01-02T03:04Z", std::nullopt},
        {"2024-01-02T03:04:05", std::nullopt},
        {"2024-01-02T03:04:05.Z", std::nullopt},
        {"2024-01-02T03:04:05+0200", std::nullopt},
        {"2024-1-02", std::nullopt},
        {"", std::nullopt},
        {"2024-01-02 03:04:05Z", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pdf_date(c.in), c.out) << c.in;
}

TEST(XmpPacket, NewPacketInOrderWithEscapes) {
    // The values are matched by position: producer, save time, tool, title, author, last saver,
    // creation time.
    XmpFields f{"Ombra <1.0> & \"friends\"",
                "2026-03-07T09:05:00Z",
                "Writer",
                "A 'title'",
                "Ann",
                "Bob & Co",
                "2024-01-02T03:04:05Z"};
    std::string p = xmp_packet(f);
    EXPECT_EQ(p.find('\n'), std::string::npos);
    // rfind from position 0 can match at the very start only, so this checks how the packet
    // begins.
    EXPECT_EQ(p.rfind("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>", 0), 0u);
    // One unbroken search string also proves the order and that nothing stands between the
    // elements. The save time fills both ModifyDate and MetadataDate.
    EXPECT_NE(p.find("<pdf:Producer>Ombra &lt;1.0&gt; &amp; &quot;friends&quot;</pdf:Producer>"
                     "<xmp:CreatorTool>Writer</xmp:CreatorTool>"
                     "<xmp:ModifyDate>2026-03-07T09:05:00Z</xmp:ModifyDate>"
                     "<xmp:MetadataDate>2026-03-07T09:05:00Z</xmp:MetadataDate>"
                     "<xmp:CreateDate>2024-01-02T03:04:05Z</xmp:CreateDate>"
                     "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">A &apos;title&apos;"
                     "</rdf:li></rdf:Alt></dc:title>"
                     "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator>"
                     "<xmpMM:History>"),
              std::string::npos)
        << p;
    EXPECT_NE(p.find("<stEvt:when>2026-03-07T09:05:00Z</stEvt:when>"), std::string::npos);
    EXPECT_NE(p.find("<tavo:lastSavedBy>Bob &amp; Co</tavo:lastSavedBy></rdf:Description>"),
              std::string::npos);
    EXPECT_NE(p.find("xmlns:tavo=\"https://tavo.studio/ns/meta/1.0/\""), std::string::npos);
    EXPECT_TRUE(p.ends_with("</x:xmpmeta><?xpacket end=\"w\"?>"));
}

TEST(XmpPacket, OptionalFieldsLeftOut) {
    // An empty tool falls back to the producer, an empty author counts as none, and a creation
    // time that is not a date is dropped instead of copied.
    XmpFields f{"Ombra", "2026-03-07T09:05:00Z", "", std::nullopt, "", std::nullopt, "not a date"};
    std::string p = xmp_packet(f);
    EXPECT_NE(p.find("<xmp:CreatorTool>Ombra</xmp:CreatorTool>"), std::string::npos);
    // The bracket in "<tavo:" limits that search to elements, so a namespace declaration would not
    // match.
    for (const char* absent : {"CreateDate", "dc:title", "dc:creator", "xmpMM:History", "<tavo:"}) {
        EXPECT_EQ(p.find(absent), std::string::npos) << absent;
    }
}

}  // namespace
