// libFuzzer target over book side files: the input is checked as a collection the page sends,
// and lies in the annotations folder as another book's side file while a moved book of the
// same name looks for its own. Nothing may crash; a collection that passes the check is an
// object with an array of items; what the search finds is the input itself or nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "scratch.hpp"
#include "sidecar.hpp"

namespace {

namespace fs = std::filesystem;
namespace sidecar = tavoombra::sidecar;

const fs::path& folder() { return fuzz::scratch("sidecar-fuzz"); }

// The book that looks for its annotations: of a name the seeds use, at no place that exists.
const sidecar::Book kBook{std::string(64, 'a'), "Moby Dick.epub", "/nowhere/Moby Dick.epub", false};
const sidecar::Book kMarkdown{std::string(64, 'b'), "notes.md", "/nowhere/notes.md", true};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    if (auto checked = sidecar::check(in)) {
        if (!checked->is_object() || !checked->contains("items") || !(*checked)["items"].is_array())
            std::abort();
        (void)checked->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else if (checked.error().empty()) {
        std::abort();
    }
    std::ofstream(folder() / (std::string(64, 'c') + ".json"), std::ios::binary | std::ios::trunc)
        << in;
    for (const auto* book : {&kBook, &kMarkdown}) {
        auto found = sidecar::read_in(folder(), *book);
        if (!found) std::abort();  // only its own file's failure is an error, and it has none
        if (found->text && *found->text != in) std::abort();
    }
    return 0;
}
