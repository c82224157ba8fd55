// The converter: cmark-gfm with its table, strikethrough, autolink, task-list and footnote
// extensions, the program's own extension and passes, and the guards that keep hostile text
// from making the library's time or memory grow faster than the text.
#include "markdown/convert.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "markdown/markdown.hpp"
#include "markdown/library.hpp"
#include "markdown/text.hpp"

namespace tavoombra::markdown {

namespace detail {

namespace {

// Raw HTML and every link are kept as written: the page sanitises them.
constexpr int kOptions = CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES;
constexpr const char* kLibraryExtensions[] = {"strikethrough", "autolink", "tasklist"};
constexpr char kHidden = '\x01';  // starts the stand-in address of a link definition
constexpr const char* kTooLarge = "it is too large to show";
constexpr std::uint64_t kLeastHeadingTags = 9;  // "<h1>" and "</h1>\n", less a byte

void ensure_registered() {
    static std::once_flag once;
    std::call_once(once, cmark_gfm_core_extensions_ensure_registered);
}

// One conversion's library objects. The parser, the tree and the HTML live in the arena and go
// with it; the extensions they point at are freed first.
struct Parse {
    Arena arena;
    Conversion conversion;
    cmark_parser* parser = nullptr;
    cmark_node* document = nullptr;

