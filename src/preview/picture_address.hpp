// The addresses of page pictures and the names of annotations, as the page sends them: read
// strictly, within bounds, and nothing else taken.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "preview/pictures.hpp"

namespace tavoombra::picture_address {

// /page-picture/{id}/{revision}/{page}/{rotation}/{width}x{height}, and "/thumbnail" after it for
// the navigation pane's.
inline constexpr const char* kRoute = "/page-picture/";

// The key an address names; none for one that is not of the route's form or out of bounds.
std::optional<pictures::Key> key_of(const std::string& path);

// "12R" or "12R3": an annotation's object number and generation, as the page's engine names it.
std::optional<std::pair<int, int>> object_of(std::string_view ref);

}  // namespace tavoombra::picture_address
