// signatures_check on the three signatures of a 200 MiB PDF (the command as the page calls it:
// the file read as saved, then checked) against pdfsig on the same file; and signing it (what
// sign_pdf runs on the blocking pool over the bytes the page sent) against one SHA-256 pass of
// `openssl dgst` over the file. Each pair is measured in the same run.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../tests/native/save/fixtures.hpp"
#include "app.hpp"
#include "files.hpp"
#include "sign_cmds.hpp"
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
constexpr std::int64_t kNow = 1772874300;

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One page and one image holding the payload.
Bytes big_pdf() {
    std::string payload(kPayload, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (char& c : payload) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    return fixture::classic_pdf({
        "<</Type /Catalog /Pages 2 0 R>>",
        "<</Type /Pages /Kids [3 0 R] /Count 1>>",
        "<</Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Resources <</XObject <</Big 4 0 "
        "R>>>>>>",
        "<</Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8 /Length " +
            std::to_string(kPayload) + ">>\nstream\n" + payload + "\nendstream",
    });
}

certs::Signer p256_signer() {
    std::shared_ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                  EVP_PKEY_free);
    X509* x = X509_new();
    X509_set_version(x, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Bench Signer"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key.get());
    X509_sign(x, key.get(), EVP_sha256());
    unsigned char* der = nullptr;
    int n = i2d_X509(x, &der);
    Bytes cert(der, der + n);
    OPENSSL_free(der);
    X509_free(x);
    return certs::Signer{certs::Key(certs::Key::Kind::p256, key), {cert}};
}

void write(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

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
    const certs::Signer signer = p256_signer();
    const Bytes base = big_pdf();
    write(base_file, base);

    std::vector<double> sign_times, dgst_times;
    for (int round = 0; round < kRounds; ++round) {
        auto t = std::chrono::steady_clock::now();
        auto out = pades::sign_update(base, {}, signer, kNow, "TavoStudio Ombra 0.8.0");
        sign_times.push_back(seconds_since(t));
        if (!out) {
            std::fprintf(stderr, "signing failed: %s\n", out.error().c_str());
            return 1;
        }
        dgst_times.push_back(run_timed("openssl dgst -sha256 '" + base_file.string() + "'"));
    }

    Bytes many = base;
    for (int i = 0; i < kSignatures; ++i) {
        auto out = pades::sign(many, {}, signer, kNow + i, "TavoStudio Ombra 0.8.0");
        if (!out) return 1;
        many = std::move(*out);
    }
    write(signed_file, many);
    many.clear();
    many.shrink_to_fit();

    tavoombra::App app({dir / "config", dir / "data"}, nullptr);
    auto registry = std::make_shared<tavoombra::files::Files>();
    app.manage("certs", std::make_shared<tavoombra::sign_cmds::Certs>(certs::StoreOptions{
                            std::make_shared<tavoombra::signing::keychain::MemoryKeychain>(),
                            nullptr}));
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
        found = std::get<tavoombra::command::Json>(*checked)["signatures"].size();
        pdfsig_times.push_back(run_timed("pdfsig -nocert -no-ocsp '" + signed_file.string() + "'"));
    }
    fs::remove_all(dir);

    const double check = median(check_times), pdfsig = median(pdfsig_times);
    const double sign = median(sign_times), dgst = median(dgst_times);
    std::printf(
        "file=%zu bytes signatures=%zu signatures_check=%.3fs pdfsig=%.3fs sign=%.3fs "
        "openssl_dgst=%.3fs\n",
        base.size(), found, check, pdfsig, sign, dgst);
    std::printf("sign_vs_sha256=%.3f\n", sign / dgst);
    std::printf("check_vs_pdfsig=%.3f\n", check / pdfsig);
    return 0;
}
