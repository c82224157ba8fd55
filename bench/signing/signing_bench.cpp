// signatures_check on the three signatures of a 200 MiB PDF (the command as the page calls it:
// the file read as saved, then checked) against pdfsig on the same file; and signing it (what
// sign_pdf runs on the blocking pool over the bytes the page sent) against one SHA-256 pass of
// `openssl dgst` over the file. Each pair is measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_pdf.hpp"
#include "app.hpp"
#include "files/files.hpp"
#include "signing/cmds.hpp"
#include "signing/keychain.hpp"
#include "signing/pades.hpp"

namespace {

namespace fs = std::filesystem;
namespace pades = tavoombra::signing::pades;
namespace certs = tavoombra::signing::certs;
using tavo::Bytes;

constexpr std::size_t kPayload = 200u * 1024 * 1024;
constexpr int kSignatures = 3;
constexpr int kRounds = 3;
// A fixed signing time; the file with several signatures counts up from it, one second for each.
constexpr std::int64_t kNow = 1772874300;

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Takes a copy, so the caller's samples keep their order. With three rounds this is element 1 of
// the sorted values; v must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The stream is closed when the function returns, so the programs started afterwards read a
// complete file.
void write(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The time includes starting the shell and the program. A command that fails ends the whole
// benchmark, since its time would make the ratio meaningless.
double run_timed(const std::string& command) {
    auto t = std::chrono::steady_clock::now();
    if (std::system((command + " > /dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return seconds_since(t);
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / "ombra-signing-bench";
    fs::create_directories(dir);
    const fs::path base_file = dir / "base.pdf", signed_file = dir / "signed.pdf";
    const certs::Signer signer = bench_pdf::p256_signer();
    const Bytes base = bench_pdf::big_pdf(kPayload);
    write(base_file, base);

    std::vector<double> sign_times, dgst_times;
    for (int round = 0; round < kRounds; ++round) {
        auto t = std::chrono::steady_clock::now();
        auto out = pades::sign_update(base, {}, signer, kNow, "TavoStudio Ombra 0.8.0");
        // Taken before the result is looked at, so only the signing is timed. base is left
        // unchanged, so each round signs the same bytes.
        sign_times.push_back(seconds_since(t));
        if (!out) {
            std::fprintf(stderr, "signing failed: %s\n", out.error().c_str());
            return 1;
        }
        // Reads base.pdf, which holds the bytes just signed, so both sides of the ratio work on
        // the same input.
        dgst_times.push_back(run_timed("openssl dgst -sha256 '" + base_file.string() + "'"));
    }

    // Each signing starts from the output of the one before, so the last file carries three
    // signatures, made at kNow, kNow + 1 and kNow + 2.
    Bytes many = base;
    for (int i = 0; i < kSignatures; ++i) {
        auto out = pades::sign(many, {}, signer, kNow + i, "TavoStudio Ombra 0.8.0");
        if (!out) return 1;
        many = std::move(*out);
    }
    write(signed_file, many);
    // clear alone keeps the capacity; shrink_to_fit asks for more than 200 MiB to be given back
    // before the check reads the file from disk.
    many.clear();
    many.shrink_to_fit();

    tavoombra::App app({dir / "config", dir / "data"}, nullptr);
    auto registry = std::make_shared<tavoombra::files::Files>();
    // The identity store gets a keychain held in memory, so the run does not need the desktop's
    // own.
    app.manage("certs", std::make_shared<tavoombra::sign_cmds::Certs>(certs::StoreOptions{
                            std::make_shared<tavoombra::signing::keychain::MemoryKeychain>(),
                            nullptr}));
    // The command takes an id instead of a path, so the file is first granted in the registry that
    // is passed along with it.
    const std::string id = registry->grant(signed_file)->id;
    std::vector<double> check_times, pdfsig_times;
    std::size_t found = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto t = std::chrono::steady_clock::now();
        auto checked = tavoombra::sign_cmds::signatures_check(app, id, *registry);
        check_times.push_back(seconds_since(t));
        if (!checked) {
            std::fprintf(stderr, "check failed: %s\n", checked.error().c_str());
            return 1;
        }
        // Keeps the count of the last round; it is printed for the reader to compare with
        // kSignatures.
        found = std::get<tavoombra::command::Json>(*checked)["signatures"].size();
        pdfsig_times.push_back(run_timed("pdfsig -nocert -no-ocsp '" + signed_file.string() + "'"));
    }
    fs::remove_all(dir);

    const double check = median(check_times), pdfsig = median(pdfsig_times);
    const double sign = median(sign_times), dgst = median(dgst_times);
    // The size printed is that of the unsigned base, the input of the signing and digest times.
    std::printf(
        "file=%zu bytes signatures=%zu signatures_check=%.3fs pdfsig=%.3fs sign=%.3fs "
        "openssl_dgst=%.3fs\n",
        base.size(), found, check, pdfsig, sign, dgst);
    // Above 1 means slower than the outside program: signing in 0.500 s against a digest in 0.400
    // s prints 1.250.
    std::printf("sign_vs_sha256=%.3f\n", sign / dgst);
    std::printf("check_vs_pdfsig=%.3f\n", check / pdfsig);
    return 0;
}
