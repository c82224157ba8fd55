// libFuzzer target for the window manager's configuration text: any bytes give a layout made
// only of the three button names, one ':' between the sides.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tavo-platform/caption.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto layout = tavo_platform::caption::kwin_layout::from_kwinrc(text);
    if (!layout) return 0;
    std::string rest = *layout;
    if (rest.find(':') == std::string::npos || rest.find(':') != rest.rfind(':')) __builtin_trap();
    for (std::string_view name : {"minimize", "maximize", "close", ":", ","}) {
        for (auto at = rest.find(name); at != std::string::npos; at = rest.find(name)) rest.erase(at, name.size());
    }
    if (!rest.empty()) __builtin_trap();  // nothing but known names and separators
    return 0;
}
