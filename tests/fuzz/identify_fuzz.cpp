// libFuzzer target for document kind identification: any bytes under any of a few names
// must give a kind or a refusal sentence, with no read outside the input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kinds/kinds.hpp"

namespace {

// The first byte picks the display name, so the Markdown-by-name road is fuzzed as well.
constexpr const char* kNames[] = {"notes.md", "book.pdf", "comic.cbz", "Notes.MarkDown"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char* name = kNames[data[0] % std::size(kNames)];
    const tavoombra::kinds::Memory doc(name, std::span(data + 1, size - 1));
    const auto kind = tavoombra::kinds::identify(doc);
    if (!kind && kind.error().empty()) __builtin_trap();  // every refusal has its sentence
    return 0;
}
