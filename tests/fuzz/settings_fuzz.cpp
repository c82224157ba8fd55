// libFuzzer target over the settings file: any bytes in settings.json read as a map or as
// nothing, never a crash or a hang; a rewrite keeps every key the file held, keeps a file that
// held no settings aside byte for byte, and what it writes reads back as written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "scratch.hpp"
#include "tavo-signin/settings.hpp"

namespace {

namespace fs = std::filesystem;
namespace settings = tavo_signin::settings;

const fs::path& folder() { return fuzz::scratch("settings-fuzz"); }

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    for (const auto& e : fs::directory_iterator(folder())) fs::remove_all(e.path());
    const fs::path file = folder() / "settings.json";
    std::ofstream(file, std::ios::binary) << in;

    const settings::Map before = settings::read_at(file);
    (void)settings::cached_account_name_in(before);
    for (const auto& [key, value] : before)
        if (settings::window_may_write(key) && !settings::window_may_read(key)) std::abort();
    if (!settings::set_at(file, "uiTheme", "dark")) std::abort();

    const settings::Map after = settings::read_at(file);
    for (const auto& [key, value] : before)
        if (key != "uiTheme" && (!after.count(key) || after.at(key) != value)) std::abort();
    if (after.size() != before.size() + (before.count("uiTheme") ? 0 : 1)) std::abort();
    if (after.at("uiTheme") != "dark") std::abort();
    int kept = 0;
    for (const auto& e : fs::directory_iterator(folder())) {
        if (e.path().filename().string().rfind("settings.json.bad-", 0) != 0) continue;
        if (read_all(e.path()) != in) std::abort();  // kept aside exactly as it was
        ++kept;
    }
    // A file that held no object is kept aside once; one that held an object is not.
    const bool held_object = nlohmann::json::parse(in, nullptr, false).is_object();
    if (kept != (held_object ? 0 : 1)) std::abort();
    return 0;
}
