// How long unlock takes at the application's Argon2id costs, against Debian's argon2 program
// deriving the same key from the same passphrase and salt in the same run. The program's time
// is its wall time less its start-up (a run at the smallest costs), so the ratio does not
// flatter us. Last line: kdf_ratio=<ours/argon2>; the target is at most 1.05.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tavo-vault/vault.hpp"

// Passed to posix_spawn so that the program inherits this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using tavo_vault::KdfSettings;

constexpr const char* kArgon2 = "/usr/bin/argon2";
constexpr int kRounds = 7;
const std::string kPassphrase = "bench passphrase, long enough";
const std::string kSalt = "ombra-bench-salt";  // the program takes the salt as text
// sizeof counts the closing NUL, so 17 - 1 = 16 has to equal the salt size; salt_bytes relies on
// this for its fixed-length span.
static_assert(sizeof("ombra-bench-salt") - 1 == tavo_vault::kSaltSize);

std::span<const std::uint8_t, tavo_vault::kSaltSize> salt_bytes() {
    return std::span<const std::uint8_t, tavo_vault::kSaltSize>(
        reinterpret_cast<const std::uint8_t*>(kSalt.data()), tavo_vault::kSaltSize);
}

// Two lowercase digits a byte, zeros kept (0x0a gives "0a"), to match the form the argon2 program
// prints with -r.
std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    char two[3];
    for (auto b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// Runs the argon2 program with the passphrase on its standard input; its output, or "".
std::string run_argon2(const KdfSettings& s) {
    // The program reads from in[0] and writes to out[1]; this process keeps in[1] and out[0].
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // Runs after the two dup2 actions, which need these descriptors. If the child kept its copy of
    // in[1], it would never see the end of its own input.
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    // Named strings, because argv holds pointers into them until the spawn. Memory goes in with
    // -k, which takes KiB, where -m would take a power of two.
    const std::string t = std::to_string(s.t), m = std::to_string(s.m), p = std::to_string(s.p);
    std::vector<char*> argv{const_cast<char*>(kArgon2),
                            const_cast<char*>(kSalt.c_str()),
                            const_cast<char*>("-id"),
                            const_cast<char*>("-t"),
                            const_cast<char*>(t.c_str()),
                            const_cast<char*>("-k"),
                            const_cast<char*>(m.c_str()),
                            const_cast<char*>("-p"),
                            const_cast<char*>(p.c_str()),
                            const_cast<char*>("-l"),
                            const_cast<char*>("32"),
                            const_cast<char*>("-r"),
                            nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, kArgon2, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // This process must drop its copies of the child's ends: with out[1] still open here, the read
    // loop below would never reach the end.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return {};
    }
    // The 29 bytes fit in a pipe's buffer, so one write is enough. No newline is sent, as it would
    // become part of the passphrase; closing the pipe marks the end.
    ssize_t written = write(in[1], kPassphrase.data(), kPassphrase.size());
    close(in[1]);
    std::string text;
    char buf[256];
    // Reads to the end before waiting, so the child cannot block on a full pipe while this process
    // waits for it to exit.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (written != static_cast<ssize_t>(kPassphrase.size()) || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return {};
    }
    // With nothing but line ends, or no text, find_last_not_of gives npos; adding 1 wraps to 0 and
    // the whole text is erased.
    text.erase(text.find_last_not_of("\r\n") + 1);
    return text;
}

// Wall time on a steady clock, which for a run of the program includes the wait for its exit.
template <class F>
double seconds(F&& f) {
    auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    const KdfSettings costs = tavo_vault::kdf::kAppSettings;
    const KdfSettings smallest{8, 1, 1};  // the program's least; almost all start-up

    auto key = tavo_vault::VaultKey();
    auto pkey = tavo_vault::kdf::passphrase_key(kPassphrase, salt_bytes(), costs);
    auto id = tavo_vault::uuid();
    if (!pkey || !id) return std::fprintf(stderr, "cannot derive the bench key\n"), 1;
    // Wraps the vault key under the passphrase key, so that the record below is one that unlock
    // can open with kPassphrase.
    auto wrap = tavo_vault::seal(*pkey, tavo_vault::wrap_aad(*id), key.span());
    if (!wrap) return std::fprintf(stderr, "cannot seal the bench vault\n"), 1;
    const auto record = tavo_vault::VaultRecord::make(*id, costs, salt_bytes(), *wrap);

    const std::string theirs = run_argon2(costs);
    // Proves that both sides derive the same key at the same costs before anything is timed. A
    // failed run returns "", which cannot match and so stops here too.
    if (theirs != hex(pkey->span())) {
        std::fprintf(stderr, "argon2 program disagrees: %s\n", theirs.c_str());
        return 1;
    }

    std::vector<double> ours, program, startup;
    const auto secret = tavo_vault::Secret::passphrase(kPassphrase);
    // The three measurements take turns, so a change in the machine's load falls on all of them
    // and not on one side of the ratio.
    for (int i = 0; i < kRounds; ++i) {
        ours.push_back(seconds([&] {
            // A failed unlock could end early and look fast, so it aborts the run instead of being
            // counted.
            if (!tavo_vault::unlock(record, secret)) std::abort();
        }));
        program.push_back(seconds([&] { run_argon2(costs); }));
        startup.push_back(seconds([&] { run_argon2(smallest); }));
    }
    const double us = median(ours);
    // With medians of 210 ms for the program and 5 ms for its start-up, them is 205 ms; an unlock
    // of 200 ms then gives a ratio of 0.976.
    const double them = median(program) - median(startup);
    std::printf("costs m=%u t=%u p=%u, %d rounds, medians\n", costs.m, costs.t, costs.p, kRounds);
    std::printf("unlock_ms=%.1f\n", us * 1e3);
    std::printf("argon2_program_ms=%.1f (start-up %.1f taken off)\n", them * 1e3,
                median(startup) * 1e3);
    std::printf("kdf_ratio=%.3f\n", us / them);
    return 0;
}
