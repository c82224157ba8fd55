// The checker (what signatures_check runs on the blocking pool) on a signed 8 MiB PDF, and on
// the same file after an update that adds 999 copies of its signature dictionary: one byte
// range named by 1,000 dictionaries. Both are measured in the same run; the ratio is the
// cost of the copies. Then a PDF signed 1,000 times, each signature an update of its own over
// all before it, checked by the checker and by pdfsig in the same run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <qpdf/QPDF.hh>
#include <vector>

#include "../signing/bench_pdf.hpp"
#include "append/append.hpp"
#include "signing/pades.hpp"
#include "signing/verify.hpp"

namespace {

namespace append = tavoombra::append;
namespace verify = tavoombra::signing::verify;
using tavo::Bytes;

constexpr std::size_t kPayload = 8u * 1024 * 1024;
constexpr int kCopies = 999;
constexpr int kRounds = 7;
constexpr int kSignatures = 1000;
constexpr int kSignedRounds = 3;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The file followed by an update holding `copies` copies of its signature dictionary.
Bytes with_copies(const Bytes& pdf, int copies) {
    auto doc = append::load(pdf);
    if (!doc) return {};
    auto update = append::Update::start(pdf, **doc);
    if (!update) return {};
    for (const auto& f : tavoombra::signing::pades::fields(**doc)) {
        if (!f.value || !f.value->isIndirect()) continue;
        auto copy = append::from_qpdf(*f.value);
        if (!copy) return {};
        for (int i = 0; i < copies; ++i) update->add(*copy);
        break;
    }
    auto written = update->write();
    return written ? written->joined(pdf) : Bytes();
}

// Seconds for one check, and the number of signatures it found.
std::pair<double, std::size_t> timed(const Bytes& pdf) {
    const auto t = std::chrono::steady_clock::now();
    auto found = verify::check(pdf, {});
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    return {s, found ? found->size() : 0};
}

// A small PDF signed `count` times, each signature an update of its own.
Bytes signed_times(int count) {
    Bytes pdf = bench_pdf::big_pdf(4096);
    const auto signer = bench_pdf::p256_signer();
    for (int i = 0; i < count; ++i) {
        auto next = tavoombra::signing::pades::sign(pdf, {}, signer, 1772874300 + i, "p");
        if (!next) {
            std::fprintf(stderr, "signing %d failed: %s\n", i + 1, next.error().c_str());
            return {};
        }
        pdf = std::move(*next);
    }
    return pdf;
}

// Seconds for one run of a command.
double run_timed(const std::string& command) {
    const auto t = std::chrono::steady_clock::now();
    if (std::system((command + " > /dev/null 2>&1").c_str()) != 0)
        std::fprintf(stderr, "failed: %s\n", command.c_str());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The checker against pdfsig on a file signed kSignatures times.
int against_pdfsig() {
    const Bytes pdf = signed_times(kSignatures);
    if (pdf.empty()) return 1;
    const auto file = std::filesystem::temp_directory_path() /
                      ("signature-dicts-" + std::to_string(::getpid()) + ".pdf");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(pdf.data()), static_cast<std::streamsize>(pdf.size()));
    std::vector<double> ours, theirs;
    std::size_t found = 0;
    for (int round = 0; round < kSignedRounds; ++round) {
        auto [s, n] = timed(pdf);
        ours.push_back(s);
        found = n;
        theirs.push_back(run_timed("pdfsig -nocert -no-ocsp '" + file.string() + "'"));
    }
    std::filesystem::remove(file);
    if (found != static_cast<std::size_t>(kSignatures)) {
        std::fprintf(stderr, "found %zu signatures\n", found);
        return 1;
    }
    const double a = median(ours), b = median(theirs);
    std::printf("signed=%zu bytes signatures=%zu check=%.3fs pdfsig=%.3fs\n", pdf.size(), found,
                a, b);
    std::printf("check_vs_pdfsig=%.3f\n", a / b);
    return 0;
}

}  // namespace

int main() {
    auto signed_pdf = tavoombra::signing::pades::sign(bench_pdf::big_pdf(kPayload), {},
                                                      bench_pdf::p256_signer(), 1772874300, "p");
    if (!signed_pdf) {
        std::fprintf(stderr, "signing failed: %s\n", signed_pdf.error().c_str());
        return 1;
    }
    const Bytes one = *signed_pdf;
    const Bytes many = with_copies(one, kCopies);
    std::vector<double> one_times, many_times;
    std::size_t one_found = 0, many_found = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto [a, n] = timed(one);
        auto [b, m] = timed(many);
        one_times.push_back(a);
        many_times.push_back(b);
        one_found = n;
        many_found = m;
    }
    if (one_found != 1 || many_found != kCopies + 1) {
        std::fprintf(stderr, "found %zu and %zu signatures\n", one_found, many_found);
        return 1;
    }
    const double a = median(one_times), b = median(many_times);
    std::printf("file=%zu bytes many=%zu bytes dictionaries=%zu check_one=%.3fs check_many=%.3fs\n",
                one.size(), many.size(), many_found, a, b);
    std::printf("check_many_dicts_ratio=%.3f\n", b / a);
    return against_pdfsig();
}
