// The converter's HTML, option by option: one table of inputs with the fragments each must and
// must not produce, then the guards against hostile text and the edges of size and nesting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "markdown/markdown.hpp"
#include "markdown/text.hpp"
#include "plain_converter.hpp"

using tavoombra::markdown::kMaxHtml;
using tavoombra::markdown::to_html;
using tavoombra::markdown::testing::plain_html;

namespace {

// Fragments are looked up as plain substrings of the finished HTML. A fragment that runs over
// several tags and line ends therefore also fixes what stands next to what, while separate
// fragments say nothing about their order.
struct Case {
    const char* name;
    std::string input;
    // One occurrence of a fragment is enough, so a case that cares how often something appears has
    // to spell the repeats out within one fragment.
    std::vector<std::string> expected;
    // These catch markup that was left over or written twice, such as a marker still standing in
    // the text beside the element it should have become.
    std::vector<std::string> forbidden;
};

// A failed conversion is recorded without ending the test, and the empty string stands in for the
// HTML. Forbidden fragments are trivially absent from an empty string, so it is the expectation
// here that keeps such a case from passing.
std::string html_of(std::string_view text) {
    auto html = to_html(text);
    EXPECT_TRUE(html.ok()) << html.error();
    return html.ok() ? *html : std::string();
}

// The search moves on by one character after a hit, so overlapping hits count: "aa" is found twice
// in "aaa". The pieces counted in these tests cannot overlap themselves. An empty piece would give
// the text's length plus one.
std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// The full length is reserved first, so the inputs of a megabyte and more that the guard tests
// build are not copied again and again while they grow.
std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.append(unit);
    return out;
}

