// Where the converter must write what the plain library writes: every example of the CommonMark
// suite, and ordinary texts with "$" and ": " in them around the formulas they hold.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "markdown/markdown.hpp"
#include "plain_converter.hpp"

using tavoombra::markdown::to_html;
using tavoombra::markdown::testing::plain_html;
using tavoombra::markdown::testing::without_heading_additions;

namespace {

// The same helper exists in the other test file; both stand in unnamed namespaces, so the two
// definitions do not clash when they are linked together. A failed conversion is recorded and
// compared as an empty string.
std::string html_of(std::string_view text) {
    auto html = to_html(text);
    EXPECT_TRUE(html.ok()) << html.error();
    return html.ok() ? *html : std::string();
}

// CommonMark suite ------------------------------------------------------------------------------

struct Example {
    // Counted from 1 in the order of the file, not read from it. The list of known differences
    // uses these numbers as keys, so an example skipped or added would shift every later one.
    int number = 0;
    std::string section;
    std::string markdown;
    std::string html;
};

// The text is taken by value and changed in place. The search may go on from the same position,
// because a tab is one byte and cannot be the start of another arrow.
std::string with_tabs(std::string text) {
    static const std::string arrow = "\xE2\x86\x92";  // the suite writes tabs as arrows
    for (std::size_t at = text.find(arrow); at != std::string::npos; at = text.find(arrow, at)) {
        text.replace(at, arrow.size(), "\t");
    }
    return text;
}

// The examples of the suite's text, as its own extractor reads them.
std::vector<Example> suite() {
    // Binary mode leaves line ends alone on every platform; the carriage return is taken off by
    // hand below.
    std::ifstream in(OMBRA_COMMONMARK_EXAMPLES, std::ios::binary);
    // If the file is missing the loop reads nothing and the result is empty. This failure is then
    // what keeps the second test, whose loop would have nothing to compare, from passing.
    EXPECT_TRUE(in) << "no " << OMBRA_COMMONMARK_EXAMPLES << " (npm ci installs it)";
    const std::string fence(32, '`');
    std::vector<Example> examples;
    std::string section, line;
    // An opening fence moves from prose to Markdown, a line with a single dot moves on to HTML,
    // and a bare fence stores the example and goes back to prose. Markers are looked for only in
    // the state they belong to, so a heading inside an example is never taken for a section.
    enum { kText, kMarkdown, kHtml } state = kText;
    Example current;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (state == kText) {
            if (line.starts_with("<!-- END TESTS -->")) break;
            if (line == fence + " example") {
                // The example is built afresh at its opening fence, which clears the text of the
                // one before and fixes the section that applies at that point.
                current = Example{static_cast<int>(examples.size()) + 1, section, {}, {}};
                state = kMarkdown;
            } else if (std::smatch m; std::regex_match(line, m, std::regex("#{1,6} *(.*)"))) {
                section = m[1];
            }
        } else if (state == kMarkdown) {
            if (line == ".") {
                state = kHtml;
            } else {
                // Reading a line drops its line end, so it is put back: both parts end with a
                // newline, as the converter's input and the suite's HTML need for an exact
                // comparison.
                current.markdown += line + "\n";
            }
        } else if (line == fence) {
            current.markdown = with_tabs(current.markdown);
            current.html = with_tabs(current.html);
            // Only a closing fence stores an example, so one that the file breaks off in is left
            // out and shows up as a wrong total.
            examples.push_back(current);
            state = kText;
        } else {
            current.html += line + "\n";
        }
    }
    return examples;
}

// The examples the plain library writes otherwise than the suite, and why.
const std::map<int, std::string>& plain_differences() {
    // The packaged library follows an older suite than this one (0.31.2); its autolink
    // extension, which the converter turns on, links addresses the suite leaves as text.
    static const std::string older = "the library is older than the suite: ";
    static const std::string autolink = "the autolink extension links addresses in text";
    // Each reason is printed if its example starts to pass, so it should say what has to change
    // for the entry to go.
    static const std::map<int, std::string> known = {
        {28, older + "numeric references of more than 7 digits"},
        {171, older + "textarea starting an HTML block"},
        {354, older + "currency and other symbols as punctuation next to \"*\""},
        {602, autolink},
        {606, autolink},
        {608, autolink},
        {611, autolink},
        {612, autolink},
        {625, older + "HTML comments holding \"--\""},
        {626, older + "the HTML comments \"<!-->\" and \"<!--->\""},
    };
    return known;
}

