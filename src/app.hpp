// Ombra's names for the framework's application handle (webview/app.hpp), and the program's
// product name, version and identifier.
#pragma once

#include <string_view>

#include "webview/app.hpp"

namespace tavoombra {

inline constexpr std::string_view kProduct = "TavoOmbra";
inline constexpr std::string_view kVersion = "0.8.0";
// Names the config and data directories ($XDG_CONFIG_HOME/<id>, $XDG_DATA_HOME/<id>).
inline constexpr std::string_view kIdentifier = "studio.tavo.ombra";

using webview::App;
using webview::Dirs;
using webview::EventSink;

// This program's directories (webview::dirs_from_env with kIdentifier).
inline Dirs dirs_from_env() { return webview::dirs_from_env(kIdentifier); }

}  // namespace tavoombra
