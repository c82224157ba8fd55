// The program's syntax extension (description details, the "$" of formulas, the writing of
// decorated nodes) and the guard around the library's table extension.
#include <algorithm>
#include <cstring>
#include <vector>

#include "markdown/convert.hpp"
#include "markdown/library.hpp"

namespace tavoombra::markdown::detail {

namespace {

constexpr int kMaxDetailsPadding = 4;  // blanks after ":" that still start the content

Conversion& conversion_of(cmark_syntax_extension* self) {
    return *static_cast<Conversion*>(cmark_syntax_extension_get_private(self));
}

void put(cmark_strbuf* out, const std::string& s) {
    cmark_strbuf_put(out, reinterpret_cast<const unsigned char*>(s.data()),
                     static_cast<bufsize_t>(s.size()));
}

// A fresh line, as the library's writer starts its blocks.
void fresh_line(cmark_strbuf* out) {
    if (out->size > 0 && out->ptr[out->size - 1] != '\n') cmark_strbuf_putc(out, '\n');
}

void write_decorated(cmark_syntax_extension*, cmark_html_renderer* renderer, cmark_node* node,
                     cmark_event_type event, int) {
    const auto* d = static_cast<const Decoration*>(cmark_node_get_user_data(node));
    if (!d) return;
    cmark_strbuf* out = renderer->html;
    if (d->literal) {
        if (d->block) fresh_line(out);
        put(out, d->open);
        const char* literal = cmark_node_get_literal(node);
        if (literal) {
            houdini_escape_html0(out, reinterpret_cast<const uint8_t*>(literal),
                                 static_cast<bufsize_t>(std::strlen(literal)), 0);
        }
        put(out, d->close);
        return;
    }
    if (event == CMARK_EVENT_ENTER) {
        if (d->block) fresh_line(out);
        put(out, d->open);
    } else if (event == CMARK_EVENT_EXIT) {
        if (d->own_line) fresh_line(out);
        put(out, d->close);
    }
}

const char* type_name(cmark_syntax_extension*, cmark_node* node) {
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == description_list_type()) return "description_list";
    if (type == description_details_type()) return "description_details";
    return "<unknown>";
}

// A description list holds its terms and details; details hold blocks. Decorated library nodes
// keep the library's rules, which the passes never test again.
int may_contain(cmark_syntax_extension*, cmark_node* node, cmark_node_type child) {
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == description_list_type()) {
        return child == CMARK_NODE_PARAGRAPH || child == description_details_type();
    }
    return CMARK_NODE_TYPE_BLOCK_P(child) && child != CMARK_NODE_ITEM;
}

bool blank_or_tab(unsigned char c) { return c == ' ' || c == '\t'; }

// Whether `node` is `ancestor` or lies inside it.
bool within(const cmark_node* node, const cmark_node* ancestor) {
    for (; node; node = node->parent) {
        if (node == ancestor) return true;
    }
    return false;
}

// Blank lines are noted as they pass: a term and its details may have blank lines between them,
// but nothing else, not even link definitions the library has taken out.
void note_blank(Conversion& c, cmark_parser* parser) {
    if (!cmark_parser_is_blank(parser)) return;
    const int line = parser->line_number;
    if (line != c.blanks.last && line != c.blanks.last + 1) c.blanks.first = line;
    c.blanks.last = line;
}

// The blank lines just before this one follow `block` straight away.
bool blanks_after(const Conversion& c, cmark_parser* parser, const cmark_node* block) {
    return c.blanks.last == parser->line_number - 1 && c.blanks.first == block->end_line + 1;
}

// What details follow, or null: the open paragraph the line would go on (the term); a paragraph
// that only blank lines lie after; or details just before, still open.
cmark_node* term_before(const Conversion& c, cmark_parser* parser, cmark_node* container) {
    if (cmark_node_get_type(container) == CMARK_NODE_PARAGRAPH) return container;
    cmark_node* previous = cmark_node_last_child(container);
    if (!previous) return nullptr;
    const cmark_node_type type = cmark_node_get_type(previous);
    if (type == CMARK_NODE_PARAGRAPH) return blanks_after(c, parser, previous) ? previous : nullptr;
    const bool open = type == description_details_type() && within(parser->current, previous);
    return open ? previous : nullptr;
}

