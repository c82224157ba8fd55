// libFuzzer target for the signature checker's own readers of a PDF's bytes: where a revision
// ends, which objects are written alike, and whether a written byte range runs past the end,
// for any bytes and any cross-reference offsets, with no read outside the input. (qpdf reads the rest; the checker as a whole meets damaged
// files in the signing tests.)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "signing/verify_written.hpp"

namespace {

constexpr std::size_t kOffsets = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace verify = tavoombra::signing::verify;
    // The first bytes are cross-reference offsets into the rest, some of them past its end.
    const std::size_t head = kOffsets * sizeof(std::uint32_t);
    if (size < head) return 0;
    const std::span<const std::uint8_t> file(data + head, size - head);
    std::map<QPDFObjGen, QPDFXRefEntry> xref;
    for (std::size_t i = 0; i < kOffsets; ++i) {
        std::uint32_t offset = 0;
        std::memcpy(&offset, data + i * sizeof offset, sizeof offset);
        offset %= static_cast<std::uint32_t>(file.size() + 8);
        xref.emplace(QPDFObjGen(static_cast<int>(i + 1), 0), QPDFXRefEntry(1, offset, 0));
        if (auto end = verify::revision_end(file, offset, file.size())) {
            if (*end > file.size() || *end <= offset) __builtin_trap();
        }
    }
    (void)verify::written_range_past_end(file);
    for (const auto& [later, first] : verify::written_alike(file, xref)) {
        if (!(first < later) && !(later < first)) __builtin_trap();  // never itself
    }
    return 0;
}
