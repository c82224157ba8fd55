/*
 * Checks the text-level parts of PDF signing: dates in both directions, text strings in both
 * directions, and the test for a certification that allows no changes. The date and string cases
 * are plain tables compared with exact seconds or bytes. The certification cases instead go
 * through pdftest, which writes a whole PDF that QPDF parses before pades inspects it.
 */
#include <gtest/gtest.h>

#include "pdf_writer.hpp"
#include "signing/pades.hpp"
#include "signing/signing.hpp"

namespace {

using namespace tavoombra::signing;

TEST(PdfDates, Formatting) {
    struct Case {
        std::int64_t seconds;
        const char* pdf;
        const char* iso;
    };
    // Negative seconds count back from 1970, so -1 is the last second of 1969. The year is padded
    // to four characters, sign included, giving -001 for the year before 0000, and it widens to
    // five digits from 10000 on.
    const Case cases[] = {
        {0, "D:19700101000000+00'00'", "1970-01-01T00:00:00Z"},
        {1700000000, "D:20231114221320+00'00'", "2023-11-14T22:13:20Z"},
        {-1, "D:19691231235959+00'00'", "1969-12-31T23:59:59Z"},
        {951782400, "D:20000229000000+00'00'", "2000-02-29T00:00:00Z"},
        {-62135596800, "D:00010101000000+00'00'", "0001-01-01T00:00:00Z"},
        {-62167219200 - 86400, "D:-0011231000000+00'00'", "-001-12-31T00:00:00Z"},
        {253402300800, "D:100000101000000+00'00'", "10000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pdf_date(c.seconds), c.pdf) << c.seconds;
        EXPECT_EQ(iso(c.seconds), c.iso) << c.seconds;
    }
    // The extremes format without overflow.
    EXPECT_FALSE(iso(INT64_MIN).empty());
    EXPECT_FALSE(iso(INT64_MAX).empty());
}

TEST(PdfDates, Parsing) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    // Missing parts default to January, the first and midnight, and a lone digit is dropped.
    // Values out of range carry over: month 13 of 2024 is January 2025, day 00 is the last of
    // December. An offset is subtracted to reach UTC, so +05'30' turns 12:34:56 into 07:04:56. By
    // that rule 2024-05-06 is the year 2024 with offset -05:06, 18360 seconds after midnight.
    const Case cases[] = {
        {"D:2024", 1704067200},
        {"2024", 1704067200},
        {"D:20241", 1704067200},
        {"  D:20240229123456+05'30'\n ", 1709190296},
        {"  D:20240229123456Z\n ", 1709210096},
        {"D:20240229123456'", 1709210096},
        {"D:202413", 1735689600},
        {"D:20240100", 1703980800},
        {"D:20240001", 1701388800},
        {"D:2024010124", 1704153600},
        {"D:20240229123456+5", 1709210096},
        {"D:2024-05-06", 1704085560},
        {"D:20240101000000-0130", 1704067200 + 5400},
        {"D:20240101000000+01'00'99", 1704067200 - 3600},
        {"D:19691231235959", -1},
        {"\u00A0D:2024\u3000", 1704067200},
        {"D:123", std::nullopt},
        {"", std::nullopt},
        {"D:", std::nullopt},
        {"d:2024", std::nullopt},
        {"D: 2024", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_pdf_date(c.text), c.seconds) << c.text;
}

TEST(PdfText, Decoding) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // The leading mark picks the decoding: FE FF means big-endian UTF-16, EF BB BF means UTF-8,
    // and otherwise each byte becomes the character of the same number, so E9 gives C3 A9. Lone
    // surrogates and broken UTF-8 become U+FFFD, while an odd last UTF-16 byte is dropped.
    // Explicit lengths keep the zero bytes in the literals.
    const Case cases[] = {
        {std::string("\xFE\xFF\x00\x41\xD8\x3D\xDE\x00", 8), "A\xF0\x9F\x98\x80"},
        {std::string("\xFE\xFF\x00", 3), ""},
        {"\xFE\xFF", ""},
        {std::string("\xFE\xFF\xD8\x3D\x00\x41", 6),
         "\xEF\xBF\xBD"
         "A"},
        {std::string("\xFE\xFF\xDE\x00", 4), "\xEF\xBF\xBD"},
        {"\xEF\xBB\xBF"
         "A",
         "A"},
        {"\xEF\xBB\xBF"
         "A\xC3",
         "A\xEF\xBF\xBD"},
        {"\xEF\xBB", "\xC3\xAF\xC2\xBB"},
        {"A\xE9", "A\xC3\xA9"},
        {"\x80", "\xC2\x80"},
        {"\xAD", "\xC2\xAD"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(pades::decode_text(c.bytes), c.text) << c.text;
}

TEST(PdfText, Encoding) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    // Plain ASCII is stored unchanged; one character beyond it switches the whole string to UTF-16
    // with a mark. Zürich takes 2 bytes for the mark and 6 times 2 for the letters, 14 in all.
    const Case cases[] = {
        {"Paris", "Paris"},
        {"", ""},
        {"Z\xC3\xBCrich",
         std::string("\xFE\xFF\x00\x5A\x00\xFC\x00\x72\x00\x69\x00\x63\x00\x68", 14)},
        {"\xF0\x9F\x98\x80", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6)},
    };
    for (const auto& c : cases) {
        auto s = pades::text_string(c.text);
        ASSERT_TRUE(s.isString());
        EXPECT_EQ(s.getStringValue(), c.bytes) << c.text;
        EXPECT_EQ(pades::decode_text(s.getStringValue()), c.text);
    }
}

bool certified(const std::string& pdf) {
    QPDF q;
    q.setSuppressWarnings(true);
    // With recovery off, a wrong cross-reference offset throws instead of being repaired, so a
    // mistake in a handwritten PDF shows itself. It must be set before the file is processed.
    q.setAttemptRecovery(false);
    // QPDF reads from this buffer without copying it, so pdf has to outlive q.
    q.processMemoryFile("test.pdf", pdf.data(), pdf.size());
    return pades::certified_no_changes(q);
}

TEST(PdfText, CertifiedNoChanges) {
    using pdftest::make;
    using pdftest::with_perms;
    const std::string direct_p1 =
        "<< /DocMDP << /Type /Sig /Reference [ << /TransformMethod /DocMDP /TransformParams << /P "
        "1 /V /1.2 >> >> ] >> >>";
    struct Case {
        const char* label;
        std::string pdf;
        bool certified;
    };
    // Indirect objects are followed down to /TransformParams, but /P itself must be a direct
    // integer 1: neither 1.0 nor a reference to 1 counts. Entries of /Reference that do not
    // qualify are passed over, so a later /P 1 still certifies. Extra objects given to with_perms
    // start at number 3, which the references here rely on.
    const Case cases[] = {
        {"no /Perms", make({"<< /Type /Catalog /Pages 2 0 R >>", pdftest::kPages}), false},
        {"all direct, /P 1", with_perms(direct_p1), true},
        {"all indirect, /P 1",
         with_perms("3 0 R", {"<< /DocMDP 4 0 R >>", "<< /Type /Sig /Reference 5 0 R >>",
                              "[ 6 0 R ]", "<< /TransformParams 7 0 R >>", "<< /P 1 >>"}),
         true},
        {"direct catalog in the trailer",
         make({pdftest::kPages}, "<< /Type /Catalog /Pages 1 0 R /Perms " + direct_p1 + " >>"),
         true},
        {"/P 2", with_perms("<< /DocMDP << /Reference [ << /TransformParams << /P 2 >> >> ] >> >>"),
         false},
        {"/P 3", with_perms("<< /DocMDP << /Reference [ << /TransformParams << /P 3 >> >> ] >> >>"),
         false},
        {"no /P",
         with_perms("<< /DocMDP << /Reference [ << /TransformParams << /V /1.2 >> >> ] >> >>"),
         false},
        {"/P 1.0",
         with_perms("<< /DocMDP << /Reference [ << /TransformParams << /P 1.0 >> >> ] >> >>"),
         false},
        {"indirect /P",
         with_perms("<< /DocMDP << /Reference [ << /TransformParams << /P 3 0 R >> >> ] >> >>",
                    {"1"}),
         false},
        {"second reference entry",
         with_perms("<< /DocMDP << /Reference [ 5 << /TransformParams << /P 2 >> >> << "
                    "/TransformParams << /P 1 >> >> ] >> >>"),
         true},
        {"/Reference not an array",
         with_perms("<< /DocMDP << /Reference << /TransformParams << /P 1 >> >> >> >>"), false},
        {"/Perms unresolvable", with_perms("9 0 R"), false},
        {"/DocMDP a name", with_perms("<< /DocMDP /X >>"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(certified(c.pdf), c.certified) << c.label;
}

}  // namespace
