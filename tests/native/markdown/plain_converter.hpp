// The library alone, as a yardstick for the converter: where the program adds nothing of its
// own, its HTML must be this one's.
#pragma once

#include <string>
#include <string_view>

namespace tavoombra::markdown::testing {

// The library with the converter's options and the library's own extensions.
std::string plain_html(std::string_view text);

// `html` without what the program adds to headings: their ids and anchor links.
std::string without_heading_additions(std::string_view html);

}  // namespace tavoombra::markdown::testing
