// The module's pure rules: names, front matter, quote capping, UTF-8 and anchors.
#include "markdown/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markdown/markdown.hpp"
#include "markdown/convert.hpp"

namespace md = tavoombra::markdown;

TEST(MarkdownText, Names) {
    // The last extension decides and letter case does not matter, so "a.md.txt" fails although
    // ".md" occurs in it. A bare ".md" has no stem and fails, and so does "dir.md/a", whose dot
    // belongs to a directory. The \xFF row checks that a byte outside ASCII is simply no match.
    const std::vector<std::pair<std::string, bool>> markdown = {
        {"a.md", true},      {"a.MD", true},   {"a.Markdown", true}, {"a.mkd", true},
        {"a.mdown", true},   {"a.txt", false}, {".md", false},       {"md", false},
        {"a.md.txt", false}, {"a.mdx", false}, {"dir.md/a", false},  {"a.m\xFF", false},
    };
    for (const auto& [name, want] : markdown) EXPECT_EQ(md::named_markdown(name), want) << name;
    const std::vector<std::pair<std::string, bool>> pictures = {
        {"a.png", true},        {"a.JPG", true},   {"a.jpeg", true},  {"a.gif", true},
        {"a.webp", true},       {"a.avif", true},  {"a.bmp", true},   {"a.ICO", true},
        {"a.svg", true},        {"a.tiff", false}, {"a.svgz", false}, {"png", false},
        {"a.p\xC3\xA9", false},
    };
    for (const auto& [name, want] : pictures) EXPECT_EQ(md::named_picture(name), want) << name;
}

TEST(MarkdownText, FrontMatter) {
    struct Row {
        std::string text;
        std::optional<std::string> front;
        std::string body;
    };
    // The opening fence has to be the very first line, exactly "---". Three dashes or three dots
    // close the block, with or without a line end, but a trailing blank spoils either fence. A
    // rejected block leaves the whole text as the body.
    const std::vector<Row> rows = {
        {"---\na: 1\n---\nbody", "a: 1\n", "body"},
        {"---\r\na: 1\r\n---\r\nbody", "a: 1\r\n", "body"},
        {"---\na: 1\n...\nbody", "a: 1\n", "body"},
        {"---\n---\n", "", ""},
        {"---\na\n---", "a\n", ""},
        {"---\na\n--- \nb\n", std::nullopt, "---\na\n--- \nb\n"},
        {"---\nnever closed\n", std::nullopt, "---\nnever closed\n"},
        {"--- \na\n---\n", std::nullopt, "--- \na\n---\n"},
        {"---", std::nullopt, "---"},
        {"x\n---\na\n---\n", std::nullopt, "x\n---\na\n---\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const md::Split s = md::split_front_matter(r.text);
        // Absence must stay distinct from an empty block: "---\n---\n" yields front matter that is
        // present but "".
        EXPECT_EQ(s.front_matter ? std::optional<std::string>(*s.front_matter) : std::nullopt,
                  r.front);
        EXPECT_EQ(s.body, r.body);
    }
}

TEST(MarkdownText, QuoteCap) {
    const std::string forty(40, '>');
    // Of the forty markers eight are dropped, and one space separates the kept 32 from the text.
    EXPECT_EQ(md::cap_quotes(forty + "text\n"), std::string(32, '>') + " text\n");
    // Exactly the limit: nothing is copied.
    EXPECT_FALSE(md::cap_quotes(std::string(32, '>') + " text\n").has_value());
    EXPECT_FALSE(md::cap_quotes("").has_value());
    // Blanks and tabs between the markers count toward the run, line ends are kept, and other
    // lines are copied as they are.
    std::string spaced;
    // Thirty-three markers are one past the limit. The rewritten run loses its inner blanks, while
    // the blank before \r\n belongs to the text and stays.
    for (int i = 0; i < 33; ++i) spaced += "> \t";
    EXPECT_EQ(md::cap_quotes("a\r\n" + spaced + "x \r\n>b"),
              "a\r\n" + std::string(32, '>') + " x \r\n>b");
    // The space is written even when the input ends inside the run.
    EXPECT_EQ(md::cap_quotes(forty), std::string(32, '>') + " ");
}

TEST(MarkdownText, Utf8) {
    using md::text::valid_utf8;
    EXPECT_TRUE(valid_utf8("plain ascii text that is longer than eight bytes"));
    EXPECT_TRUE(valid_utf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    // In order: a cut-off sequence, two overlong forms, a surrogate, a value above U+10FFFF, a
    // byte UTF-8 does not use, a stray continuation byte after eight ASCII ones, and another
    // cut-off sequence.
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                            "\xFF", "abcdefgh\x80", "\xE2\x82"}) {
        EXPECT_FALSE(valid_utf8(bad)) << bad;
    }
    // The incomplete pair \xE2\x82 becomes one replacement character, not two. The literals are
    // split because a hex escape would otherwise swallow the letters b and c.
    EXPECT_EQ(md::text::lossy_utf8("a\xFF"
                                   "b\xE2\x82"
                                   "c"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD"
              "c");
}

TEST(MarkdownText, AnchorRule) {
    // Letters are lower-cased beyond ASCII too, punctuation and emoji vanish, and each space
    // becomes its own hyphen. "C++ & Rust" therefore gives "c--rust": the "&" goes but both spaces
    // around it remain. Combining accents are kept and not composed.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Hello World", "hello-world"},
        {"  Two  blanks ", "--two--blanks-"},
        {"C++ & Rust: 2024!", "c--rust-2024"},
        {"snake_case and kebab-case", "snake_case-and-kebab-case"},
        {"\xC3\x9C"
         "ber \xC3\x89t\xC3\xA9",
         "\xC3\xBC"
         "ber-\xC3\xA9t\xC3\xA9"},
        {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
         "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"e\xCC\x81", "e\xCC\x81"},
        {"emoji \xF0\x9F\x8E\x89 gone", "emoji--gone"},
        {"\xE2\x80\x94 dash", "-dash"},
        {"", ""},
    };
    for (const auto& [text, id] : rows) EXPECT_EQ(md::detail::anchor_base(text), id) << text;
}