// The table is built on the first call and lives until the program ends, so the reference may be
// kept. Adding a row is all a new case needs: EveryOption runs each row and names it in its
// failures.
const std::vector<Case>& cases() {
    // Some rows pin a rule by its numbers. A body row of two cells under three headers gets an
    // empty third cell, which takes the third column's alignment. Headings "a-1", "a", "a" get the
    // ids a-1, a and a-2, because the suffix 1 is already taken when the second "a" asks for it.
    // In the heading id rule, letters are lowered, spaces become hyphens and most punctuation
    // goes, so the space before "-dash-" and its own hyphen leave two hyphens in a row.
    static const std::vector<Case> all = {
        // GitHub's extensions of the library
        {"strikethrough", "~~gone~~ and ~one~", {"<del>gone</del>", "<del>one</del>"}, {"~~"}},
        {"table",
         "| a | b | c |\n|:--|--:|:-:|\n| 1 | 2 |\n",
         {"<table>", "<th align=\"left\">a</th>", "<th align=\"right\">b</th>",
          "<th align=\"center\">c</th>", "<td align=\"left\">1</td>", "<td align=\"center\"></td>"},
         {"<p>|"}},
        {"autolink url",
         "see https://example.com/x.",
         {"<a href=\"https://example.com/x\">https://example.com/x</a>."},
         {}},
        {"autolink www", "www.example.com", {"<a href=\"http://www.example.com\">"}, {}},
        {"autolink email", "me@example.com", {"<a href=\"mailto:me@example.com\">"}, {}},
        {"task list",
         "- [ ] open\n- [x] done\n- plain\n",
         {"<ul class=\"contains-task-list\">",
          "<li class=\"task-list-item\"><input type=\"checkbox\" class=\"task-list-item-checkbox\" "
          "disabled=\"\" /> open</li>",
          "<input type=\"checkbox\" class=\"task-list-item-checkbox\" checked=\"\" disabled=\"\" "
          "/> "
          "done",
          "<li>plain</li>"},
         {"<li><input"}},
        {"ordered task list",
         "3. [ ] three\n",
         {"<ol class=\"contains-task-list\" start=\"3\">", "class=\"task-list-item\""},
         {"<ol start"}},
        {"strict task markers", "- [y] no\n- [ ]no\n", {"<li>[y] no</li>"}, {"task-list-item"}},
        {"footnotes",
         "Text[^n].\n\n[^n]: The note.\n",
         {"<sup class=\"footnote-ref\"><a href=\"#fn-n\"", "<section class=\"footnotes\"",
          "The note."},
         {"[^n]"}},
        // The program's own syntax
        {"description list",
         "Term\n: Its details\n",
         {"<dl>\n<dt>Term</dt>\n<dd>\n<p>Its details</p>\n</dd>\n</dl>"},
         {"<p>Term", ": Its"}},
        {"description list, two details and a second term",
         "One\n: first\n: second\n\nTwo\n: third\n",
         {"<dl>\n<dt>One</dt>\n<dd>\n<p>first</p>\n</dd>\n<dd>\n<p>second</p>\n</dd>\n<dt>Two</"
          "dt>"},
         {"</dl>\n<dl>"}},
        {"details after a blank line",
         "Term\n\n: Its details\n",
         {"<dl>\n<dt>Term</dt>\n<dd>\n<p>Its details</p>\n</dd>\n</dl>"},
         {"<p>Term", ": Its"}},
        {"two terms with blank lines between",
         "One\n\n: first\n\nTwo\n\n\n: second\n\n: third\n",
         {"<dl>\n<dt>One</dt>\n<dd>\n<p>first</p>\n</dd>\n<dt>Two</dt>\n<dd>\n<p>second</p>\n</dd>"
          "\n<dd>\n<p>third</p>\n</dd>\n</dl>"},
         {"</dl>\n<dl>", "<p>: "}},
        {"more details after a blank line",
         "Term\n: a\n\n: b\n",
         {"<dt>Term</dt>\n<dd>\n<p>a</p>\n</dd>\n<dd>\n<p>b</p>\n</dd>\n</dl>"},
         {"<p>: b"}},
        {"loose details with a second paragraph",
         "Term\n\n: first\n\n  more\n\nafter\n",
         {"<dd>\n<p>first</p>\n<p>more</p>\n</dd>\n</dl>\n<p>after</p>"},
         {}},
        {"no details after a blank line without a term",
         "\n: start\n\n# Title\n\n: heading\n\n- item\n\n: list\n\n    code\n\n: code\n",
         {"<p>: start</p>", "<p>: heading</p>", "<p>: list</p>", "<p>: code</p>"},
         {"<dd>", "<dt>"}},
        {"link definitions between are no term",
         "Para\n\n[a]: /u\n\n: one\n\nTerm\n: a\n\n[b]: /v\n\n: two\n\nLast\n\n[c]: /w\n: three\n"
         "\nT\n: b\n\n[d]: /x\n: four\n",
         {"<p>Para</p>\n<p>: one</p>", "<dd>\n<p>a</p>\n</dd>\n</dl>\n<p>: two</p>",
          "<p>Last</p>\n<dl>\n<dd>\n<p>three</p>", "<p>b</p>\n</dd>\n</dl>\n<dl>\n<dd>\n<p>four</p>"},
         {"<dt>Para", "<p>one", "<p>two", "<dt>Last"}},
        {"loose details in a list item",
         "- Term\n\n  : details\n",
         {"<li>\n<dl>\n<dt>Term</dt>\n<dd>\n<p>details</p>\n</dd>\n</dl>\n</li>"},
         {"<p>: "}},
        {"loose details in a block quote",
         "> Term\n>\n> : details\n",
         {"<blockquote>\n<dl>\n<dt>Term</dt>\n<dd>\n<p>details</p>\n</dd>\n</dl>\n</blockquote>"},
         {"<p>: "}},
        {"description details hold blocks",
         "Term\n: - a\n  - b\n\n  more\n",
         {"<dd>\n<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n<p>more</p>\n</dd>"},
         {}},
        {"details without a term", ": alone\n", {"<p>: alone</p>"}, {"<dd>"}},
        {"description list in an alert",
         "> [!TIP]\n> Term\n> : details\n",
         {"<p class=\"markdown-alert-title\">Tip</p>\n<dl>\n<dt>Term</dt>"},
         {"[!TIP]"}},
        {"details after a tab", "Term\n:\tx\n", {"<dd>\n<p>x</p>"}, {}},
        {"note alert",
         "> [!NOTE]\n> Read this.\n",
         {"<div class=\"markdown-alert markdown-alert-note\">\n<p class=\"markdown-alert-title\">"
          "Note</p>\n<p>Read this.</p>\n</div>"},
         {"<blockquote>", "[!NOTE]"}},
        {"alert kinds in any case",
         "> [!tip]\n> a\n\n> [!Important]\n> b\n\n> [!WARNING]\n> c\n\n> [!caution]\n> d\n",
         {"markdown-alert-tip\">\n<p class=\"markdown-alert-title\">Tip</p>",
          "markdown-alert-important", "markdown-alert-warning", "markdown-alert-caution",
          "<p class=\"markdown-alert-title\">Caution</p>"},
         {"<blockquote>"}},
        {"alert body in later paragraphs",
         "> [!NOTE]\n>\n> Later.\n",
         {"<p class=\"markdown-alert-title\">Note</p>\n<p>Later.</p>"},
         {"[!NOTE]"}},
        {"no alert without a body or with text on the marker line",
         "> [!NOTE]\n\n> [!NOTE] same line\n\n> [!NOPE]\n> x\n",
         {"<blockquote>\n<p>[!NOTE]</p>", "<p>[!NOTE] same line</p>", "<p>[!NOPE]\nx</p>"},
         {"markdown-alert"}},
        {"inline formula keeps escapes, entities and lone stars as written",
         "A $a * b \\{x\\} &amp;$ B",
         {"<span data-math-style=\"inline\">a * b \\{x\\} &amp;amp;</span>"},
         {"<em>"}},
        {"emphasis is no part of a formula",
         "A $a*b*c$ B and *c $d* e$",
         {"A $a<em>b</em>c$ B and <em>c $d</em> e$"},
         {"data-math-style"}},
        {"display formula",
         "$$\\sum_i x_i$$",
         {"<span data-math-style=\"display\">\\sum_i x_i</span>"},
         {"<em>"}},
        {"display formula over lines, inline formula within one",
         "$$\n\\int_0^1 x\n$$\n\nand $a\nb$ c\n",
         {"<p><span data-math-style=\"display\">\n\\int_0^1 x\n</span></p>", "and $a\nb$ c"},
         {"data-math-style=\"inline\""}},
        {"math in code", "$`a_1 < b`$", {"<code data-math-style=\"inline\">a_1 &lt; b</code>"}, {}},
        {"math code block",
         "```math\nx^2\n```\n",
         {"<pre><code class=\"language-math\" data-math-style=\"display\">x^2\n</code></pre>"},
         {}},
        {"dollars that are not formulas",
         "It costs $5 and $10.\n\nOr $ 3$ and 4$ .\n",
         {"It costs $5 and $10.", "Or $ 3$ and 4$ ."},
         {"data-math-style"}},
        {"escaped dollar", "\\$x$", {"$x$"}, {"data-math-style"}},
        {"formula in a heading anchor",
         "# Mass $m^2$",
         {"<h1 id=\"mass-m2\">", "data-heading-content=\"Mass m^2\""},
         {}},
        {"headings with nothing to name them by",
         "#\n\n## !!\n\n# x\n",
         {"<h1></h1>\n<h2>!!</h2>\n<h1 id=\"x\">"},
         {"id=\"\"", "href=\"#\""}},
        {"heading ids repeat with numbers",
         "# Intro\n## Intro\n### Intro\n",
         {"<h1 id=\"intro\"><a href=\"#intro\" aria-hidden=\"true\" class=\"anchor\" "
          "data-heading-content=\"Intro\"></a>Intro</h1>",
          "<h2 id=\"intro-1\">", "<h3 id=\"intro-2\">"},
         {}},
        {"heading id rule",
         "## Hello, *World*! `x.y` Ünï_z -dash-\n",
         {"<h2 id=\"hello-world-xy-ünï_z--dash-\">",
          "data-heading-content=\"Hello, World! x.y Ünï_z -dash-\""},
         {}},
        {"heading id that a literal suffix took",
         "# a-1\n# a\n# a\n",
         {"<h1 id=\"a-1\">", "<h1 id=\"a\">", "<h1 id=\"a-2\">"},
         {}},
        {"heading content is escaped",
         "# x \" < & y",
         {"data-heading-content=\"x &quot; &lt; &amp; y\""},
         {}},
        {"setext heading", "Title\n=====\n", {"<h1 id=\"title\">"}, {}},
        {"code block language class",
         "```rust  extra\nfn main() {}\n```\n",
         {"<pre><code class=\"language-rust\">fn main() {}"},
         {"lang=", "data-meta"}},
        // What stays as written
        {"raw HTML kept",
         "<script>alert(1)</script>\n\nx <iframe src=\"a\"></iframe>\n",
         {"<script>alert(1)</script>", "<iframe src=\"a\"></iframe>"},
         {"&lt;script", "raw HTML omitted"}},
        {"dangerous link kept",
         "[x](javascript:alert(1))",
         {"<a href=\"javascript:alert(1)\">x</a>"},
         {}},
        {"no hard line breaks", "a\nb", {"<p>a\nb</p>"}, {"<br"}},
        {"no smart punctuation",
         "\"q\" -- x...",
         {"&quot;q&quot; -- x..."},
         {"\xE2\x80\x9C", "\xE2\x80\x93", "\xE2\x80\xA6"}},
        {"extensions that stay off",
         "^sup^ ||spoiler|| [[Wiki]] :smile: ^[inline note]\n",
         {"^sup^ ||spoiler|| [[Wiki]] :smile: ^[inline note]"},
         {"<sup>", "<span class=\"spoiler", "\xF0\x9F\x98\x84"}},
        {"no source positions", "# a\n\n- b\n", {"<li>b</li>"}, {"data-sourcepos"}},
        {"reference definition used twice with its title",
         "[a] [a]\n\n[a]: /u \"T\"\n",
         {"<a href=\"/u\" title=\"T\">a</a> <a href=\"/u\" title=\"T\">a</a>"},
         {"\x01"}},
        {"reference in a picture's description",
         "![see [a]](p.png)\n\n[a]: /u\n",
         {"<img src=\"p.png\" alt=\"see a\" />"},
         {"\x01"}},
        {"definitions in the last paragraph",
         "[a]\n\n[a]: /last",
         {"<a href=\"/last\">a</a>"},
         {"[a]:"}},
        {"definitions in the last paragraph after CR", "[a]\r\r[a]: /cr\r", {"href=\"/cr\""}, {}},
        {"a text that does not end a line", "*a*", {"<p><em>a</em></p>"}, {}},
        {"empty text", "", {}, {"<"}},
        {"a character the library's footnote brackets cut",
         "[^[]\n\xE2\x82\xAC> -]",
         {"<p>[^[]\n\xEF\xBF\xBD]</p>"},
         {"\xE2"}},
    };
    // The rows above are the only place where the expected HTML of an option is written out; the
    // tests further down look at size, time and independence.
    return all;
}

}  // namespace