// ": " after a term opens details.
cmark_node* open_details(cmark_syntax_extension* self, int indented, cmark_parser* parser,
                         cmark_node* container, unsigned char* input, int len) {
    Conversion& c = conversion_of(self);
    note_blank(c, parser);
    if (indented) return nullptr;
    const int first = cmark_parser_get_first_nonspace(parser);
    if (first + 1 >= len || input[first] != ':' || !blank_or_tab(input[first + 1])) return nullptr;
    const cmark_node* term = term_before(c, parser, container);
    if (!term) return nullptr;
    int blanks = 0;
    while (first + 1 + blanks < len && blank_or_tab(input[first + 1 + blanks])) ++blanks;
    const unsigned char after = first + 1 + blanks < len ? input[first + 1 + blanks] : '\n';
    if (after == '\n' || after == '\r') return nullptr;
    // Like a list item: more blanks than that start indented code inside the details.
    if (blanks > kMaxDetailsPadding) blanks = 1;
    const int width = 1 + blanks;

    cmark_node* details =
        cmark_parser_add_child(parser, container, description_details_type(), first + 1);
    cmark_node_set_syntax_extension(details, self);
    c.details_widths[details] = width;
    // A term of link definitions only went when the details closed it.
    if (cmark_node_previous(details) != term) c.termless.insert(details);
    const char* line = reinterpret_cast<const char*>(input);
    cmark_parser_advance_offset(parser, line, first + 1 - cmark_parser_get_offset(parser), 0);
    cmark_parser_advance_offset(parser, line, blanks, 0);
    return details;
}

// Details go on over lines indented by their content's column, and over blank lines once they
// hold something.
int continue_details(cmark_syntax_extension* self, cmark_parser* parser, unsigned char* input, int,
                     cmark_node* container) {
    if (cmark_node_get_type(container) != description_details_type()) return 0;
    const char* line = reinterpret_cast<const char*>(input);
    const int width = conversion_of(self).details_widths[container];
    if (cmark_parser_is_blank(parser)) {
        if (!cmark_node_first_child(container)) return 0;
        cmark_parser_advance_offset(
            parser, line, cmark_parser_get_first_nonspace(parser) - cmark_parser_get_offset(parser),
            0);
        return 1;
    }
    if (cmark_parser_get_indent(parser) >= width) {
        cmark_parser_advance_offset(parser, line, width, 1);
        return 1;
    }
    return 0;
}

// Address runs ---------------------------------------------------------------------------------
//
// The autolink extension looks for e-mail addresses after inline parsing: from each "@" of a text
// node (the first 1000) it reads forward over the characters an address may hold. In a long run of
// such characters with many "@", every "@" reads to the end of the run, a thousand times the text.
// An "@" with another "@" later in the same run can never start an address (it would hold two), so
// the run is cut into separate text nodes right after each such "@", with an empty inline node
// between them that keeps the extension from joining them again. Which addresses it finds stays
// the same. Each piece is a view of the one buffer, not a copy: looking for "mailto:" the
// extension reads a few bytes before where it stands, which must be the bytes it read before.

constexpr int kLongAddressRun = 256;

