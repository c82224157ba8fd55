// The passes over the parsed tree for what the library does not write itself: description
// lists, alerts, task-list classes, heading anchors and display formulas in code blocks. Each
// walks a list of nodes collected beforehand, or a node's own subtree with the library's
// iterator, never recursing.
#include <locale.h>

#include <clocale>
#include <cwctype>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "markdown/convert.hpp"
#include "markdown/library.hpp"
#include "markdown/text.hpp"

namespace tavoombra::markdown::detail {

namespace {

// These decorations are the same for every node they are put on, so one constant each is shared by
// address. Those that depend on the node are built in the passes below and handed to c.keep, as a
// local one would be gone after its loop turn.
const Decoration kList{"<dl>\n", "</dl>\n", true, true, false};
const Decoration kTerm{"<dt>", "</dt>\n", true, false, false};
const Decoration kDetails{"<dd>\n", "</dd>\n", true, true, false};
const Decoration kTask{
    "<li class=\"task-list-item\"><input type=\"checkbox\" "
    "class=\"task-list-item-checkbox\" disabled=\"\" /> ",
    "</li>\n", true, false, false};
const Decoration kDoneTask{
    "<li class=\"task-list-item\"><input type=\"checkbox\" "
    "class=\"task-list-item-checkbox\" checked=\"\" disabled=\"\" /> ",
    "</li>\n", true, false, false};
// 4 + 6 bytes. A heading level is one digit from 1 to 6, so the count holds for each level.
constexpr std::uint64_t kPlainHeadingTags = 10;  // "<h1>" and "</h1>\n"
const Decoration kMathBlock{"<pre><code class=\"language-math\" data-math-style=\"display\">",
                            "</code></pre>\n", true, false, true};

// The marker is compared with upper-cased input, the kind becomes part of the class name and the
// title is the heading the reader sees.
struct Alert {
    std::string_view marker;  // upper case, as GitHub documents it
    std::string_view kind;
    std::string_view title;
};
constexpr Alert kAlerts[] = {{"NOTE", "note", "Note"},
                             {"TIP", "tip", "Tip"},
                             {"IMPORTANT", "important", "Important"},
                             {"WARNING", "warning", "Warning"},
                             {"CAUTION", "caution", "Caution"}};

bool is_break(cmark_node* node) {
    const cmark_node_type t = cmark_node_get_type(node);
    return t == CMARK_NODE_SOFTBREAK || t == CMARK_NODE_LINEBREAK;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The alert a quote's first line names: "[!NOTE]" and the like alone on it, in any case.
const Alert* alert_of(cmark_node* first_paragraph) {
    std::string line;
    for (cmark_node* n = cmark_node_first_child(first_paragraph); n && !is_break(n);
         n = cmark_node_next(n)) {
        // Any inline that is not text, such as a code span or emphasis, means the line is not a
        // bare marker. Literals are joined because the parser can split one line into several text
        // nodes, for instance at brackets.
        if (cmark_node_get_type(n) != CMARK_NODE_TEXT) return nullptr;
        line += cmark_node_get_literal(n);
        // No marker comes near 64 bytes, so a long line is given up early instead of being
        // gathered whole.
        if (line.size() > 64) return nullptr;
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.size() < 4 || !line.starts_with("[!") || !line.ends_with("]")) return nullptr;
    // Drops "[!" and "]": "[!note]" has 7 bytes, and the 4 from index 2 are "note", upper-cased to
    // "NOTE".
    const std::string marker = ascii_upper(std::string_view(line).substr(2, line.size() - 3));
    for (const Alert& a : kAlerts) {
        if (marker == a.marker) return &a;
    }
    return nullptr;
}

void free_node(cmark_node* node) {
    cmark_node_unlink(node);
    cmark_node_free(node);
}

locale_t utf8_locale() {
    // Made once, on first use, and kept for the life of the process. A locale object of its own
    // leaves the process's global locale alone. It is null when the system has no "C.UTF-8", so
    // each caller must handle that.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

// Combining marks and connector punctuation, which the C library's classes leave out.
bool mark_or_connector(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) ||
           (c >= 0x0591 && c <= 0x05BD) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0xFE20 && c <= 0xFE2F) || c == '_' || c == 0x203F || c == 0x2040 || c == 0x2054 ||
           c == 0xFE33 || c == 0xFE34 || (c >= 0xFE4D && c <= 0xFE4F) || c == 0xFF3F;
}

// Maps one code point to one code point. Without the locale only A to Z change, so "É" then stays
// as it is in an anchor instead of becoming "é".
char32_t lower(char32_t c) {
    const locale_t locale = utf8_locale();
    if (c < 0x80 || locale == static_cast<locale_t>(0)) {
        return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    }
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

// Decides which characters stay in an anchor. ASCII is settled without the locale: letters,
// digits, blank, "-" and "_" stay, and other punctuation and control characters go. Without the
// locale every character beyond ASCII stays, as there is no way to tell letters from symbols.
bool kept(char32_t c) {
    if (c == ' ' || c == '-' || mark_or_connector(c)) return true;
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const locale_t locale = utf8_locale();
    if (locale == static_cast<locale_t>(0)) return true;
    return iswalnum_l(static_cast<wint_t>(c), locale) != 0;
}

// Ids by the anchor rule, a repeat getting "-1", "-2" and so on: the first free one.
class Anchors {
public:
    explicit Anchors(std::size_t headings) { used_.reserve(headings); }

    // The headings "notes", "notes" and "notes-1" get "notes", "notes-1" and "notes-1-1": the
    // third finds its base taken by the second and starts a count of its own. The view returned
    // points into ids_ and is valid as long as this object.
    std::string_view take(const std::string& base) {
        std::string id = base;
        if (used_.count(id)) {
            unsigned& n = next_[base];
            // Zero means the base was just added to the map. Keeping the next number spares a long
            // row of equal headings from trying 1, 2, 3 again each time.
            if (n == 0) n = 1;
            do {
                id = base + "-" + std::to_string(n++);
            } while (used_.count(id));
        }
        // The string is stored first and the view taken from its place in the deque. emplace_back
        // on a deque does not move existing elements; in a vector, growth would leave the views in
        // used_ dangling.
        return *used_.insert(ids_.emplace_back(std::move(id))).first;
    }

private:
    std::deque<std::string> ids_;  // where the views in used_ point
    std::unordered_set<std::string_view> used_;
    std::unordered_map<std::string, unsigned> next_;  // where the search for a base goes on
};

}  // namespace

// Moves each details node, and its term when it has one, into a description list. The nodes must
// come in document order, because a later one finds its list by looking at what now stands before
// it. For term A, details 1, details 2, term B, details 3: the first makes a list before A and
// takes in A and itself, the second finds that list right before it, and the third finds B with
// the list before B, so all five end up in one list.
void group_descriptions(Conversion& c, const std::vector<cmark_node*>& details) {
    for (cmark_node* dd : details) {
        c.decorate(dd, &kDetails);
        // Details whose term went (a paragraph of link definitions only) stand alone.
        cmark_node* before = c.termless.count(dd) ? nullptr : cmark_node_previous(dd);
        cmark_node* list = nullptr;
        if (before && cmark_node_get_type(before) == description_list_type()) {
            list = before;  // another details of the same term
        } else if (before && cmark_node_get_type(before) == CMARK_NODE_PARAGRAPH) {
            cmark_node* earlier = cmark_node_previous(before);
            if (earlier && cmark_node_get_type(earlier) == description_list_type()) {
                list = earlier;  // the next term of a list
            } else {
                // The list is put before the term while the term is still in place, since the term
                // marks the position; only then are the term and the details moved in. The new
                // node uses the allocator of the details node, so the tree stays on one allocator.
                list = cmark_node_new_with_mem_and_ext(description_list_type(), dd->content.mem,
                                                       c.ombra);
                if (!cmark_node_insert_before(before, list)) {
                    // A list that could not be inserted belongs to no tree, so it is freed here,
                    // and the details stay where they were.
                    cmark_node_free(list);
                    continue;
                }
                c.decorate(list, &kList);
            }
            c.decorate(before, &kTerm);
            cmark_node_append_child(list, before);
        } else {
            // No paragraph or list to join comes before, or the details are marked termless: they
            // get a list of their own, in their own position.
            list =
                cmark_node_new_with_mem_and_ext(description_list_type(), dd->content.mem, c.ombra);
            if (!cmark_node_insert_before(dd, list)) {
                cmark_node_free(list);
                continue;
            }
            c.decorate(list, &kList);
        }
        cmark_node_append_child(list, dd);
    }
}

void mark_alerts(Conversion& c, const std::vector<cmark_node*>& quotes) {
    for (cmark_node* quote : quotes) {
        cmark_node* first = cmark_node_first_child(quote);
        if (!first || cmark_node_get_type(first) != CMARK_NODE_PARAGRAPH) continue;
        const Alert* alert = alert_of(first);
        if (!alert) continue;
        // An alert without a body is shown as the quote it is.
        cmark_node* rest = cmark_node_first_child(first);
        while (rest && !is_break(rest)) rest = cmark_node_next(rest);
        // No line break in the paragraph and nothing after it means that the marker is all the
        // quote holds.
        if (!rest && !cmark_node_next(first)) continue;
        if (!rest) {
            // The marker was the whole paragraph, which would otherwise remain as an empty one
            // above the body.
            free_node(first);
        } else {
            while (cmark_node* n = cmark_node_first_child(first)) {
                // Noted before the node is freed, as its pointer must not be used afterwards. The
                // break goes together with the marker, so the paragraph begins with the text of
                // the second line.
                const bool last = n == rest;
                free_node(n);
                if (last) break;
            }
        }
        Decoration d;
        d.open = "<div class=\"markdown-alert markdown-alert-" + std::string(alert->kind) +
                 "\">\n<p class=\"markdown-alert-title\">" + std::string(alert->title) + "</p>\n";
        d.close = "</div>\n";
        d.block = d.own_line = true;
        c.decorate(quote, c.keep(std::move(d)));
    }
}

void mark_tasks(Conversion& c, const std::vector<cmark_node*>& items) {
    for (cmark_node* item : items) {
        const bool done = cmark_gfm_extensions_get_tasklist_item_checked(item);
        c.decorate(item, done ? &kDoneTask : &kTask);
        cmark_node* list = cmark_node_parent(item);
        // An item without a parent has no list to mark, and a parent that already carries the
        // c.ombra extension is left as it is.
        if (!list || cmark_node_get_syntax_extension(list) == c.ombra) continue;
        Decoration d;
        if (cmark_node_get_list_type(list) == CMARK_ORDERED_LIST) {
            const int start = cmark_node_get_list_start(list);
            d.open = "<ol class=\"contains-task-list\"";
            // The attribute is left out for 1, the HTML default; a list that begins at 3 gets
            // start="3".
            if (start != 1) d.open += " start=\"" + std::to_string(start) + "\"";
            d.open += ">\n";
            d.close = "</ol>\n";
        } else {
            d.open = "<ul class=\"contains-task-list\">\n";
            d.close = "</ul>\n";
        }
        d.block = true;
        c.decorate(list, c.keep(std::move(d)));
    }
}

std::string heading_text(cmark_node* heading) {
    std::string text;
    cmark_iter* iter = cmark_iter_new(heading);
    for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        // A container is met twice, on entering and on leaving; counting only the first keeps its
        // handling to one visit. Text inside emphasis or links is reached because the iterator
        // goes through the whole subtree.
        if (ev != CMARK_EVENT_ENTER) continue;
        cmark_node* node = cmark_iter_get_node(iter);
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_TEXT:
            // Formulas made by mark_formulas are code nodes as well, so their source becomes part
            // of the heading's text.
            case CMARK_NODE_CODE:
                text += cmark_node_get_literal(node);
                break;
            case CMARK_NODE_SOFTBREAK:
            case CMARK_NODE_LINEBREAK:
                text += ' ';
                break;
            default:
                break;
        }
    }
    cmark_iter_free(iter);
    return text;
}