// The measure is the plain library, not the suite's HTML, so the listed differences need no
// exception here. The ids and anchors that the converter adds to headings are taken off its side
// only.
TEST(MarkdownCommonMark, EveryExampleAsThePlainLibrary) {
    const auto examples = suite();
    // A reader that missed examples would make both tests weaker without a sign of it, so the
    // total is fixed. A newer suite needs this number and the keys of the known differences looked
    // at together.
    ASSERT_EQ(examples.size(), 652u);
    for (const Example& e : examples) {
        EXPECT_EQ(without_heading_additions(html_of(e.markdown)), plain_html(e.markdown))
            << "example " << e.number << " (" << e.section << "):\n"
            << e.markdown;
    }
}

TEST(MarkdownCommonMark, ThePlainLibraryPassesTheSuiteButTheListedExamples) {
    const auto& known = plain_differences();
    for (const Example& e : suite()) {
        const bool same = plain_html(e.markdown) == e.html;
        const auto why = known.find(e.number);
        if (why == known.end()) {
            EXPECT_TRUE(same) << "example " << e.number << " (" << e.section << "):\n"
                              << e.markdown << "gives\n"
                              << plain_html(e.markdown) << "wants\n"
                              << e.html;
        } else {
            // A listed example has to fail. This keeps the list from going stale: after a change
            // of library, an entry that no longer applies is reported with its reason.
            EXPECT_FALSE(same) << "example " << e.number << " now passes: " << why->second;
        }
    }
}

// Ordinary texts --------------------------------------------------------------------------------

struct Ordinary {
    const char* name;
    std::string text;
    std::vector<std::string> formulas;  // as written, with their dollars
};

// Every text holds at least one true formula beside the dollars that are none, so a converter that
// simply found nothing would fail too. In "Pay $5 now and $x^2$ later." the result has to be x^2,
// not the words between the first two dollars.
const std::vector<Ordinary>& ordinary_texts() {
    static const std::vector<Ordinary> all = {
        {"prices after the number", "It costs 5$ and 10$, the area is $x^2$.\n", {"$x^2$"}},
        {"prices before the number", "From $5 to $10, or $5.00-$7.50; $x^2$ it is.\n", {"$x^2$"}},
        {"prices in other notations",
         "US$5, $ 5, 1,000$ or 2.50$, 5 $. Then $$\\int$$.\n",
         {"$$\\int$$"}},
        {"a price and a formula on one line", "Pay $5 now and $x^2$ later.\n", {"$x^2$"}},
        {"prices on two lines", "Pay $5 now\nand 3$ later; $x^2$.\n", {"$x^2$"}},
        {"shell variables in code",
         "Run `echo $HOME/$USER` and `${a}`, or\n\n```sh\ncd $HOME && echo $$\n```\n\n$x^2$\n",
         {"$x^2$"}},
        {"shell variables in braces", "Set ${a} and ${b}, $x^2$.\n", {"$x^2$"}},
        {"shell variables in prose", "Use $HOME/$USER or $PATH:$HOME, then $x^2$.\n", {"$x^2$"}},
        {"a Windows share", "Open \\\\server\\C$\\Users and see $x^2$.\n", {"$x^2$"}},
        {"Windows shares in code and links",
         "`\\\\a\\C$\\x` and [D$](file://b/D$/y) or `C$`, $$\\int$$\n",
         {"$$\\int$$"}},
        {"code spans holding dollars",
         "A `a $b` c `$` d$ and `$$x$$`, $x^2$ and $$\\int$$.\n",
         {"$x^2$", "$$\\int$$"}},
        {"a formula would cut a code span", "Cost $5 or `a$b` then 3$; $x^2$\n", {"$x^2$"}},
        {"links holding dollars",
         "[cost $5](https://x.org/?q=$y$) or [$x$](/a$b \"t $c$\") and ![$p$](i$.png) $x^2$\n",
         {"$x^2$"}},
        {"a formula would cut a link", "Pay $5 [here](/p$q) for 3$ and $x^2$\n", {"$x^2$"}},
        {"autolinks holding dollars",
         "<https://x.org/$a$b> and www.x.org/$c$d and me$x@y.org$ too, $x^2$\n",
         {"$x^2$"}},
        {"raw HTML holding dollars",
         "<span title=\"$a$\">$5</span> and <b>3$</b> then $x^2$\n\n<div data-x=\"$1\">\n$2 "
         "and $3\n</div>\n",
         {"$x^2$"}},
        {"a formula would leave a tag behind", "A $5 <i>or</i> 3$ and $$\\int$$\n", {"$$\\int$$"}},
        {"emphasis holding dollars", "*costs $5* and **3$** or _$a_ b$, then $x^2$\n", {"$x^2$"}},
        {"dollars in a table",
         "| a | b |\n|---|---|\n| `$x` | 5$ |\n| $5 | [c](/$) |\n\n$x^2$\n",
         {"$x^2$"}},
        {"dollars in a heading", "# Price $5 and `$`\n\n$x^2$\n", {"$x^2$"}},
        {"colon lines after a heading and after definitions",
         "# Term\n\n: not details, $x^2$\n\nOther\n\n[a]: /u\n\n:   nor this\n",
         {"$x^2$"}},
        {"colon lines after a list and a quote", "- a\n\n: b\n\n> c\n\n: d $x^2$\n", {"$x^2$"}},
    };
    return all;
}

