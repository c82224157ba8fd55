// The native side of the signing-flow benchmark: signs the bytes of one file as sign_pdf does
// on the blocking pool (an invisible signature, as the signing benchmark makes), and prints the
// median time of a few rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "../signing/bench_pdf.hpp"
#include "signing/pades.hpp"

namespace {

constexpr int kRounds = 3;
constexpr std::int64_t kNow = 1772874300;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: signflow_native <file.pdf>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const tavo::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const auto signer = bench_pdf::p256_signer();
    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round) {
        const auto t = std::chrono::steady_clock::now();
        auto out = tavoombra::signing::pades::sign_update(bytes, {}, signer, kNow,
                                                          "TavoStudio Ombra 0.8.0");
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
        if (!out) {
            std::fprintf(stderr, "signing failed: %s\n", out.error().c_str());
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("native_sign=%.3f\n", times[times.size() / 2]);
    return 0;
}
