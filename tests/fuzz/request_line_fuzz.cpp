// libFuzzer target for the sign-in listener's request line: any bytes give a callback whose
// members are valid UTF-8, with no read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tavo-signin/listener.hpp"
#include "tavo/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const tavo_signin::Callback cb = tavo_signin::parse_request_line(line);
    for (const auto* member : {&cb.code, &cb.state, &cb.error})
        if (*member && !tavo::utf8::valid(**member)) std::abort();
    (void)cb.to_json().dump();
    return 0;
}
