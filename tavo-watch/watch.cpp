/*
 * Decides whether a file differs from a stored stamp, reading its content as late as possible. A
 * look takes the metadata, and compare_from repeats looks until two agree or the time runs out. If
 * the quick fields then match the stamp, the answer is given without hashing; otherwise stamp_file
 * hashes the content between two more looks and the digests decide. Error numbers travel with
 * failures through Hashed and Stamped, so that a vanished file ends as removed and other errors as
 * same.
 */
#include "tavo-watch/watch.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace tavo_watch {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHashBuffer = 1024 * 1024;
constexpr int kStampAttempts = 3;

// 12 s and 345678901 ns give 12345. A negative second count would wrap to a huge value in the
// cast, hence the early 0.
std::uint64_t millis(const timespec& t) {
    if (t.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(t.tv_sec) * 1000 +
           static_cast<std::uint64_t>(t.tv_nsec) / 1000000;
}

// A hash failure with its errno kept, so that a vanished file can be told from other errors.
struct Hashed {
    // Empty on failure; error has a meaning just in that case.
    std::optional<Digest> digest;
    int error = 0;
};

Hashed hash_file(const fs::path& path) {
    // A pipe would wait for a writer and a device may never end: only a regular file is hashed.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {std::nullopt, errno};
    struct stat st {};
    // Checks the opened descriptor rather than the path, so the file tested is the file read even
    // if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int error = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        close(fd);
        return {std::nullopt, error};
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::vector<unsigned char> buf(kHashBuffer);
    Hashed out;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        close(fd);
        return {std::nullopt, ENOMEM};
    }
    while (true) {
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // Copied before close can change errno; digest stays empty, so a partial read gives no
            // hash.
            out.error = errno;
            break;
        }
        if (n == 0) {
            Digest d{};
            unsigned int len = 0;
            EVP_DigestFinal_ex(ctx.get(), d.data(), &len);
            out.digest = d;
            break;
        }
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    }
    close(fd);
    return out;
}

struct Stamped {
    std::optional<Stamp> stamp;
    int error = 0;     // errno when known
    std::string text;  // the failure's text
};

// ENOENT is what compare_from later turns into removed; the 0 for other look errors ends as same.
Stamped fail_look(const Look& l) {
    if (l.state == Look::State::missing) return {std::nullopt, ENOENT, std::strerror(ENOENT)};
    return {std::nullopt, 0, l.error};
}

Stamped stamp_file(const fs::path& path) {
    for (int attempt = 1;; ++attempt) {
        Look before = look(path);
        if (before.state != Look::State::found) return fail_look(before);
        Hashed h = hash_file(path);
        if (!h.digest) return {std::nullopt, h.error, std::strerror(h.error)};
        Look after = look(path);
        if (after.state != Look::State::found) return fail_look(after);
        // Equal quick fields around the hash suggest that the content held still while it was
        // read. The third attempt is accepted regardless, so a file under constant writing still
        // gets a stamp.
        if (before.quick == after.quick || attempt == kStampAttempts) {
            return {Stamp{after.quick, *h.digest}, 0, {}};
        }
    }
}

bool both(const Look& a, const Look& b, Look::State s) { return a.state == s && b.state == s; }

}  // namespace

std::string_view to_string(Change change) {
    switch (change) {
        case Change::same:
            return "same";
        case Change::changed:
            return "changed";
        case Change::removed:
            return "removed";
    }
    // Reached for a value outside the enumerators, which a cast can produce.
    return "same";
}

Look look(const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // stat follows links, so a dangling link counts as missing. Other failures, such as a
        // denied folder, are errors and do not pass for a removal.
        if (errno == ENOENT) return Look{Look::State::missing, {}, {}};
        return Look{Look::State::error, {}, std::strerror(errno)};
    }
    return Look{Look::State::found, quick_of(st), {}, S_ISREG(st.st_mode)};
}

Quick quick_of(const struct stat& st) {
    Quick q;
    // The seconds are widened to 128 bits before multiplying, so the product cannot overflow a
    // 64-bit integer.
    q.node = Node{static_cast<Nanos>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
                  static_cast<std::uint64_t>(st.st_ino)};
    q.size = static_cast<std::uint64_t>(st.st_size);
    q.modified = millis(st.st_mtim);
    return q;
}

tavo::Result<Digest> hash(const fs::path& path) {
    Hashed h = hash_file(path);
    if (!h.digest) return tavo::fail(std::strerror(h.error));
    return *h.digest;
}

tavo::Result<Stamp> Stamp::of(const fs::path& path) {
    Stamped s = stamp_file(path);
    if (!s.stamp) return tavo::fail(s.text);
    return *s.stamp;
}

// The argument order matters: a missing node is excused on the stamp's side alone. A stamp without
// a node, size 10 and modified 5000 matches any look with those two values.
bool matches(const Quick& stamp, const Quick& look) {
    if (stamp.size != look.size || stamp.modified != look.modified) return false;
    return !stamp.node || stamp.node == look.node;
}

Compared compare(const fs::path& path, const Stamp& stored, const Timings& timings) {
    // Taken before the look, so the time a slow look needs counts towards the settle gap.
    Clock::time_point at = Clock::now();
    return compare_from(path, stored, look(path), at, timings);
}

Compared compare_from(const fs::path& path, const Stamp& stored, const Look& first_look,
                      Clock::time_point first_at, const Timings& timings) {
    const Compared keep_old{Change::same, std::nullopt};
    Look first = first_look;
    if (first.state == Look::State::error) return keep_old;
    // Sleeps until a point in time, so a first look taken a full gap ago costs no further wait.
    std::this_thread::sleep_until(first_at + timings.settle_gap);
    Look second = look(path);
    if (second.state == Look::State::error) return keep_old;
    while (true) {
        // Two equal looks end the wait. One found and one missing, as when a file is deleted and
        // recreated, keeps it going.
        if (both(first, second, Look::State::found) && first.quick == second.quick) break;
        if (both(first, second, Look::State::missing)) return {Change::removed, std::nullopt};
        // Past settle_max the latest look decides: missing means removed, while a file still
        // changing goes on to the comparison.
        if (Clock::now() - first_at > timings.settle_max) {
            if (second.state == Look::State::missing) return {Change::removed, std::nullopt};
            break;
        }
        std::this_thread::sleep_for(timings.settle_gap);
        // Slides the pair along, so the next test compares two neighbouring looks rather than the
        // newest with the very first.
        first = second;
        second = look(path);
        if (second.state == Look::State::error) return keep_old;
    }
    if (matches(stored.quick, second.quick)) return keep_old;
    // Whatever took the file's place (a pipe, a device, a folder) is not read: it is another
    // file, with a stamp that no content matches.
    if (!second.regular) return {Change::changed, Stamp{second.quick, Digest{}}};
    Stamped now = stamp_file(path);
    // The file may vanish after settling, which is a removal. Other failures answer same without a
    // stamp, leaving the caller's old one valid.
    if (!now.stamp) return {now.error == ENOENT ? Change::removed : Change::same, std::nullopt};
    Change change = now.stamp->sha256 == stored.sha256 ? Change::same : Change::changed;
    // The new stamp is returned even for same: after a rewrite with equal content, storing it lets
    // the next comparison stop at the quick fields.
    return {change, now.stamp};
}

}  // namespace tavo_watch
