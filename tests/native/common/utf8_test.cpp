// The shared UTF-8 rules, both replacement rules side by side.
#include "tavo/utf8.hpp"

#include <gtest/gtest.h>

namespace {

namespace utf8 = tavo::utf8;
using utf8::Form;
using utf8::Replace;

const std::string kR = "\xef\xbf\xbd";  // U+FFFD

// Repeats whole strings, so times(2, kR) is two replacement characters, six bytes.
std::string times(int n, const std::string& s) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(Utf8, FormsReplacementsAndWhiteSpace) {
    struct Case {
        std::string in;
        // cut_at_end is for text that stops inside a sequence that was right so far: E2 82 alone
        // is cut, but E2 82 followed by x is invalid. An earlier bad byte also makes it invalid,
        // even when the end is cut too.
        Form form;
        // E2 82 could still have become a character, so together they give one replacement. A0 can
        // never follow ED, so ED A0 80 gives three, the same as by bytes.
        std::string lossy;      // one U+FFFD per maximal ill-formed subpart
        std::string each_byte;  // one U+FFFD per bad byte
        // Bad bytes are kept as they are: "a", FF and a space lose only the space.
        std::string trimmed;
    } cases[] = {
        {"plain", Form::valid, "plain", "plain", "plain"},
        {"", Form::valid, "", "", ""},
        {"\xe3\x80\x80 x\xc2\xa0\t", Form::valid, "\xe3\x80\x80 x\xc2\xa0\t",
         "\xe3\x80\x80 x\xc2\xa0\t", "x"},
        {"\xe2\x80\xa8\xe2\x80\x8bx", Form::valid, "\xe2\x80\xa8\xe2\x80\x8bx",
         "\xe2\x80\xa8\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // ZWSP is not white space
        {"\xf0\x9f\x98\x80", Form::valid, "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80",
         "\xf0\x9f\x98\x80"},
        {"\xF0\x9F\x93\x84 r\xC3\xA9sum\xC3\xA9", Form::valid,
         "\xF0\x9F\x93\x84 r\xC3\xA9sum\xC3\xA9", "\xF0\x9F\x93\x84 r\xC3\xA9sum\xC3\xA9",
         "\xF0\x9F\x93\x84 r\xC3\xA9sum\xC3\xA9"},
        {"a\xff ", Form::invalid, "a" + kR + " ", "a" + kR + " ", "a\xff"},
        {"\xc0\x80", Form::invalid, times(2, kR), times(2, kR), "\xc0\x80"},          // overlong
        {"\xC0\xAF", Form::invalid, times(2, kR), times(2, kR), "\xC0\xAF"},          // overlong
        {"\xed\xa0\x80", Form::invalid, times(3, kR), times(3, kR), "\xed\xa0\x80"},  // surrogate
        {"\xf4\x90\x80\x80", Form::invalid, times(4, kR), times(4, kR), "\xf4\x90\x80\x80"},
        {"\xe2\x82", Form::cut_at_end, kR, times(2, kR), "\xe2\x82"},  // cut short
        {"\xf0\x9f\x98", Form::cut_at_end, kR, times(3, kR), "\xf0\x9f\x98"},
        {"a\xFF"
         "b\xC3\xA9\xE2\x82",
         Form::invalid, "a" + kR + "b\xC3\xA9" + kR, "a" + kR + "b\xC3\xA9" + times(2, kR),
         "a\xFF"
         "b\xC3\xA9\xE2\x82"},
        {"\xe2\x82x", Form::invalid, kR + "x", times(2, kR) + "x", "\xe2\x82x"},
    };
    for (const auto& c : cases) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(c.in.data());
        EXPECT_EQ(utf8::form({b, c.in.size()}), c.form) << c.in;
        // Text cut at its end counts as not valid here, although form tells it apart from invalid.
        EXPECT_EQ(utf8::valid(c.in), c.form == Form::valid) << c.in;
        // With no rule given, lossy replaces by subpart.
        EXPECT_EQ(utf8::lossy(c.in), c.lossy) << c.in;
        EXPECT_EQ(utf8::lossy(c.in, Replace::each_byte), c.each_byte) << c.in;
        EXPECT_EQ(utf8::trim(c.in), c.trimmed) << c.in;
        // Decoding and counting follow the same rules as the lossy text.
        for (Replace rule : {Replace::subpart, Replace::each_byte}) {
            // For E2 82 x, decoding gives two code points by subpart and three by bytes; encoding
            // them must give the lossy text again, and count must match without the caller
            // decoding.
            const std::u32string points = utf8::decode(c.in, rule);
            EXPECT_EQ(utf8::encode(points), utf8::lossy(c.in, rule)) << c.in;
            EXPECT_EQ(utf8::count(c.in, rule), points.size()) << c.in;
        }
    }
}

}  // namespace
