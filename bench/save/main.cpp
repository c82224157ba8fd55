// save_pdf of a generated 200 MiB PDF against writing and flushing the same bytes to a new
// file, in the same run. Prints save_ratio=<ours/plain write> as its last line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "meta.hpp"
#include "save/save.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavoombra;

constexpr std::size_t kStreamBytes = 200u * 1024 * 1024;
constexpr int kRounds = 5;
constexpr const char* kId = "0123456789abcdef0123456789abcdef";

tavo::Bytes generated_pdf() {
    std::string head = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    auto object = [&](const std::string& body) {
        offsets.push_back(head.size());
        head += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<</Type /Catalog /Pages 2 0 R>>");
    object("<</Type /Pages /Kids [3 0 R] /Count 1>>");
    object(
        "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources <</XObject <</Im1 4 0 "
        "R>>>> /Contents 5 0 R>>");
    offsets.push_back(head.size());
    head +=
        "4 0 obj\n<</Type /XObject /Subtype /Image /Width 10240 /Height 6826 /ColorSpace "
        "/DeviceRGB /BitsPerComponent 8 /Length " +
        std::to_string(kStreamBytes) + ">>\nstream\n";
    tavo::Bytes pdf(head.begin(), head.end());
    std::uint32_t x = 2463534242u;
    pdf.reserve(pdf.size() + kStreamBytes + 4096);
    for (std::size_t i = 0; i < kStreamBytes; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        pdf.push_back(static_cast<std::uint8_t>(x));
    }
    std::string tail = "\nendstream\nendobj\n";
    offsets.push_back(pdf.size() + tail.size());
    tail += "5 0 obj\n<</Length 28>>\nstream\nq 612 0 0 792 0 0 cm /Im1 Do Q\nendstream\nendobj\n";
    std::size_t xref = pdf.size() + tail.size();
    tail += "xref\n0 6\n0000000000 65535 f\r\n";
    for (auto off : offsets) {
        char e[32];
        std::snprintf(e, sizeof e, "%010zu 00000 n\r\n", off);
        tail += e;
    }
    tail += "trailer\n<</Size 6 /Root 1 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    pdf.insert(pdf.end(), tail.begin(), tail.end());
    return pdf;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double plain_write(const fs::path& p, const tavo::Bytes& bytes) {
    auto t = std::chrono::steady_clock::now();
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    return seconds_since(t);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    fs::path dir = fs::temp_directory_path() / ("ombra-save-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path target = dir / "big.pdf";
    const fs::path plain = dir / "plain.pdf";
    tavo::Bytes pdf = generated_pdf();
    if (!save::safe_write(target, pdf)) return 1;

    save::Bases bases;
    auto base = save::read_base(target);
    if (!base) return 1;
    (*bases.lock().value())[kId] = base->base;

    save::SaveOver over;
    over.source = [&](const std::string&) -> tavo::Result<save::Place> {
        return save::Place(target);
    };
    over.bases = &bases;
    over.compare = [](const fs::path& p, const save::Probe& probe) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) return save::Outside::removed;
        std::uint64_t ms =
            static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        return static_cast<std::uint64_t>(st.st_size) == probe.size && ms == probe.modified
                   ? save::Outside::same
                   : save::Outside::changed;
    };
    over.stamp = [](std::span<const std::uint8_t> b) {
        return meta::stamp_for_save(b, {"Ombra 0.8.0", "Bench"}, std::time(nullptr), {});
    };

    std::vector<double> ours, theirs;
    std::size_t written = 0;
    for (int round = 0; round < kRounds; ++round) {
        command::Request r;
        r.body = pdf;
        r.headers["ombra-id"] = kId;
        auto t = std::chrono::steady_clock::now();
        auto w = save::save_pdf(over, r);
        ours.push_back(seconds_since(t));
        if (!w) {
            std::fprintf(stderr, "save failed: %s\n", w.error().c_str());
            return 1;
        }
        written = w->size;
        tavo::Bytes same(written, 0);
        std::copy(pdf.begin(), pdf.end(), same.begin());
        theirs.push_back(plain_write(plain, same));
        fs::remove(plain);
    }
    fs::remove_all(dir);
    double a = median(ours), b = median(theirs);
    std::printf("file=%zu bytes rounds=%d save_pdf=%.3fs plain_write_fsync=%.3fs\n", written,
                kRounds, a, b);
    std::printf("save_ratio=%.3f\n", a / b);
    return 0;
}
