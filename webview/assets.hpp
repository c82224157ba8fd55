// The page's files, served from the embedded, compressed asset map.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>

namespace webview {

// The MIME type of a served file, by its extension (explicit table; unknown: octet-stream).
std::string_view mime_type(std::string_view path);

// The resource path for a request path ("/" is the entry page), or none for a path that could
// name something outside the map ("..", empty segments, NUL, bad percent-escapes).
std::optional<std::string> resource_path(std::string_view request_path, std::string_view prefix,
                                         std::string_view entry);

// The bytes of one file of the map (decompressed), or null when it is not there.
GBytes* lookup(GResource* map, const std::string& resource_path);

}  // namespace webview