// The two outputs are compared whole, so none of the samples may hold a heading, a formula, an
// alert or a description list: the converter adds markup of its own to those. They press on
// references, tables, footnotes, addresses and the way the last paragraph is closed.
TEST(MarkdownHtml, SameAsTheLibraryWhereNothingIsAdded) {
    const std::vector<std::string> samples = {
        "*a* **b** _c_ `d` [e](/f \"g\") ![h](i.png) <span>j</span> &amp; &#35;\n",
        "[ref] [text][ref] [ref][] ![pic][ref]\n\n[ref]: /u?q=1&r=2 'T'\n[other]: </a b>\n",
        "[a]: /one\n[a]: /two\n\n[a] [A] [ a ]\n",
        "| a | b |\n|---|---|\n| [r] | `c|d` \\| e |\n\n[r]: /row\n",
        "x[^1] y[^1]\n\n[^1]: note *with* [r]\n\n[r]: /n\n",
        "~~s~~ www.a.org/p?x=1. https://b.io/c) mailto:d@e.fg f@g.hi\n",
        "> quote\n> - list\n>   1. item\n\n    code\n\n***\n\n<div>\nblock\n</div>\n",
        // Definitions in the last paragraph, which the converter closes with a blank line.
        "- a\n- [b]\n\n[b]: /u",
        "- x\n  - [y]: /z\n    [y]",
        "> [q]\n>\n> [q]: /r\r",
        "```\n[c]\n\n[c]: /d",
        "[e]\n\n[e]: /f\n[e]",
        // Dollars the library drops with a footnote's label, or with a note nothing refers to.
        "x[^$a$] y[^$$b$$]\n\n[^$a$]: n $5\n[^$$b$$]: m\n[^c]: $d$ 4$\n",
    };
    // The source is printed with a mismatch because the samples have no names.
    for (const auto& text : samples) EXPECT_EQ(html_of(text), plain_html(text)) << text;
}

