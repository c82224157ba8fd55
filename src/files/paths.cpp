/*
 * Splits paths purely as text, without touching the file system; file_name and parent both build
 * on components. The views handed out point into the caller's string, which must outlive them.
 */
#include "files/paths.hpp"

namespace tavoombra::files::paths {

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    if (path.starts_with('/')) out.emplace_back("/");
    bool first = true;
    while (at <= path.size()) {
        const auto slash = path.find('/', at);
        const auto piece = path.substr(at, slash == path.npos ? path.npos : slash - at);
        // Only a "." that opens a relative path is kept: "./a/./b/" gives ".", "a", "b", while
        // "/./a" gives "/", "a".
        const bool leading_dot = first && out.empty() && piece == ".";
        if (!piece.empty() && (piece != "." || leading_dot)) out.push_back(piece);
        if (!piece.empty()) first = false;
        if (slash == path.npos) break;
        at = slash + 1;
    }
    return out;
}

std::optional<std::string_view> file_name(std::string_view path) {
    const auto parts = components(path);
    if (parts.empty()) return std::nullopt;
    const auto last = parts.back();
    if (last == "/" || last == "." || last == "..") return std::nullopt;
    return last;
}

std::optional<std::string> parent(std::string_view path) {
    auto parts = components(path);
    if (parts.empty() || parts.back() == "/") return std::nullopt;
    parts.pop_back();
    std::string out;
    for (const auto part : parts) {
        // The root already ends in a separator, so "/a/b" gives "/a" and not "//a".
        if (!out.empty() && out != "/") out += '/';
        out += part;
    }
    return out;
}

}  // namespace tavoombra::files::paths