    Parse() = default;
    Parse(const Parse&) = delete;
    Parse& operator=(const Parse&) = delete;
    ~Parse() {
        free_extension(conversion.ombra);
        free_extension(conversion.table);
    }
};

void attach(Parse& p) {
    ensure_registered();
    p.parser = cmark_parser_new_with_mem(kOptions, Arena::mem());
    // The program's extension first: its ": " must be seen before a table takes the paragraph.
    cmark_parser_attach_syntax_extension(p.parser, make_ombra_extension(p.conversion));
    cmark_syntax_extension* table = make_table_guard(p.conversion);
    cmark_parser_attach_syntax_extension(p.parser,
                                         table ? table : cmark_find_syntax_extension("table"));
    for (const char* name : kLibraryExtensions) {
        if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(p.parser, ext);
        }
    }
}

std::string chunk_text(const cmark_chunk& c) {
    return c.data
               ? std::string(reinterpret_cast<const char*>(c.data), static_cast<std::size_t>(c.len))
               : std::string();
}

cmark_chunk owned_chunk(cmark_mem* mem, const std::string& text) {
    cmark_chunk c;
    c.data = static_cast<unsigned char*>(mem->calloc(text.size() + 1, 1));
    std::memcpy(c.data, text.data(), text.size());
    c.len = static_cast<bufsize_t>(text.size());
    c.alloc = 1;
    return c;
}

// Link definitions, held by the program while the library links to stand-ins: the library
// copies a definition's address into every link that uses it, so a long address used many
// times would fill memory before anything could be measured.
struct Definitions {
    std::vector<std::string> urls;
    std::vector<std::string> titles;
};

// Makes sure every definition is known before the library resolves links: only an open last
// paragraph can still hold some, and at the end of the text a blank line changes nothing else
// about a paragraph.
void finish_definitions(cmark_parser* parser, std::string_view text) {
    if (text.empty()) return;
    if (text.back() != '\n' && text.back() != '\r') cmark_parser_feed(parser, "\n", 1);
    const cmark_node* tip = parser->current;
    if (tip && cmark_node_get_type(const_cast<cmark_node*>(tip)) == CMARK_NODE_PARAGRAPH &&
        tip->content.size > 0 && tip->content.ptr[0] == '[') {
        // After a CR the library takes the next LF as the rest of that line end.
        if (text.back() == '\r') cmark_parser_feed(parser, "\n", 1);
        cmark_parser_feed(parser, "\n", 1);
    }
}

Definitions hide_definitions(cmark_parser* parser) {
    Definitions d;
    cmark_mem* mem = parser->mem;
    for (cmark_map_entry* e = parser->refmap ? parser->refmap->refs : nullptr; e; e = e->next) {
        auto* ref = reinterpret_cast<cmark_reference*>(e);
        const std::string stand_in = kHidden + std::to_string(d.urls.size());
        d.urls.push_back(chunk_text(ref->url));
        d.titles.push_back(chunk_text(ref->title));
        cmark_chunk_free(mem, &ref->url);
        cmark_chunk_free(mem, &ref->title);
        ref->url = owned_chunk(mem, stand_in);
        ref->title = owned_chunk(mem, "");
    }
    return d;
}

// The definition a link stands in for, or -1.
long hidden_index(cmark_node* link, std::size_t count) {
    const char* url = cmark_node_get_url(link);
    if (!url || url[0] != kHidden || url[1] == '\0') return -1;
    char* end = nullptr;
    const long i = std::strtol(url + 1, &end, 10);
    return *end == '\0' && i >= 0 && static_cast<std::size_t>(i) < count ? i : -1;
}

struct Collected {
    std::vector<cmark_node*> headings, quotes, task_items, code_blocks, details;
    std::vector<std::pair<cmark_node*, std::size_t>> references;  // written links only
    std::vector<DollarRun> dollars;
    std::uint64_t least_html = 0;  // a lower bound of the HTML's length
};

std::uint64_t literal_length(const cmark_node* node) {
    const bufsize_t len =
        node->type == CMARK_NODE_CODE_BLOCK ? node->as.code.literal.len : node->as.literal.len;
    return len > 0 ? static_cast<std::uint64_t>(len) : 0;
}

bool tight(cmark_node* paragraph) {
    cmark_node* parent = cmark_node_parent(paragraph);
    cmark_node* grand = parent ? cmark_node_parent(parent) : nullptr;
    return grand && cmark_node_get_type(grand) == CMARK_NODE_LIST &&
           cmark_node_get_list_tight(grand);
}

// The fewest bytes the writer makes for a node outside a picture's alternative text, beyond its
// literal and address.
std::uint64_t least_markup(cmark_node* node) {
    if (cmark_node_get_syntax_extension(node) && cmark_node_get_type(node) != CMARK_NODE_ITEM &&
        cmark_node_get_type(node) != CMARK_NODE_CODE) {
        const std::string_view t = cmark_node_get_type_string(node);
        if (t == "table") return 16;
        if (t == "table_row" || t == "table_header") return 10;
        if (t == "table_cell") return 9;
        if (t == "strikethrough") return 10;
        if (t == "description_details") return 10;
        return 0;
    }
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_BLOCK_QUOTE:
            return 26;
        case CMARK_NODE_LIST:
            return 10;
        case CMARK_NODE_ITEM:
            return 9;
        case CMARK_NODE_HEADING:
            return kLeastHeadingTags;
        case CMARK_NODE_CODE_BLOCK:
            return 24;
        case CMARK_NODE_THEMATIC_BREAK:
        case CMARK_NODE_LINEBREAK:
            return 6;
        case CMARK_NODE_PARAGRAPH:
            return tight(node) ? 0 : 7;
        case CMARK_NODE_SOFTBREAK:
            return 1;
        case CMARK_NODE_CODE:
            return 12;
        case CMARK_NODE_EMPH:
            return 8;
        case CMARK_NODE_STRONG:
            return 16;
        case CMARK_NODE_LINK:
            return 15;
        case CMARK_NODE_IMAGE:
            return 20;
        case CMARK_NODE_FOOTNOTE_REFERENCE:
            return 60;
        case CMARK_NODE_FOOTNOTE_DEFINITION:
            return 15;
        default:
            return 0;
    }
}

bool has_literal(cmark_node_type t) {
    return t == CMARK_NODE_TEXT || t == CMARK_NODE_CODE || t == CMARK_NODE_HTML_INLINE ||
           t == CMARK_NODE_HTML_BLOCK || t == CMARK_NODE_CODE_BLOCK;
}

Collected collect(cmark_node* document, const Definitions& defs) {
    Collected c;
    int in_picture = 0;  // inside a picture only the text of its description is written
    int in_link = 0;     // links and pictures
    cmark_iter* iter = cmark_iter_new(document);
    for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node* node = cmark_iter_get_node(iter);
        const cmark_node_type type = cmark_node_get_type(node);
        const bool linking = type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE;
        if (ev == CMARK_EVENT_EXIT) {
            if (type == CMARK_NODE_IMAGE) --in_picture;
            if (linking) --in_link;
            continue;
        }
        const bool written = in_picture == 0;
        const auto dollars = dollar_run(node, in_link > 0);
        if (dollars) c.dollars.push_back(*dollars);
        if (linking) {
            ++in_link;
            const long i = hidden_index(node, defs.urls.size());
            if (i >= 0 && written) {
                c.references.emplace_back(node, static_cast<std::size_t>(i));
                const std::string& title = defs.titles[static_cast<std::size_t>(i)];
                c.least_html += defs.urls[static_cast<std::size_t>(i)].size() + title.size();
            } else if (written) {
                const char* url = cmark_node_get_url(node);
                c.least_html += url ? std::strlen(url) : 0;
            }
            if (type == CMARK_NODE_IMAGE) ++in_picture;
        }
        if (written && !dollars) {  // a run of "$" is written as text, or in a formula
            c.least_html += least_markup(node);
        } else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
            c.least_html += 1;
        }
        if (has_literal(type)) c.least_html += literal_length(node);
        switch (type) {
            case CMARK_NODE_HEADING:
                c.headings.push_back(node);
                break;
            case CMARK_NODE_BLOCK_QUOTE:
                c.quotes.push_back(node);
                break;
            case CMARK_NODE_CODE_BLOCK:
                c.code_blocks.push_back(node);
                break;
            case CMARK_NODE_ITEM:
                if (cmark_node_get_syntax_extension(node) &&
                    std::strcmp(cmark_node_get_type_string(node), "tasklist") == 0) {
                    c.task_items.push_back(node);
                }
                break;
            default:
                if (type == description_details_type()) c.details.push_back(node);
                break;
        }
    }
    cmark_iter_free(iter);
    return c;
}