std::string anchor_base(std::string_view heading) {
    std::string id;
    id.reserve(heading.size());
    for (std::size_t at = 0; at < heading.size();) {
        const char32_t c = lower(text::next_code_point(heading, at));
        if (!kept(c)) continue;
        text::append_utf8(id, c == ' ' ? U'-' : c);
    }
    return id;
}

// Returns the bytes of the opening and closing tags of all the headings, including the escaped
// copy of the text in the attribute but not the heading's rendered content.
std::uint64_t mark_headings(Conversion& c, const std::vector<cmark_node*>& headings) {
    Anchors anchors(headings.size());
    std::uint64_t written = 0;
    for (cmark_node* heading : headings) {
        const std::string content = heading_text(heading);
        const std::string base = anchor_base(content);
        if (base.empty()) {
            // Nothing to name it by: the heading as the library writes it, with no id or anchor.
            written += kPlainHeadingTags;
            continue;
        }
        const std::string_view id = anchors.take(base);
        const char level = static_cast<char>('0' + cmark_node_get_heading_level(heading));
        Decoration d;
        d.open.reserve(96 + 2 * id.size() + content.size());
        // The id needs no escaping: kept lets no quote, "&" or "<" through. The heading's text can
        // hold them, so it is escaped before it goes into the attribute.
        d.open.append("<h").append(1, level).append(" id=\"").append(id);
        d.open.append("\"><a href=\"#").append(id);
        d.open.append("\" aria-hidden=\"true\" class=\"anchor\" data-heading-content=\"");
        d.open.append(text::escape_html(content)).append("\"></a>");
        d.close.append("</h").append(1, level).append(">\n");
        d.block = true;
        written += d.open.size() + d.close.size();
        c.decorate(heading, c.keep(std::move(d)));
    }
    return written;
}

void mark_math_blocks(Conversion& c, const std::vector<cmark_node*>& code_blocks) {
    for (cmark_node* block : code_blocks) {
        const std::string_view info = cmark_node_get_fence_info(block);
        // Only the first word counts, and its case matters: "math wide" is a formula block,
        // "mathml" and "Math" are not. Without a blank or tab find_first_of gives npos, and substr
        // takes the whole string.
        const std::string_view word = info.substr(0, info.find_first_of(" \t"));
        if (word == "math") c.decorate(block, &kMathBlock);
    }
}

}  // namespace tavoombra::markdown::detail
