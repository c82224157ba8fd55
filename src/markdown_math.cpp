// Formulas: $...$ (inline), $$...$$ (display) and $`...`$ (math in code), read as one piece at
// their opening "$" so that emphasis, escapes and entities inside never break them. Each becomes
// a code node the program writes as an element with data-math-style; its text is the source as
// written.
#include <algorithm>
#include <cstring>

#include "markdown_convert.hpp"
#include "markdown_library.hpp"

namespace tavoombra::markdown::detail {

namespace {

// decorate() stores the address of these in the node, so they must outlive every node that uses
// them.
const Decoration kInline{"<span data-math-style=\"inline\">", "</span>", false, false, true};
const Decoration kDisplay{"<span data-math-style=\"display\">", "</span>", false, false, true};
const Decoration kCode{"<code data-math-style=\"inline\">", "</code>", false, false, true};

bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

// One pass notes every place a formula could close. Positions are appended in ascending order,
// which the binary search in first_from relies on.
void build(MathIndex& index, const unsigned char* s, int len) {
    index.inline_closers.clear();
    index.display_closers.clear();
    index.code_closers.clear();
    for (int i = 0; i < len; ++i) {
        if (s[i] == '$') {
            // An inline closer needs a non-blank before it that is not a backslash, and no digit
            // after it: in "$5 or $6" the second "$" fails on both sides, so the text stays prose.
            if (i > 0 && !blank(s[i - 1]) && s[i - 1] != '\\' &&
                !(i + 1 < len && digit(s[i + 1]))) {
                index.inline_closers.push_back(i);
            }
            if (i + 1 < len && s[i + 1] == '$') index.display_closers.push_back(i);
        } else if (s[i] == '`') {
            // Backtick runs are taken whole and filed by length, so a run of two never closes a
            // run of one.
            int end = i;
            while (end < len && s[end] == '`') ++end;
            if (end < len && s[end] == '$') index.code_closers[end - i].push_back(i);
            // The loop's own ++i then lands just after the run, so a "$" there is still tested as
            // a closer itself.
            i = end - 1;
        }
    }
}

// The index is rebuilt only when the parent, buffer or length changes; further "$" in the same
// text cost a search, not another scan.
MathIndex& index_for(Conversion& c, const void* parent, const unsigned char* s, int len) {
    MathIndex& index = c.math;
    if (index.parent != parent || index.data != s || index.length != len) {
        index.parent = parent;
        index.data = s;
        index.length = len;
        build(index, s, len);
    }
    return index;
}

// The first entry at or after `from`, or -1.
int first_from(const std::vector<int>& sorted, int from) {
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), from);
    return it == sorted.end() ? -1 : *it;
}

// Code-span rules: line ends are blanks, and one blank on each side goes when both are there
// and the text is not only blanks.
std::string code_text(std::string_view raw) {
    std::string out(raw);
    std::replace(out.begin(), out.end(), '\n', ' ');
    std::replace(out.begin(), out.end(), '\r', ' ');
    // " a " becomes "a", while a text of blanks only is kept as it is.
    if (out.size() >= 2 && out.front() == ' ' && out.back() == ' ' &&
        out.find_first_not_of(' ') != std::string::npos) {
        out = out.substr(1, out.size() - 2);
    }
    return out;
}

cmark_node* formula(Conversion& c, cmark_parser* parser, std::string_view text,
                    const Decoration& style) {
    cmark_node* node = cmark_node_new_with_mem(CMARK_NODE_CODE, parser->mem);
    // The text is copied because code_text hands over a temporary. The extra zeroed byte ends the
    // string for write_decorated, which measures it with strlen; the 1 in the chunk makes the node
    // own the copy.
    auto* data = static_cast<unsigned char*>(parser->mem->calloc(text.size() + 1, 1));
    std::memcpy(data, text.data(), text.size());
    node->as.literal = cmark_chunk{data, static_cast<bufsize_t>(text.size()), 1};
    c.decorate(node, &style);
    return node;
}

}  // namespace

// Tries math in code, then display, then inline, looking up the nearest closer in the index. The
// parser's offset moves only when a node is returned; on null the "$" is left as ordinary text.
cmark_node* match_math(cmark_syntax_extension* self, cmark_parser* parser, cmark_node* parent,
                       unsigned char c, cmark_inline_parser* inline_parser) {
    if (c != '$') return nullptr;
    Conversion& conversion = *static_cast<Conversion*>(cmark_syntax_extension_get_private(self));
    const cmark_chunk* chunk = cmark_inline_parser_get_chunk(inline_parser);
    const unsigned char* s = chunk->data;
    const int len = chunk->len;
    const int at = cmark_inline_parser_get_offset(inline_parser);
    const auto piece = [&](int from, int to) {
        return std::string_view(reinterpret_cast<const char*>(s) + from,
                                static_cast<std::size_t>(to - from));
    };
    if (at + 1 >= len) return nullptr;
    MathIndex& index = index_for(conversion, parent, s, len);

    if (s[at + 1] == '`') {
        int open = at + 1;
        while (open < len && s[open] == '`') ++open;
        const int run = open - (at + 1);
        const auto closers = index.code_closers.find(run);
        if (closers != index.code_closers.end()) {
            const int close = first_from(closers->second, open);
            if (close >= 0) {
                cmark_node* node =
                    formula(conversion, parser, code_text(piece(open, close)), kCode);
                // For "$`a`$" at 0, run is 1 and close is 3, so parsing goes on at 5, past the
                // backtick and the "$". Without a matching closer, control falls through to the
                // inline case.
                cmark_inline_parser_set_offset(inline_parser, close + run + 1);
                return node;
            }
        }
    }
    if (s[at + 1] == '$') {
        // Starting at + 3 demands at least one character of content: "$$x$$" closes at 3, while
        // "$$$$" finds nothing. An unclosed "$$" is not retried as inline math.
        const int close = first_from(index.display_closers, at + 3);
        if (close < 0) return nullptr;
        cmark_node* node = formula(conversion, parser, piece(at + 2, close), kDisplay);
        cmark_inline_parser_set_offset(inline_parser, close + 2);
        return node;
    }
    // A blank after the opening "$" rules out inline math, as a blank before the closing one does
    // in build.
    if (blank(s[at + 1])) return nullptr;
    const int close = first_from(index.inline_closers, at + 2);
    if (close < 0) return nullptr;
    cmark_node* node = formula(conversion, parser, piece(at + 1, close), kInline);
    cmark_inline_parser_set_offset(inline_parser, close + 1);
    return node;
}

}  // namespace tavoombra::markdown::detail
