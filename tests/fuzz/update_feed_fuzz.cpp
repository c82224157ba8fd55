// libFuzzer target for what an update server sends: the feed's JSON and the minisign key and
// signature texts. Any bytes give a release or a failure, never a read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "webview/minisign.hpp"
#include "webview/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto release = webview::updater::parse_feed(text)) {
        if (release->version.empty() || release->url.empty() || release->signature.empty())
            std::abort();
        (void)webview::updater::newer(release->version, "0.8.0");
        (void)webview::updater::address_allowed(release->url);
    }
    if (auto s = webview::minisign::parse_signature(text)) {
        if (s->trusted_comment.find('\n') != std::string::npos) std::abort();
    }
    (void)webview::minisign::parse_public_key(text);
    return 0;
}
