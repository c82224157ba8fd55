// Path components as the registry compares and names paths: repeated separators, interior
// "." components and a trailing separator vanish; a leading "." and every ".." stay.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavoombra::files::paths {

// "/" for the root, then the other components in order.
std::vector<std::string_view> components(std::string_view path);

// The last component when it is a name (not the root, "." or "..").
std::optional<std::string_view> file_name(std::string_view path);

// The path without its last component ("" for a bare name); none for the root or "".
std::optional<std::string> parent(std::string_view path);

}  // namespace tavoombra::files::paths