void restore_definitions(const Collected& c, const Definitions& defs) {
    for (const auto& [node, i] : c.references) {
        cmark_node_set_url(node, defs.urls[i].c_str());
        if (!defs.titles[i].empty()) cmark_node_set_title(node, defs.titles[i].c_str());
    }
}

}  // namespace

std::optional<std::string> guard_image_openers(std::string_view text) {
    const auto blank_line = [&](std::size_t at, std::size_t end) {
        for (std::size_t i = at; i < end; ++i) {
            if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
                return false;
        }
        return true;
    };
    std::vector<std::pair<std::size_t, std::size_t>> hostile;
    std::size_t run_start = 0;
    std::uint64_t openers = 0, closers = 0;
    const auto end_run = [&](std::size_t end) {
        if (openers * closers > kMaxBracketWorkPerByte * (end - run_start)) {
            hostile.emplace_back(run_start, end);
        }
        openers = closers = 0;
    };
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        if (blank_line(at, end)) {
            end_run(at);
            run_start = end;
        } else {
            for (std::size_t i = at; i < end; ++i) {
                if (text[i] == ']') ++closers;
                if (text[i] == '!' && i + 1 < end && text[i + 1] == '[') ++openers;
            }
        }
        at = end;
    }
    end_run(text.size());
    if (hostile.empty()) return std::nullopt;
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t copied = 0;
    for (const auto& [start, end] : hostile) {
        out.append(text.substr(copied, start - copied));
        std::size_t backslashes = 0;
        for (std::size_t i = start; i < end; ++i) {
            const bool opener = text[i] == '!' && i + 1 < end && text[i + 1] == '[';
            if (opener && backslashes % 2 == 0) out += '\\';
            backslashes = text[i] == '\\' ? backslashes + 1 : 0;
            out += text[i];
        }
        copied = end;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace detail

tavo::Result<std::string> to_html(std::string_view markdown) {
    using namespace detail;
    // The library keeps its table of special characters for the whole process.
    static std::mutex one_at_a_time;
    std::lock_guard lock(one_at_a_time);
    const auto guarded = guard_image_openers(markdown);
    const std::string_view text = guarded ? std::string_view(*guarded) : markdown;

    Parse p;
    attach(p);
    cmark_parser_feed(p.parser, text.data(), text.size());
    finish_definitions(p.parser, text);
    const Definitions defs = hide_definitions(p.parser);
    p.document = cmark_parser_finish(p.parser);
    if (!p.document) return tavo::fail(kTooLarge);

    const Collected nodes = collect(p.document, defs);
    if (nodes.least_html > kMaxHtml) return tavo::fail(kTooLarge);
    restore_definitions(nodes, defs);

    Conversion& c = p.conversion;
    mark_formulas(c, nodes.dollars);
    // Alerts first: a marker line may sit on top of a description's term.
    mark_alerts(c, nodes.quotes);
    group_descriptions(c, nodes.details);
    mark_tasks(c, nodes.task_items);
    const std::uint64_t heading_tags = mark_headings(c, nodes.headings);
    mark_math_blocks(c, nodes.code_blocks);
    // Anchors make headings long: tens of thousands of them can outgrow the HTML limit alone.
    const std::uint64_t counted = kLeastHeadingTags * nodes.headings.size();
    if (nodes.least_html + heading_tags - std::min(heading_tags, counted) > kMaxHtml) {
        return tavo::fail(kTooLarge);
    }

    char* html = cmark_render_html(p.document, kOptions, nullptr);
    const std::string_view written(html, std::strlen(html));
    if (written.size() > kMaxHtml) return tavo::fail(kTooLarge);
    if (text::valid_utf8(written)) return std::string(written);
    // The library's footnote brackets can cut a character in two ("[^[]" and a line break).
    std::string repaired = text::lossy_utf8(written);
    if (repaired.size() > kMaxHtml) return tavo::fail(kTooLarge);
    return repaired;
}

}  // namespace tavoombra::markdown