// Expectations rather than assertions are used throughout, so one run lists every missing and
// every unwanted fragment of every case instead of stopping at the first.
TEST(MarkdownHtml, EveryOption) {
    for (const Case& c : cases()) {
        // The name is attached to failures inside html_of as well, where the message alone would
        // not tell which input failed to convert.
        SCOPED_TRACE(c.name);
        const std::string html = html_of(c.input);
        for (const auto& piece : c.expected) {
            EXPECT_NE(html.find(piece), std::string::npos) << "missing: " << piece << "\nin:\n"
                                                           << html;
        }
        for (const auto& piece : c.forbidden) {
            EXPECT_EQ(html.find(piece), std::string::npos) << "present: " << piece << "\nin:\n"
                                                           << html;
        }
    }
}

// This asks more than the fuzz target does. The target also accepts the "too large" error and
// skips input that is not UTF-8, while here each seed must convert. The seeds also go straight to
// to_html, without the front matter split and the quote cap that the target applies first.
TEST(MarkdownHtml, FuzzSeedsConvertToText) {
    // The fuzzer's seeds, with every input it found a fault with.
    const auto folder = std::filesystem::path(TAVO_SOURCE_DIR) / "tests/native/markdown/corpus";
    // Counting the files keeps the test from passing on an empty folder, where the loop would
    // check nothing. A missing folder throws when the iterator is made.
    std::size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Binary mode keeps carriage returns and other control bytes as they are in the seed,
        // since a translated line end could hide the very input that matters.
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses round the first iterator make this a variable; without them the
        // line would declare a function.
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const std::string html = html_of(text);
        EXPECT_TRUE(tavoombra::markdown::text::valid_utf8(html)) << entry.path();
        ++seen;
    }
    EXPECT_GT(seen, 0u);
}

