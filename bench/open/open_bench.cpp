// Times kind identification of a comic ZIP with 50,000 entries, the most a book may have
// (the central directory is read and walked once per call; best of several runs), then
// open_document of a 200 MiB PDF against `openssl dgst -sha256`: open_ratio=<ours/openssl>.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "command_table.hpp"
#include "files/files.hpp"
#include "save/save.hpp"
#include "watch.hpp"
#include "kinds/kinds.hpp"
#include "zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A PDF of about `bytes` bytes: one page and one large stream of pseudo-random bytes.
void write_big_pdf(const fs::path& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::string head = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    auto obj = [&](const std::string& body) {
        offsets.push_back(static_cast<std::size_t>(out.tellp()));
        out << offsets.size() << " 0 obj\n" << body << "\nendobj\n";
    };
    out << head;
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /B 4 0 R >> >> >>");
    offsets.push_back(static_cast<std::size_t>(out.tellp()));
    out << "4 0 obj\n<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
           "/ColorSpace /DeviceGray /Length " << bytes << " >>\nstream\n";
    std::vector<char> chunk(1 << 20);
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t done = 0; done < bytes; done += chunk.size()) {
        for (auto& c : chunk) {
            x ^= x << 13; x ^= x >> 7; x ^= x << 17;
            c = static_cast<char>('a' + x % 26);  // letters only: no "/ByteRange" by chance
        }
        out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), bytes - done)));
    }
    out << "\nendstream\nendobj\n";
    const auto xref = static_cast<std::size_t>(out.tellp());
    out << "xref\n0 " << offsets.size() + 1 << "\n0000000000 65535 f \n";
    char line[24];
    for (auto o : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out << line;
    }
    out << "trailer\n<< /Size " << offsets.size() + 1 << " /Root 1 0 R >>\nstartxref\n" << xref
        << "\n%%EOF\n";
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// open_document of a 200 MiB PDF (hashing it once for the save base) against one
// `openssl dgst -sha256` of the same file, alternately, with a warm page cache.
int open_ratio(const fs::path& dir) {
    using namespace tavoombra;
    const fs::path pdf = dir / "big.pdf";
    write_big_pdf(pdf, 200u << 20);
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    App app(Dirs{dir / "config", dir / "data"}, [](const std::string&, const command::Json&) {});
    auto files = std::make_shared<files::Files>();
    app.manage("files", files);
    app.manage("bases", std::make_shared<save::Bases>());
    auto w = watch::Watch::create(app);
    if (!w) return 1;
    app.manage("watch", *w);
    const auto table = command_table();
    const auto& row = *std::find_if(table.begin(), table.end(),
                                    [](const auto& c) { return c.name == "open_document"; });
    const std::string dgst = "openssl dgst -sha256 '" + pdf.string() + "' > /dev/null";
    std::vector<double> ours, theirs;
    for (int i = 0; i < 5; ++i) {
        const auto id = files->grant(pdf)->id;
        auto t0 = Clock::now();
        command::Args args(app, command::Json{{"id", id}}, {}, nullptr);
        auto r = row.logic(args);
        ours.push_back(seconds_since(t0));
        if (!r) {
            std::fprintf(stderr, "open_document failed: %s\n", r.error().c_str());
            return 1;
        }
        t0 = Clock::now();
        if (std::system(dgst.c_str()) != 0) return 1;
        theirs.push_back(seconds_since(t0));
    }
    (*w)->watcher().stop();
    std::printf("open_document_s=%.3f openssl_dgst_s=%.3f\n", median(ours), median(theirs));
    std::printf("open_ratio=%.3f\n", median(ours) / median(theirs));
    return 0;
}

}  // namespace

int main() {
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

    const fs::path dir = fs::temp_directory_path() / ("open_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const int rc = open_ratio(dir);
    fs::remove_all(dir);
    return rc;
}
