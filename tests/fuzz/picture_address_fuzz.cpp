// libFuzzer target for the reading of page-picture addresses and of annotation names the page
// sends: any bytes give a key within bounds or none, and a key written back reads as itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "preview/picture_address.hpp"

namespace pa = tavoombra::picture_address;
namespace pictures = tavoombra::pictures;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto key = pa::key_of(text)) {
        if (key->page < 1 || key->width < 1 || key->height < 1 || key->width > pictures::kMostSide ||
            key->height > pictures::kMostSide || key->rotation % 90 != 0 || key->rotation < 0 || key->rotation > 270 ||
            key->document.empty() || key->document.size() > 64)
            __builtin_trap();
        std::string back = std::string(pa::kRoute) + key->document + "/" + std::to_string(key->revision) + "/" +
                           std::to_string(key->page) + "/" + std::to_string(key->rotation) + "/" +
                           std::to_string(key->width) + "x" + std::to_string(key->height) +
                           (key->thumbnail ? "/thumbnail" : "");
        auto again = pa::key_of(back);
        if (!again || !(*again == *key)) __builtin_trap();
    }
    if (auto object = pa::object_of(std::string_view(text))) {
        if (object->first < 0 || object->second < 0 || object->second > 65535) __builtin_trap();
    }
    return 0;
}
