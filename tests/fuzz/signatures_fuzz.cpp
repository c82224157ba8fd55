// libFuzzer target over the signature checker's walk of a PDF's signature dictionaries: every
// revision reached through /Prev, the fields and pages that hold each signature, the facts read
// from its dictionary. Any bytes give the list or the one failure of a file that does not load;
// the facts' count agrees with the list; every verdict is one of its words, in signing order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "signing/verify.hpp"

namespace verify = tavoombra::signing::verify;

namespace {

const std::set<std::string> kStatus = {"valid", "unknown", "changed", "invalid", "cannot"};
const std::set<std::string> kIntegrity = {"intact", "changed", "altered", "cannot"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const verify::View pdf(data, size);
    const auto checked = verify::check(pdf, {});
    const auto facts = verify::facts(pdf);
    // A file that does not load has facts only when a byte range written in it runs past its end.
    if (checked.ok() ? !facts : facts && !facts->past_end) std::abort();
    if (!checked) {
        if (checked.error().rfind("Ombra cannot read this file's structure to check its signatures (", 0) != 0)
            std::abort();
        return 0;
    }
    if (checked->size() != facts->count) std::abort();
    std::uint32_t order = 0;
    for (const auto& s : *checked) {
        if (!kStatus.count(s.status) || !kIntegrity.count(s.integrity)) std::abort();
        if ((s.status == "invalid" || s.status == "cannot") == s.problem.empty()) std::abort();
        if (s.trusted || (s.page && *s.page == 0)) std::abort();
        if (s.order != ++order) std::abort();
        (void)verify::to_json(s).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    return 0;
}
