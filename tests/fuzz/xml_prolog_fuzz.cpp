// libFuzzer target for the XML prolog reader that judges FictionBook texts: any bytes must give
// an answer, and a root it finds is a "<" inside the text.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kinds/prolog.hpp"
#include "tavo/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u32string text = tavo::utf8::decode(std::span(data, size));
    const auto p = tavoombra::kinds::read_prolog(text);
    if (p.end == tavoombra::kinds::Prolog::End::root &&
        (p.root >= text.size() || text[p.root] != U'<')) {
        __builtin_trap();
    }
    return 0;
}
