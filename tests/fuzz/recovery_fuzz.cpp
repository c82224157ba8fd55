// libFuzzer target over what the recovery folder's files are read as: a draft, a kept
// original's note, and a key as the page names one. Nothing may crash; a record read back
// writes and reads again as the same; a valid key never names a place outside its file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "recovery.hpp"

namespace {

namespace r = tavoombra::recovery;

std::string compact(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    if (auto d = r::read_draft(in)) {
        auto again = r::read_draft(compact(r::to_json(*d)));
        if (!again || again->path != d->path || again->name != d->name ||
            again->base_sha != d->base_sha || again->saved != d->saved ||
            again->draft != d->draft || again->path_bytes != d->path_bytes)
            std::abort();
    } else if (d.error().empty()) {
        std::abort();  // every refusal says why
    }
    if (auto n = r::read_note(in)) {
        auto again = r::read_note(compact(r::to_json(*n)));
        if (!again || again->name != n->name || again->place != n->place || again->saved != n->saved)
            std::abort();
    }
    static constexpr std::string_view kPlaces("/.\0", 3);  // a folder, a dot, a NUL
    if (r::valid_key(in) && in.find_first_of(kPlaces) != std::string_view::npos) std::abort();
    return 0;
}
