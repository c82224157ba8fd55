// libFuzzer target over the suite journal as files: the input, cut at its first two bytes 0x1E,
// becomes this program's log, another suite program's log and the forget log. Reading merges
// them without a crash into one newest-first list with one entry per path and none forgotten at
// or after it was opened; compaction leaves at most kCompactKeep lines, each a record; the
// normal form of a path is its own normal form.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "scratch.hpp"
#include "tavo-recent/journal.hpp"

namespace {

namespace fs = std::filesystem;
namespace tr = tavo_recent;

const fs::path& root() {
    static const bool made = fs::create_directories(fuzz::scratch("journal-fuzz") / "recent");
    (void)made;
    return fuzz::scratch("journal-fuzz");
}

std::string_view cut(std::string_view& rest) {
    const auto at = rest.find('\x1e');
    const std::string_view part = rest.substr(0, at);
    rest.remove_prefix(at == std::string_view::npos ? rest.size() : at + 1);
    return part;
}

void put(const fs::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const fs::path recent = root() / "recent";
    const fs::path own = recent / "ombra.jsonl";
    put(own, cut(rest));
    put(recent / "scrivo.jsonl", cut(rest));
    put(recent / std::string(tr::kForgetLog), rest);

    const auto merged = tr::read_in(root());
    std::set<std::string> paths;
    for (std::size_t i = 0; i < merged.size(); ++i) {
        const auto& e = merged[i];
        if (!paths.insert(tr::normal_form(tr::path_of(e))).second) std::abort();
        if (e.app != "ombra" && e.app != "scrivo") std::abort();
        const auto when = tr::rfc3339::parse(e.opened);
        if (!when) std::abort();
        if (i > 0 && *tr::rfc3339::parse(merged[i - 1].opened) < *when) std::abort();
    }
    for (const auto& line : tr::lines(recent / std::string(tr::kForgetLog))) {
        const auto f = tr::parse_forget(line);
        const auto at = f ? tr::rfc3339::parse(f->forget) : std::nullopt;
        if (!at) continue;
        for (const auto& e : merged)
            if (tr::normal_form(tr::path_of(e)) == tr::normal_form(tr::path_of(*f)) &&
                !(*at < *tr::rfc3339::parse(e.opened)))
                std::abort();
    }
    for (const auto& line : tr::lines(own)) {
        const std::string once = tr::normal_form(line);
        if (tr::normal_form(once) != once) std::abort();
    }
    if (tr::compact_app_log(own)) {
        const auto kept = tr::lines(own);
        if (kept.size() > tr::kCompactKeep) std::abort();
        for (const auto& line : kept)
            if (!tr::parse_entry(line)) std::abort();
    }
    return 0;
}