bool ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The characters the extension reads forward over from an "@" (without the "/" of xmpp, which
// only makes its runs longer).
bool address_char(const unsigned char* s, std::size_t i, std::size_t len) {
    const unsigned char c = s[i];
    return ascii_alnum(c) || c == '@' || c == '-' || c == '_' ||
           (c == '.' && i + 1 < len && ascii_alnum(s[i + 1]));
}

// Positions just after each "@" that has another "@" later in a long run.
std::vector<std::size_t> cuts_of(const unsigned char* s, std::size_t len) {
    std::vector<std::size_t> cuts;
    std::vector<std::size_t> ats;
    for (std::size_t i = 0; i < len;) {
        if (!address_char(s, i, len)) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        ats.clear();
        for (; i < len && address_char(s, i, len); ++i) {
            if (s[i] == '@') ats.push_back(i);
        }
        if (i - start > kLongAddressRun && ats.size() > 1) {
            for (std::size_t k = 0; k + 1 < ats.size(); ++k) cuts.push_back(ats[k] + 1);
        }
    }
    return cuts;
}

void cut_text(cmark_node* text, const std::vector<std::size_t>& cuts) {
    cmark_mem* mem = text->content.mem;
    // The pieces are views of the node's buffer, which the conversion's arena keeps.
    unsigned char* data = text->as.literal.data;
    const std::size_t len = static_cast<std::size_t>(text->as.literal.len);
    text->as.literal = cmark_chunk{data, static_cast<bufsize_t>(cuts.front()), 0};
    cmark_node* previous = text;
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        const std::size_t end = k + 1 < cuts.size() ? cuts[k + 1] : len;
        cmark_node* gap = cmark_node_new_with_mem(CMARK_NODE_CUSTOM_INLINE, mem);
        cmark_node* piece = cmark_node_new_with_mem(CMARK_NODE_TEXT, mem);
        piece->as.literal = cmark_chunk{data + cuts[k], static_cast<bufsize_t>(end - cuts[k]), 0};
        cmark_node_insert_after(previous, gap);
        cmark_node_insert_after(gap, piece);
        previous = piece;
    }
}

cmark_node* cut_address_runs(cmark_syntax_extension*, cmark_parser*, cmark_node* root) {
    std::vector<cmark_node*> texts;
    cmark_iter* iter = cmark_iter_new(root);
    for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node* node = cmark_iter_get_node(iter);
        if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_TEXT &&
            node->as.literal.len > kLongAddressRun) {
            texts.push_back(node);
        }
    }
    cmark_iter_free(iter);
    for (cmark_node* text : texts) {
        const auto cuts =
            cuts_of(text->as.literal.data, static_cast<std::size_t>(text->as.literal.len));
        if (!cuts.empty()) cut_text(text, cuts);
    }
    return root;
}

// Table guard ----------------------------------------------------------------------------------

bool named(cmark_node* node, const char* type) {
    return cmark_node_get_syntax_extension(node) &&
           std::strcmp(cmark_node_get_type_string(node), type) == 0;
}

int pipes_in(const unsigned char* s, int len) {
    int pipes = 0;
    for (int i = 0; i < len; ++i) pipes += s[i] == '|';
    return pipes;
}

// The most pipes on one line of the paragraph so far, counted once per byte.
int paragraph_pipes(ParagraphPipes& memo, cmark_node* paragraph) {
    if (memo.node != paragraph || memo.start_line != cmark_node_get_start_line(paragraph)) {
        memo = ParagraphPipes{paragraph, cmark_node_get_start_line(paragraph), 0, 0, 0};
    }
    const cmark_strbuf& content = paragraph->content;
    for (; memo.scanned < static_cast<std::size_t>(content.size); ++memo.scanned) {
        const unsigned char c = content.ptr[memo.scanned];
        if (c == '|') {
            memo.max_pipes = std::max(memo.max_pipes, ++memo.line_pipes);
        } else if (c == '\n') {
            memo.line_pipes = 0;
        }
    }
    return memo.max_pipes;
}

cmark_node* guarded_open(cmark_syntax_extension* self, int indented, cmark_parser* parser,
                         cmark_node* container, unsigned char* input, int len) {
    Conversion& c = conversion_of(self);
    const int first = cmark_parser_get_first_nonspace(parser);
    const int line_pipes = first < len ? pipes_in(input + first, len - first) : 0;
    const bool header = cmark_node_get_type(container) == CMARK_NODE_PARAGRAPH;
    const bool row = named(container, "table");
    if (header &&
        (line_pipes > kMaxTablePipes || paragraph_pipes(c.pipes, container) > kMaxTablePipes)) {
        return nullptr;
    }
    if (row && (line_pipes > kMaxTablePipes || c.padded_cells > kMaxPaddedCells)) return nullptr;
    cmark_node* opened =
        c.library_table->try_opening_block(self, indented, parser, container, input, len);
    if (row && opened && named(opened, "table_row")) {
        // The library adds the cells a short row lacks with no position of their own.
        for (cmark_node* cell = cmark_node_first_child(opened); cell;
             cell = cmark_node_next(cell)) {
            if (cmark_node_get_start_column(cell) == 0) ++c.padded_cells;
        }
    }
    return opened;
}

