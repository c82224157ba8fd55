// libFuzzer target over two state files the program reads back at start: first-page.json (the
// page's last layout report, for the first picture of the next start) and trusted.json (the
// signers the user trusts). Any bytes read as a report or as missing or damaged; a report that
// reads is written and read back equal, and laying out its chrome never fails. Any bytes read as
// a list of signers or one failure; a damaged list is never rewritten, and a rewrite of a list
// that reads keeps every entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "preview/geometry.hpp"
#include "scratch.hpp"
#include "signing/certs.hpp"
#include "signing/keychain.hpp"

namespace {

namespace fs = std::filesystem;
namespace preview = tavoombra::preview;
namespace certs = tavoombra::signing::certs;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void first_page(const fs::path& folder, const std::string& bytes) {
    const fs::path file = folder / preview::kStateFile;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    const preview::StateRead state = preview::read_state(file);
    if ((state.what == preview::Read::ok) != state.report.has_value()) std::abort();
    if (state.what == preview::Read::missing) std::abort();  // the file is there
    if (state.report) {
        const fs::path again = folder / "first-page-again.json";
        if (!preview::write_state(again, *state.report)) std::abort();
        const preview::StateRead back = preview::read_state(again);
        if (!back.report || !(*back.report == *state.report)) std::abort();
        auto from_json = preview::report_from_json(preview::to_json(*state.report));
        if (!from_json || !(*from_json == *state.report)) std::abort();
    }
    for (const auto& [width, height] : {std::pair{state.report ? state.report->width : 0, state.report ? state.report->height : 0},
                                        std::pair{1280, 800}, std::pair{0, 0}}) {
        if (auto chrome = preview::chrome_for(state, {}, width, height))
            (void)preview::place(*chrome, width, height, 612, 792);
    }
}

void trusted(const fs::path& folder, const std::string& bytes) {
    const fs::path file = folder / "trusted.json";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    certs::Store store(folder, {std::make_shared<tavoombra::signing::keychain::MemoryKeychain>(), [] { return 0; }});
    const auto list = store.trusted();
    const auto fingerprints = store.trusted_fingerprints();
    if (!list) {
        if (!fingerprints.empty()) std::abort();
        if (store.untrust("00") || read_all(file) != bytes) std::abort();  // a damaged list is kept as it is
        return;
    }
    for (const auto& t : *list)
        if (!fingerprints.count(t.fingerprint)) std::abort();
    // Untrusting a signer the list does not hold rewrites it with every entry.
    if (!store.untrust("not a fingerprint")) {  // a name that cannot be written as JSON
        if (read_all(file) != bytes) std::abort();
        return;
    }
    const auto after = store.trusted();
    if (!after || after->size() != list->size()) std::abort();
    for (std::size_t i = 0; i < list->size(); ++i)
        if ((*after)[i].fingerprint != (*list)[i].fingerprint || (*after)[i].name != (*list)[i].name ||
            (*after)[i].added != (*list)[i].added)
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const fs::path& folder = fuzz::scratch("state-files-fuzz");
    first_page(folder, bytes);
    trusted(folder, bytes);
    return 0;
}
