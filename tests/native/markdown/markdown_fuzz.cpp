// libFuzzer target: a document's text through what markdown_render does with it once read.
// Every input must convert or fail with the one sentence the converter has.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "markdown/markdown.hpp"
#include "markdown/text.hpp"

namespace md = tavoombra::markdown;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!md::text::valid_utf8(text)) return 0;
    const md::Split split = md::split_front_matter(text);
    const auto capped = md::cap_quotes(split.body);
    const auto html = md::to_html(capped ? std::string_view(*capped) : split.body);
    if (html.ok() ? !md::text::valid_utf8(*html) : html.error() != "it is too large to show") {
        std::abort();
    }
    return 0;
}