std::vector<std::string> all_matches(const std::string& html, const std::regex& pattern) {
    std::vector<std::string> out;
    // The iterator keeps pointers to the text and the pattern, which both outlive the loop. The
    // matches are copied out as strings, so callers may pass a temporary pattern.
    for (std::sregex_iterator it(html.begin(), html.end(), pattern), end; it != end; ++it) {
        out.push_back(it->str());
    }
    return out;
}

// The formulas written back as their source, which is what the plain library has in their place.
std::string formulas_as_source(const std::string& html) {
    // Stopping at the next "<" is enough to find a formula's end, because one inside a formula is
    // written as an entity.
    static const std::regex inline_math("<span data-math-style=\"inline\">([^<]*)</span>");
    static const std::regex display_math("<span data-math-style=\"display\">([^<]*)</span>");
    static const std::regex code_math("<code data-math-style=\"inline\">([^<]*)</code>");
    // In a replacement "$$" stands for one dollar and "$1" for the group, so this writes two
    // dollars, the formula and two dollars. The next line writes one on each side in the same way.
    std::string out = std::regex_replace(html, display_math, "$$$$$1$$$$");
    out = std::regex_replace(out, inline_math, "$$$1$$");
    return std::regex_replace(out, code_math, "$$<code>$1</code>$$");
}

TEST(MarkdownOrdinaryText, KeepsWhatThePlainLibraryWritesAndFindsTheFormulas) {
    static const std::regex code("<code>[^<]*</code>");
    static const std::regex address("(href|src)=\"[^\"]*\"");
    static const std::regex tag("</?[a-z][^>]*>");
    for (const Ordinary& o : ordinary_texts()) {
        SCOPED_TRACE(o.name);
        const std::string plain = plain_html(o.text);
        const std::string ours = without_heading_additions(html_of(o.text));
        // The search goes one way, from the plain output to the converter's, since formulas add
        // tags that the plain output lacks. It asks only whether a piece is there, not how often;
        // the comparison at the end settles that.
        for (const auto& pattern : {code, address, tag}) {
            for (const auto& piece : all_matches(plain, pattern)) {
                EXPECT_NE(ours.find(piece), std::string::npos) << "lost " << piece << " in\n"
                                                               << ours;
            }
        }
        const auto written = all_matches(ours, std::regex("data-math-style"));
        // Each formula carries the attribute once, so this catches a price or a shell variable
        // taken for a formula even when the wanted ones are all found.
        EXPECT_EQ(written.size(), o.formulas.size()) << ours;
        for (const auto& f : o.formulas) {
            // Two dollars have to be tested for, since a display formula starts with one dollar as
            // well.
            const std::string display = f.starts_with("$$") ? "display" : "inline";
            // The dollars are cut from both ends. "$$\int$$" has 8 characters, so 4 are taken from
            // position 2; "$x^2$" has 5, so 3 are taken from position 1.
            const std::string body =
                f.substr(display == "display" ? 2 : 1, f.size() - (display == "display" ? 4 : 2));
            // The body is looked up unescaped, so a formula listed for a text must not hold
            // characters that HTML writes as entities.
            EXPECT_NE(ours.find("<span data-math-style=\"" + display + "\">" + body + "</span>"),
                      std::string::npos)
                << "no formula " << f << " in\n"
                << ours;
        }
        // This is the strictest check: with the formulas turned back into source, nothing else may
        // differ from the plain output. The checks before it are there to say which piece was
        // lost.
        EXPECT_EQ(formulas_as_source(ours), plain);
    }
}

}  // namespace
