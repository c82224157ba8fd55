// libFuzzer target for what signature sync reads from outside: the account store's answers
// (Retry-After, the refusal mapping, the success bodies) and sync.json. Any bytes give a value
// or a failure; a state that reads is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "sync/http.hpp"
#include "sync/state.hpp"

namespace http = tavoombra::sync::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto seconds = http::retry_after_seconds(text)) {
        if (text.find_first_not_of("+0123456789") != std::string_view::npos) std::abort();
    }
    if (size >= 2) {
        constexpr std::uint16_t kStatuses[] = {200, 201, 204, 400, 401, 404,
                                               409, 413, 429, 500, 503};
        const std::uint16_t status = kStatuses[data[0] % std::size(kStatuses)];
        const auto newline = text.find('\n');
        std::optional<std::string> header;
        if (newline != std::string_view::npos) header = std::string(text.substr(1, newline - 1));
        const auto reply = http::answer(
            status, text.substr(newline == std::string_view::npos ? 1 : newline + 1), header);
        if (status != 200) (void)http::refusal(reply).words();
        if (auto list = http::listing_of(reply.body)) {
            if (!reply.body.is_object() || !reply.body["items"].is_array()) std::abort();
        }
        (void)http::vault_of(reply.body);
        (void)http::item_of(reply.body);
        (void)http::rev_of(reply.body);
    }
    if (auto state = tavoombra::sync::state_from_text(text)) {
        const std::string written = tavoombra::sync::state_text(*state);
        auto again = tavoombra::sync::state_from_text(written);
        if (!again || tavoombra::sync::state_text(*again) != written) std::abort();
    }
    return 0;
}
