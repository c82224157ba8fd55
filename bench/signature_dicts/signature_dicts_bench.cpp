// The checker (what signatures_check runs on the blocking pool) on a signed 8 MiB PDF, and on
// the same file after an update that adds 999 copies of its signature dictionary: one byte
// range named by 1,000 dictionaries. Both are measured in the same run; the ratio is the
// cost of the copies.
#include <algorithm>
#include <chrono>
#include <cstdio>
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
    return 0;
}