TEST(MarkdownHtml, ConversionsAreIndependent) {
    // Ids, table budgets and formula indexes belong to one conversion.
    const std::string first = html_of("# A\n\n$x$\n");
    // The same text goes through a second time in the same process. Heading ids carried over from
    // the first conversion would make this heading a-1 instead of a.
    EXPECT_EQ(html_of("# A\n\n$x$\n"), first);
    // Comparing the two results alone would also pass if both were wrong in the same way, so the
    // first one is checked for the id without a suffix.
    EXPECT_NE(first.find("id=\"a\""), std::string::npos);
}

// Guards against text that makes the library's time or memory grow faster than the text.

TEST(MarkdownGuards, LongDefinitionUsedOftenFailsWithoutFillingMemory) {
    // Unguarded, every use would copy the megabyte address: a gigabyte for 1 MB of text.
    const std::string text = "[a]: /" + std::string(1 << 20, 'x') + "\n\n" + repeat("[a]", 1000);
    // The definition is stored once but asked for 1000 times, so the limit has to act on what the
    // uses add up to, not on the length of the text.
    auto html = to_html(text);
    ASSERT_FALSE(html.ok());
    // The fuzz target aborts on any other sentence, so a change of wording has to be made there as
    // well as in these tests.
    EXPECT_EQ(html.error(), "it is too large to show");
}

TEST(MarkdownGuards, ShortRowsEndTheirTableOnceTheEmptyCellsRunOut) {
    // The header has 200 columns and 201 pipes, which is still accepted as a table line; the next
    // test shows that 300 pipes are not. More columns would make the budget run out sooner, but
    // only up to that limit.
    const std::string header = repeat("|a", 200) + "|\n" + repeat("|-", 200) + "|\n";
    // Each "x" is a row that fills one cell and leaves 199 for the library to add. The conversion
    // must succeed with a shorter table, not fail.
    const std::string html = html_of(header + repeat("x\n", 3000));
    // The header's row is counted too. 0x80000 is 524288, and divided by 199 that gives about 2634
    // rows, so the bounds below leave a little room on both sides without letting all 3000 lines
    // through.
    const std::size_t rows = count(html, "<tr>");
    // 0x80000 empty cells at 199 a row; the rest of the lines are text after the table.
    EXPECT_GT(rows, 2600u);
    EXPECT_LT(rows, 2700u);
    // The first line past the budget starts a paragraph right after the table and the next one
    // joins it, so no line is lost at the border.
    EXPECT_NE(html.find("</table>\n<p>x\nx"), std::string::npos);
}

TEST(MarkdownGuards, TooManyPipesIsNoTableLine) {
    // Header and delimiter line have the same number of cells, 301 each, so the pipe limit is the
    // reason left for refusing the table, not a mismatch of columns.
    const std::string wide = "a" + repeat("|a", 300) + "\n" + "-" + repeat("|-", 300) + "\n";
    EXPECT_EQ(html_of(wide).find("<table>"), std::string::npos);
    const std::string narrow = "a" + repeat("|a", 200) + "\n" + "-" + repeat("|-", 200) + "\n";
    EXPECT_NE(html_of(narrow).find("<table>"), std::string::npos);
    // A row line with too many pipes ends the table it would have continued.
    const std::string row = "a|b\n-|-\nc|d\n" + repeat("|x", 300) + "\n";
    const std::string html = html_of(row);
    // The two rows are the header and "c|d". The long line must neither be added as a third row
    // nor undo the table before it.
    EXPECT_EQ(count(html, "<tr>"), 2u);
    EXPECT_NE(html.find("</table>\n<p>|x|x"), std::string::npos);
}

