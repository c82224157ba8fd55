// libFuzzer target for the appender's reading of where a file's last cross-reference section is
// and of how the file counts its offsets: any bytes give an answer or a refusal, never a read
// outside them; an answer points inside the file, and where it says a section stands, one does.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "append/append.hpp"

namespace {

bool space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto last = tavoombra::append::last_xref(bytes);
    if (!last) return 0;
    if (last->offset >= size) __builtin_trap();
    if (last->shift > tavoombra::append::kHeaderSearch) __builtin_trap();
    if (last->found) {
        const std::string_view s(reinterpret_cast<const char*>(data), size);
        std::size_t at = static_cast<std::size_t>(last->offset + last->shift);
        while (at < size && space(s[at])) ++at;
        const bool table = s.substr(at, 4) == "xref";
        const bool stream = at < size && s[at] >= '0' && s[at] <= '9';
        if (!table && !stream) __builtin_trap();
        if (table != (last->kind == tavoombra::append::XrefKind::table)) __builtin_trap();
    }
    return 0;
}
