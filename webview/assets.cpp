/*
 * Turns a request path into bytes and a type from the embedded resource map. resource_path checks
 * the path and puts the prefix before it, lookup fetches the bytes, and mime_type picks the type
 * by extension. None of them keeps state.
 */
#include "webview/assets.hpp"

#include <array>
#include <utility>

#include "tavo/percent.hpp"

namespace webview {

namespace {

// Extensions are listed in lower case with their dot, because mime_type lowers the path's
// extension before comparing.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kMime{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".wasm", "application/wasm"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".pfb", "application/octet-stream"},
    {".bcmap", "application/octet-stream"},
    {".icc", "application/octet-stream"},
    {".ftl", "text/plain; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".xml", "application/xml"},
}};

}  // namespace

std::string_view mime_type(std::string_view path) {
    auto dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension.
    auto slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string ext(path.substr(dot));
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& [e, m] : kMime)
        if (e == ext) return m;
    return "application/octet-stream";
}

std::optional<std::string> resource_path(std::string_view request_path, std::string_view prefix,
                                         std::string_view entry) {
    // The query is cut off before decoding, so an escaped "%3F" stays part of the name.
    auto q = request_path.find_first_of("?#");
    if (q != std::string_view::npos) request_path = request_path.substr(0, q);
    // Decoding comes before the segment check, so "%2e%2e" is seen there as "..".
    auto decoded = tavo::percent_decode(request_path);
    if (!decoded) return std::nullopt;
    std::string p = *decoded;
    if (p.empty() || p == "/") p = "/" + std::string(entry);
    if (p.front() != '/') return std::nullopt;
    // Every segment must be a plain name.
    std::size_t start = 1;
    // With <=, a trailing slash is caught: for "/a/" start reaches 3, the size, and the empty last
    // segment is refused.
    while (start <= p.size()) {
        auto end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        std::string_view seg(p.data() + start, end - start);
        if (seg.empty() || seg == "." || seg == ".." || seg.find('\0') != std::string_view::npos)
            return std::nullopt;
        start = end + 1;
    }
    return std::string(prefix) + p;
}

// The caller owns the returned reference and must unref it.
GBytes* lookup(GResource* map, const std::string& resource_path) {
    return g_resource_lookup_data(map, resource_path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE,
                                  nullptr);
}

}  // namespace webview
