// Formulas: $...$ (inline), $$...$$ (display) and $`...`$ (math in code). The library parses the
// text as it always does, with each run of "$" that it meets in text as a node of its own;
// once the tree is built, runs are paired into formulas. A formula is made of one stretch of
// plain text between its runs (line ends too, for display formulas) outside links and pictures,
// so code spans, links, autolinks, raw HTML, emphasis and breaks are never cut into, and text
// that holds no formula stays as the library made it. Each formula becomes a code node the
// program writes as an element with data-math-style; its text is the source as written.
#include <cstring>
#include <optional>
#include <vector>

#include "markdown/convert.hpp"
#include "markdown/library.hpp"

namespace tavoombra::markdown::detail {

namespace {

const Decoration kInline{"<span data-math-style=\"inline\">", "</span>", false, false, true};
const Decoration kDisplay{"<span data-math-style=\"display\">", "</span>", false, false, true};
const Decoration kCode{"<code data-math-style=\"inline\">", "</code>", false, false, true};

bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// A closing "$" glued to a word or number ("$HOME/$USER", "$5") is not the end of a formula.
bool alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// What the characters around a run of "$" allow, kept as the user data of its node.
struct Sides {
    bool opens;   // a non-blank follows
    bool closes;  // a non-blank comes before and no letter or digit after
};
constexpr Sides kSides[2][2] = {{{false, false}, {false, true}}, {{true, false}, {true, true}}};

const Sides* sides_of(cmark_node* node) {
    const void* data = cmark_node_get_user_data(node);
    const Sides* first = &kSides[0][0];
    for (const Sides* s = first; s != first + 4; ++s) {
        if (data == s) return s;
    }
    return nullptr;
}

const unsigned char* at(const DollarRun& run) { return run.node->as.literal.data; }
int length(const DollarRun& run) { return run.node->as.literal.len; }

// Text, or the empty node the address guard puts between pieces of one text.
bool plain(cmark_node* node) {
    const cmark_node_type type = cmark_node_get_type(node);
    return type == CMARK_NODE_TEXT ||
           (type == CMARK_NODE_CUSTOM_INLINE && !cmark_node_get_syntax_extension(node));
}

bool line_end(cmark_node* node) {
    const cmark_node_type type = cmark_node_get_type(node);
    return type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK;
}

// Puts a formula with `text` in the place of the nodes from `first` to `last`.
void replace(Conversion& c, cmark_node* first, cmark_node* last, std::string_view text,
             const Decoration& style) {
    cmark_mem* mem = first->content.mem;
    cmark_node* formula = cmark_node_new_with_mem(CMARK_NODE_CODE, mem);
    auto* data = static_cast<unsigned char*>(mem->calloc(text.size() + 1, 1));
    if (!text.empty()) std::memcpy(data, text.data(), text.size());
    formula->as.literal = cmark_chunk{data, static_cast<bufsize_t>(text.size()), 1};
    c.decorate(formula, &style);
    cmark_node_insert_before(first, formula);
    for (cmark_node* n = first;;) {
        cmark_node* next = cmark_node_next(n);
        const bool end = n == last;
        cmark_node_unlink(n);
        cmark_node_free(n);
        if (end) break;
        n = next;
    }
}

// The source between two runs of one stretch (views of the same parsed text).
std::string_view between(const DollarRun& open, const DollarRun& close) {
    const unsigned char* from = at(open) + length(open);
    return std::string_view(reinterpret_cast<const char*>(from),
                            static_cast<std::size_t>(at(close) - from));
}

// $`...`$: a lone "$" right before a code span and another right after it.
std::size_t code_formula(Conversion& c, const std::vector<DollarRun>& runs, std::size_t i) {
    cmark_node* code = cmark_node_next(runs[i].node);
    if (i + 1 >= runs.size() || !code || cmark_node_get_type(code) != CMARK_NODE_CODE ||
        cmark_node_next(code) != runs[i + 1].node || length(runs[i + 1]) != 1) {
        return 0;
    }
    replace(c, runs[i].node, runs[i + 1].node, cmark_node_get_literal(code), kCode);
    return 2;
}

// $...$: a lone "$" before a non-blank, closed by the next run of the stretch when that is a
// lone "$" after a non-blank and not before a letter or digit.
std::size_t inline_formula(Conversion& c, const std::vector<DollarRun>& runs, std::size_t i) {
    if (!runs[i].opens || i + 1 >= runs.size()) return 0;
    const DollarRun& close = runs[i + 1];
    cmark_node* n = cmark_node_next(runs[i].node);
    while (n && n != close.node && plain(n)) n = cmark_node_next(n);
    if (n != close.node || length(close) != 1 || !close.closes) return 0;
    replace(c, runs[i].node, close.node, between(runs[i], close), kInline);
    return 2;
}

// $$...$$: "$$" closed by the next "$$" of the stretch, which may go over line ends.
std::size_t display_formula(Conversion& c, const std::vector<DollarRun>& runs, std::size_t i) {
    std::size_t k = i + 1;
    for (cmark_node* n = cmark_node_next(runs[i].node); n; n = cmark_node_next(n)) {
        if (k < runs.size() && n == runs[k].node) {
            if (length(runs[k]) == 2) {
                replace(c, runs[i].node, n, between(runs[i], runs[k]), kDisplay);
                return k - i + 1;
            }
            ++k;
        } else if (!plain(n) && !line_end(n)) {
            break;
        }
    }
    return 0;
}

}  // namespace

cmark_node* match_math(cmark_syntax_extension*, cmark_parser* parser, cmark_node*, unsigned char c,
                       cmark_inline_parser* inline_parser) {
    if (c != '$') return nullptr;
    const cmark_chunk* chunk = cmark_inline_parser_get_chunk(inline_parser);
    const unsigned char* s = chunk->data;
    const int len = chunk->len;
    const int at = cmark_inline_parser_get_offset(inline_parser);
    int end = at;
    while (end < len && s[end] == '$') ++end;
    const unsigned char before = at > 0 ? s[at - 1] : ' ';
    const unsigned char after = end < len ? s[end] : ' ';

    // Until the formulas are paired the run is held as a code node, which the library does not
    // join to the text around it once inlines are parsed (as it joins text nodes) and which
    // every inline container takes. Its literal is a view of the parsed text, like the library's
    // own text nodes.
    cmark_node* node = cmark_node_new_with_mem(CMARK_NODE_CODE, parser->mem);
    node->as.literal = cmark_chunk{const_cast<unsigned char*>(s + at), end - at, 0};
    cmark_node_set_user_data(
        node, const_cast<Sides*>(&kSides[!blank(after)][!blank(before) && !alnum(after)]));
    cmark_inline_parser_set_offset(inline_parser, end);
    return node;
}

std::optional<DollarRun> dollar_run(cmark_node* node, bool linked) {
    if (node->type != CMARK_NODE_CODE) return std::nullopt;
    const Sides* sides = sides_of(node);
    if (!sides) return std::nullopt;
    return DollarRun{node, sides->opens, sides->closes, linked};
}

void mark_formulas(Conversion& c, const std::vector<DollarRun>& runs) {
    for (std::size_t i = 0; i < runs.size();) {
        const DollarRun& run = runs[i];
        std::size_t taken = 0;
        if (!run.linked) {
            if (length(run) == 1) {
                taken = code_formula(c, runs, i);
                if (!taken) taken = inline_formula(c, runs, i);
            } else if (length(run) == 2) {
                taken = display_formula(c, runs, i);
            }
        }
        if (!taken) {
            // A run that is no part of a formula is text again, as the library would have it.
            run.node->type = CMARK_NODE_TEXT;
            cmark_node_set_user_data(run.node, nullptr);
            taken = 1;
        }
        i += taken;
    }
}

}  // namespace tavoombra::markdown::detail
