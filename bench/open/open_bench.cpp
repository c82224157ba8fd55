// Times kind identification of a comic ZIP with 50,000 entries, the most a book may have:
// the central directory is read and walked once per call. Prints the best of several runs.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "files.hpp"
#include "kinds.hpp"
#include "zip_writer.hpp"

int main() {
    namespace fs = std::filesystem;
    constexpr std::size_t kEntries = 50000;
    constexpr int kRuns = 20;
    std::vector<ziptest::Item> items;
    items.reserve(kEntries);
    for (std::size_t i = 0; i < kEntries; ++i) {
        items.push_back({"scans/page-" + std::to_string(i) + ".jpg", ""});
    }
    const auto zip = ziptest::make(items);
    const fs::path path =
        fs::temp_directory_path() / ("open_bench_" + std::to_string(::getpid()) + ".cbz");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(zip.data()), zip.size());

    const auto source = tavoombra::files::Source::from_path(path);
    double best = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto kind = tavoombra::kinds::identify(source);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - t0;
        if (!kind || *kind != tavoombra::kinds::Kind::cbz) {
            std::fprintf(stderr, "unexpected answer: %s\n",
                         kind ? "another kind" : kind.error().c_str());
            fs::remove(path);
            return 1;
        }
        best = std::min(best, took.count());
    }
    fs::remove(path);
    std::printf("zip_bytes=%zu entries=%zu\n", zip.size(), kEntries);
    std::printf("identify_50000_entries_ms=%.2f\n", best);
    return 0;
}
