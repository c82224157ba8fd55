// libFuzzer target for the editing of a file's own XMP packet as text: any packet must give an
// edited packet or nothing (never an exception), the edit saying who saved exactly once and
// keeping every description's opening and closing, with no read outside it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "meta.hpp"
#include "tavo-container/meta.hpp"

namespace {

std::size_t count(std::string_view s, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = s.find(needle); at != std::string_view::npos; at = s.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace meta = tavoombra::meta;
    const std::string_view packet(reinterpret_cast<const char*>(data), size);
    const meta::Identity who{"Ombra 1.0 & <friends>", "Ann \"Example\""};
    if (auto edited = meta::edit_in_place(packet, who, "2026-03-07T09:05:00Z")) {
        // Every earlier element of the program's own property goes and one is added.
        if (count(*edited, "<tavo:lastSavedBy") != 1) __builtin_trap();
        // The edit never takes a description's opening or closing with it.
        if (count(*edited, "</rdf:Description>") != count(packet, "</rdf:Description>") ||
            count(*edited, "<rdf:Description") != count(packet, "<rdf:Description"))
            __builtin_trap();
    }
    const meta::Identity nobody{"Ombra 1.0", std::nullopt};
    if (auto edited = meta::edit_in_place(packet, nobody, "2026-03-07T09:05:00Z")) {
        if (edited->find("<tavo:lastSavedBy") != std::string::npos) __builtin_trap();
    }
    (void)meta::set_prop(packet, "xmp:ModifyDate", tavo_container::meta::kXmpNamespace, "<&>'\"");
    return 0;
}
