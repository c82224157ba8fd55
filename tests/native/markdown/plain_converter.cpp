/*
 * Renders Markdown with cmark-gfm alone and strips heading ids and anchors from HTML, so that two
 * renderings can be compared as strings.
 */
#include "plain_converter.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <regex>

namespace tavoombra::markdown::testing {

std::string plain_html(std::string_view text) {
    // Registration must come first, or the lookups by name below find nothing.
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
        cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    }
    cmark_parser_feed(parser, text.data(), text.size());
    cmark_node* doc = cmark_parser_finish(parser);
    // The rendered buffer belongs to the caller, so it is copied before being freed.
    char* html = cmark_render_html(doc, CMARK_OPT_UNSAFE, nullptr);
    std::string out(html);
    std::free(html);
    cmark_node_free(doc);
    cmark_parser_free(parser);
    return out;
}

std::string without_heading_additions(std::string_view html) {
    // The match depends on this exact attribute order and spacing; a heading written otherwise
    // passes through unchanged.
    static const std::regex addition(
        "<h([1-6]) id=\"[^\"]*\"><a href=\"#[^\"]*\" aria-hidden=\"true\" class=\"anchor\" "
        "data-heading-content=\"[^\"]*\"></a>");
    return std::regex_replace(std::string(html), addition, "<h$1>");
}

}  // namespace tavoombra::markdown::testing
