// Making a self-signed identity (key, certificate, PKCS#12 and side files) against
// `openssl req -x509 -newkey` making a key and certificate of the same kind, run in turns so
// both see the same machine. Prints one ratio line per key kind (ours / openssl). RSA key
// generation time varies widely from one key to the next, hence its many rounds.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "signing/certs.hpp"
#include "signing/keychain.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace certs = tavoombra::signing::certs;

namespace {

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

double openssl_once(const fs::path& dir, const char* newkey) {
    std::string cmd = std::string("openssl req -x509 -newkey ") + newkey +
                      " -nodes -sha256 -days 1096 -subj /CN=Bench -keyout " +
                      (dir / "k.pem").string() + " -out " + (dir / "c.pem").string() +
                      " >/dev/null 2>&1";
    auto t = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "openssl req failed\n");
        std::exit(1);
    }
    return seconds_since(t);
}

double ours_once(certs::Store& store, const char* key_type) {
    certs::NewIdentity n{"Bench", "", "", "2026-01-01", "2029-01-01", key_type};
    auto t = Clock::now();
    auto made = store.create(n, "bench password", false);
    double s = seconds_since(t);
    if (!made) {
        std::fprintf(stderr, "create failed: %s\n", made.error().c_str());
        std::exit(1);
    }
    return s;
}

double ratio(certs::Store& store, const fs::path& dir, const char* key_type, const char* newkey,
             int rounds) {
    double ours = 0, theirs = 0;
    for (int i = 0; i < rounds; ++i) {
        ours += ours_once(store, key_type);
        theirs += openssl_once(dir, newkey);
    }
    return ours / theirs;
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/ombra-certs-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    fs::path dir = tmpl;
    certs::StoreOptions options;
    options.keychain = std::make_shared<tavoombra::signing::keychain::MemoryKeychain>();
    certs::Store store(dir / "certificates", options);
    // One of each first, so neither side pays for a cold start inside the measurement.
    ours_once(store, "p256");
    openssl_once(dir, "ec -pkeyopt ec_paramgen_curve:P-256");
    double p256 = ratio(store, dir, "p256", "ec -pkeyopt ec_paramgen_curve:P-256", 30);
    double rsa = ratio(store, dir, "rsa3072", "rsa:3072", 16);
    std::printf("create_ratio_p256=%.3f\n", p256);
    std::printf("create_ratio_rsa3072=%.3f\n", rsa);
    fs::remove_all(dir);
    return 0;
}