// The unit is an image opener followed by a complete empty link. The openers never close, so they
// pile up, and each link that closes has all the earlier ones to look through.
TEST(MarkdownGuards, ImageOpenersThatWouldTakeQuadraticTimeAreText) {
    // Each link closing walks every open "![": 200 000 of them would take minutes.
    const std::string hostile = repeat("![[]()", 200000);
    const std::string html = html_of(hostile);
    // Only the image openers are turned into text. The empty links still convert, so the count
    // below must reach the full 200000, which also shows that no unit was dropped or changed at
    // the edge of the guarded run.
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_EQ(count(html, "![<a href=\"\"></a>"), 200000u);
    // Ordinary pictures in the same document are untouched.
    const std::string mixed = "![ok](a.png) \\![no](b.png)\n\n" + hostile;
    // The picture and the escaped one stand in a paragraph of their own before the hostile run.
    // This checks that the guard acts on the run and not on the document as a whole.
    const std::string both = html_of(mixed);
    EXPECT_NE(both.find("<img src=\"a.png\" alt=\"ok\" />"), std::string::npos);
    EXPECT_NE(both.find("!<a href=\"b.png\">no</a>"), std::string::npos);
}

// An escape added to one that is already there would leave two backslashes. Those read as one
// literal backslash, and the "!" after them would be free to open a picture.
TEST(MarkdownGuards, ImageGuardLeavesEscapesAlone) {
    // Inside a guarded run an already escaped "!" stays escaped once, not twice.
    const std::string run = "\\![a](x) " + repeat("![[]()", 20000);
    const std::string html = html_of(run);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test that does not scan the rest of the long output. The message is cut to 80 characters for
    // the same reason.
    EXPECT_EQ(html.rfind("<p>!<a href=\"x\">a</a>", 0), 0u) << html.substr(0, 80);
}

TEST(MarkdownGuards, AddressRunsAreCutWithoutChangingAddresses) {
    // Unguarded, each "@" of a long run reads to the run's end: a minute for 16 MB.
    std::mt19937 random(7);
    // Address characters, with now and then one that ends a run or names a protocol.
    const std::vector<std::string> inside = {"a", "b7", "@", ".", "-", "_", "@x.io", "Q"};
    // These end a run or change how the library reads the address around it, so a cut made in the
    // wrong place would show as a link that is missing, shorter or longer than the plain one.
    const std::vector<std::string> breaks = {"+", ":", "/", "mailto:", "xmpp:", " ", "..", "!"};
    // The generator has a fixed seed and is used through plain remainders, with no distribution
    // object, so the same 200 texts come out on every platform and a failure can be repeated.
    for (int round = 0; round < 200; ++round) {
        std::string text;
        int ats = 0;
        while (text.size() < 3000) {
            // About one piece in 120 is a break, so address characters mostly come in long runs
            // with a few interruptions in each text of some 3000 bytes.
            const auto& from = random() % 120 == 0 ? breaks : inside;
            const std::string& p = from[random() % from.size()];
            // The count goes up only for pieces that hold an "@", because the second operand is
            // not evaluated for the others. After 600 of them further ones are dropped and another
            // piece is drawn, which bounds the work in the plain converter. The loop still ends,
            // since pieces without "@" go on adding length.
            if (p.find('@') != std::string::npos && ++ats > 600) continue;
            text += p;
        }
        // An assertion stops at the first mismatch, as each failure prints a text of about 3000
        // characters.
        ASSERT_EQ(html_of(text), plain_html(text)) << text;
    }
    // In a table cell too, where the library takes only some kinds of inline.
    const std::string cell = "| h |\n|---|\n| " + repeat("a@b", 150) + " x@y.org |\n";
    // The 150 repeats join into one run with 150 "@" in it, and the address after the space must
    // still be treated as the plain library treats it.
    EXPECT_EQ(html_of(cell), plain_html(cell));
}

// Edges of size and nesting.

