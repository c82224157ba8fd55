// A sync pass with nothing to do should cost about one listing, not a request per item: the
// idle pass over 1,000 styles and 10 identities already in step, timed against one list
// request, each request of the in-memory account costing the same fixed time. Prints the
// requests of the idle pass and, last, idle_pass_ratio (pass / one listing).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "../../tests/native/sync/memory_remote.hpp"
#include "signing/certs.hpp"
#include "signing/keychain.hpp"
#include "sync/engine.hpp"

namespace fs = std::filesystem;
namespace certs = tavoombra::signing::certs;
using Clock = std::chrono::steady_clock;
using tavoombra::sync::Json;

namespace {

constexpr int kStyles = 1000;
constexpr int kIdentities = 10;
constexpr int kRounds = 30;
// What one request to the account site costs here; a real one takes longer, which only
// brings the ratio closer to 1.
constexpr auto kRequestCost = std::chrono::milliseconds(20);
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

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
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

    sync_test::MemoryRemote remote;
    remote.vault = tavoombra::sync::ListedVault{kVault, 1};
    tavoombra::sync::State state;
    state.vault_id = kVault;
    Json styles = Json::array();
    for (int i = 0; i < kStyles; ++i) styles.push_back(drawn_style(i));
    auto first = tavoombra::sync::run(remote, key, state, store, std::move(styles), "Bench");
    if (first.sent != kStyles + kIdentities)
        die("the first pass sent " + std::to_string(first.sent));
    styles = std::move(first.appearances);

    remote.cost = [] { std::this_thread::sleep_for(kRequestCost); };
    remote.requests.clear();
    double pass = 0;
    for (int i = 0; i < kRounds; ++i) {
        auto t = Clock::now();
        // As the page does: its styles go in and the answer's come back.
        auto idle = tavoombra::sync::run(remote, key, state, store, std::move(styles), "Bench");
        pass += seconds_since(t);
        styles = std::move(idle.appearances);
        if (idle.sent || idle.received || idle.removed || idle.state != "ok") die("not idle");
    }
    const std::size_t requests = remote.requests.size() / kRounds;
    double listing = 0;
    for (int i = 0; i < kRounds; ++i) {
        auto t = Clock::now();
        if (!remote.list()) die("list failed");
        listing += seconds_since(t);
    }
    std::printf("idle_pass_requests=%zu\n", requests);
    std::printf("idle_pass_ms=%.2f\n", 1000 * pass / kRounds);
    std::printf("list_request_ms=%.2f\n", 1000 * listing / kRounds);
    std::printf("idle_pass_ratio=%.3f\n", pass / listing);
    fs::remove_all(dir);
    return 0;
}
