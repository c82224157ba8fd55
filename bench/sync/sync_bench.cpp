// A sync pass with nothing to do should cost about one listing, not a request per item: the
// idle pass over 1,000 styles and 10 identities already in step against one list request.
// Each request to the in-memory account is counted at a fixed cost and added to the
// processor time the work took on its own thread (so that other work on the machine does
// not blur the figure). Prints the requests and costs of the idle pass and, last,
// idle_pass_ratio (idle pass / one listing).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "memory_remote.hpp"
#include "signing/certs.hpp"
#include "signing/keychain.hpp"
#include "sync/engine.hpp"

namespace fs = std::filesystem;
namespace certs = tavoombra::signing::certs;
using tavoombra::sync::Json;

namespace {

constexpr int kStyles = 1000;
constexpr int kIdentities = 10;
constexpr int kRounds = 31;
// What one request to the account site is counted at, in seconds; a real one over the
// network takes longer, which only brings the ratio closer to 1.
constexpr double kRequestCost = 0.020;
const std::string kVault = "0f0e0d0c-0b0a-4908-8706-050403020100";

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
}

// A drawn signature of some size, as the page keeps it.
Json drawn_style(int n) {
    Json points = Json::array();
    for (int i = 0; i < 60; ++i) points.push_back(Json::array({i * 3 + n % 7, (i * i) % 40}));
    return Json{{"id", "s" + std::to_string(n)},
                {"name", "Signature " + std::to_string(n)},
                {"kind", "drawn"},
                {"ink", "#1a1a6e"},
                {"width", 2.5},
                {"strokes", Json::array({points})}};
}

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/ombra-sync-bench-XXXXXX";
    if (!mkdtemp(tmpl)) die("no temporary folder");
    const fs::path dir = tmpl;
    certs::StoreOptions options;
    options.keychain = std::make_shared<tavoombra::signing::keychain::MemoryKeychain>();
    certs::Store store(dir / "certificates", options);
    certs::VaultKey bytes{};
    bytes.fill(7);
    store.set_vault(kVault, bytes);
    const tavo_vault::VaultKey key{std::span<const std::uint8_t, 32>(bytes)};
    for (int i = 0; i < kIdentities; ++i) {
        certs::NewIdentity n{
            "Bench " + std::to_string(i), "", "", "2026-01-01", "2029-01-01", "p256"};
        if (auto made = store.create(n, "bench password", false); !made) die(made.error());
    }

    engine_test::MemoryRemote remote;
    remote.vault = tavoombra::sync::ListedVault{kVault, 1};
    tavoombra::sync::State state;
    state.vault_id = kVault;
    Json styles = Json::array();
    for (int i = 0; i < kStyles; ++i) styles.push_back(drawn_style(i));
    auto first = tavoombra::sync::run(remote, key, state, store, std::move(styles), "Bench");
    if (first.sent != kStyles + kIdentities)
        die("the first pass sent " + std::to_string(first.sent));
    styles = std::move(first.appearances);

    // Passes and listings in turns, so that both see the same machine.
    std::vector<double> passes, listings;
    std::size_t requests = 0;
    for (int i = 0; i < kRounds; ++i) {
        remote.requests.clear();
        double t = thread_seconds();
        // As the page does: its styles go in and the answer's come back.
        auto idle = tavoombra::sync::run(remote, key, state, store, std::move(styles), "Bench");
        const double work = thread_seconds() - t;
        requests = remote.requests.size();
        passes.push_back(work + kRequestCost * double(requests));
        styles = std::move(idle.appearances);
        if (idle.sent || idle.received || idle.removed || idle.state != "ok") die("not idle");
        t = thread_seconds();
        if (!remote.list()) die("list failed");
        listings.push_back(thread_seconds() - t + kRequestCost);
    }
    const double pass = median(passes), listing = median(listings);
    std::printf("idle_pass_requests=%zu\n", requests);
    std::printf("idle_pass_ms=%.2f\n", 1000 * pass);
    std::printf("list_request_ms=%.2f\n", 1000 * listing);
    std::printf("idle_pass_ratio=%.3f\n", pass / listing);
    fs::remove_all(dir);
    return 0;
}