TEST(MarkdownEdges, HtmlOverTheLimitFails) {
    // Each quote mark in code is written as &quot;: 12 MB of them is 72 MB of HTML.
    auto html = to_html("```\n" + std::string(12 << 20, '"'));
    // The closing fence is missing on purpose of neither outcome: a code block left open runs to
    // the end of the text, so the quote marks are all code.
    ASSERT_FALSE(html.ok());
    EXPECT_EQ(html.error(), "it is too large to show");
    // Ten times 1048576 quote marks at six characters each make 62914560 characters of HTML, a
    // little more with the tags around them. Together with the failing size above, this brackets
    // the limit from both sides.
    auto fits = to_html("```\n" + std::string(10 << 20, '"'));
    ASSERT_TRUE(fits.ok()) << fits.error();
    EXPECT_LE(fits->size(), kMaxHtml);
}

TEST(MarkdownEdges, DeepNestingConverts) {
    // Lists, emphasis, links and details nested far deeper than any pass could recurse.
    const std::string lists = repeat("- ", 20000) + "x\n";
    // What is checked is mostly that the call returns at all: a pass that recursed once per level
    // would use up the stack at 20000 levels.
    EXPECT_NE(html_of(lists).find("<li>"), std::string::npos);
    // The emphasis sits in a heading so that the passes that build the id and the anchor's text
    // meet the deep nesting too, not only the writing of the HTML.
    const std::string emphasis = "# " + repeat("*a **b ", 30000) + "c" + repeat(" b** a*", 30000);
    const std::string h = html_of(emphasis);
    EXPECT_EQ(count(h, "<em>"), 30000u);
    // The id is made from the text without its stars, with spaces as hyphens, so "a b a b" becomes
    // a-b-a-b.
    EXPECT_NE(h.find("<h1 id=\"a-b-a-b"), std::string::npos);
    const std::string brackets = repeat("[", 50000) + "a" + repeat("]", 50000);
    // No definition matches any of these brackets, so all of them stay text, and the innermost
    // three on each side are looked for.
    EXPECT_NE(html_of(brackets).find("[[[a]]]"), std::string::npos);
    const std::string quotes = repeat("> ", 32) + "[!NOTE]\n" + repeat("> ", 32) + "deep\n";
    const std::string q = html_of(quotes);
    // Of the 32 nested quotes the innermost holds the marker and becomes the alert, which leaves
    // 31.
    EXPECT_EQ(count(q, "<blockquote>"), 31u);
    EXPECT_NE(q.find("markdown-alert-note"), std::string::npos);
    std::string details = "t\n";
    // Each line is indented two more columns than the last, which puts it inside the details
    // before it, where that "t" serves as its term. The indents add up to about 4 MB of text.
    for (int i = 0; i < 2000; ++i) details += std::string(2 * i, ' ') + ": t\n";
    // How many levels become details is left open; the text has to convert and yield at least one.
    EXPECT_GE(count(html_of(details), "<dd>"), 1u);
}

TEST(MarkdownEdges, ManyHeadingsWithOneTextGetDistinctIds) {
    // The first heading gets the id without a number, so 50000 headings end at 49999. Trying
    // suffixes from 1 again for each heading would take more than a billion steps here.
    const std::string html = html_of(repeat("# same\n", 50000));
    EXPECT_NE(html.find("id=\"same-49999\""), std::string::npos);
    // The closing quote mark is part of the piece, so same-10 and same-100 are not counted as
    // same-1.
    EXPECT_EQ(count(html, "id=\"same-1\""), 1u);
}

TEST(MarkdownEdges, ManyFormulasInOneParagraph) {
    // Openers without a closer must not each search the rest of the paragraph.
    const std::string open = repeat("$a ", 300000);
    // Each "$" but the first follows a space, and a dollar after a space closes nothing, so no
    // formula may come out of the 300000 openers.
    EXPECT_EQ(html_of(open).find("data-math-style"), std::string::npos);
    const std::string closed = repeat("$a$ ", 100000);
    EXPECT_EQ(count(html_of(closed), "data-math-style=\"inline\""), 100000u);
    // A space follows the code span in each repeat, so its "$" has no partner right after the
    // closing backtick. Only the last span has one, and it must be found in spite of the many
    // failed openers before it.
    const std::string code = repeat("$`a` ", 100000) + "$`b`$";
    EXPECT_EQ(count(html_of(code), "<code data-math-style"), 1u);
}