int guarded_continue(cmark_syntax_extension* self, cmark_parser* parser, unsigned char* input,
                     int len, cmark_node* container) {
    Conversion& c = conversion_of(self);
    const int first = cmark_parser_get_first_nonspace(parser);
    if (named(container, "table") && first < len &&
        pipes_in(input + first, len - first) > kMaxTablePipes) {
        return 0;
    }
    return c.library_table->last_block_matches(self, parser, input, len, container);
}

// Table cells also take the empty inline that the address guard puts between pieces of a text.
int guarded_contain(cmark_syntax_extension* self, cmark_node* node, cmark_node_type child) {
    if (child == CMARK_NODE_CUSTOM_INLINE && named(node, "table_cell")) return 1;
    return conversion_of(self).library_table->can_contain_func(self, node, child);
}

}  // namespace

const Decoration* Conversion::keep(Decoration d) {
    decorations.push_back(std::move(d));
    return &decorations.back();
}

void Conversion::decorate(cmark_node* node, const Decoration* d) const {
    cmark_node_set_syntax_extension(node, ombra);
    cmark_node_set_user_data(node, const_cast<Decoration*>(d));
}

cmark_node_type description_list_type() {
    static const cmark_node_type type = cmark_syntax_extension_add_node(0);
    return type;
}

cmark_node_type description_details_type() {
    static const cmark_node_type type = cmark_syntax_extension_add_node(0);
    return type;
}

cmark_syntax_extension* make_ombra_extension(Conversion& conversion) {
    cmark_syntax_extension* ext = cmark_syntax_extension_new("ombra");
    cmark_syntax_extension_set_private(ext, &conversion, nullptr);
    cmark_syntax_extension_set_open_block_func(ext, open_details);
    cmark_syntax_extension_set_match_block_func(ext, continue_details);
    cmark_syntax_extension_set_match_inline_func(ext, match_math);
    cmark_llist* chars =
        cmark_llist_append(cmark_get_default_mem_allocator(), nullptr,
                           reinterpret_cast<void*>(static_cast<std::uintptr_t>('$')));
    cmark_syntax_extension_set_special_inline_chars(ext, chars);
    cmark_syntax_extension_set_emphasis(ext, 0);
    cmark_syntax_extension_set_get_type_string_func(ext, type_name);
    cmark_syntax_extension_set_can_contain_func(ext, may_contain);
    cmark_syntax_extension_set_html_render_func(ext, write_decorated);
    cmark_syntax_extension_set_postprocess_func(ext, cut_address_runs);
    conversion.ombra = ext;
    return ext;
}

// The library's table extension with its row functions and what its cells take wrapped. The
// nodes it makes carry the guard, so their later lines come back through it too; everything
// else is the library's own.
cmark_syntax_extension* make_table_guard(Conversion& conversion) {
    const cmark_syntax_extension* library = cmark_find_syntax_extension("table");
    // This release's tables have no inline part; a later one would need it wrapped too.
    if (!library || library->match_inline || library->insert_inline_from_delim ||
        library->special_inline_chars) {
        return nullptr;
    }
    cmark_syntax_extension* ext = cmark_syntax_extension_new("table");
    char* own_name = ext->name;
    *ext = *library;
    ext->name = own_name;
    ext->priv = &conversion;
    ext->free_function = nullptr;
    ext->try_opening_block = guarded_open;
    ext->last_block_matches = guarded_continue;
    if (library->can_contain_func) ext->can_contain_func = guarded_contain;
    conversion.library_table = library;
    conversion.table = ext;
    return ext;
}

void free_extension(cmark_syntax_extension* extension) {
    if (extension) cmark_syntax_extension_free(cmark_get_default_mem_allocator(), extension);
}

}  // namespace tavoombra::markdown::detail
