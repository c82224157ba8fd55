// The save base of an open PDF: what the file held when opened and what it holds now as far
// as this program knows, and the tests a save over it must pass.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "save/save.hpp"
#include "save/detail.hpp"

namespace tavoombra::save {

namespace {

// Hashes a PDF as it is read, counts signature marks in it, and keeps one resulting base per
// document id for later saves to test against. A job started by make runs its making on its own
// thread and hands the result to keep, which stores it only while that job is still the current
// one for its id. Two locks are shared: the map's and jobs_mutex_. Where both are held the map's
// is taken first, and no thread waits for a job while holding jobs_mutex_, since a finishing job
// needs it.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

MdCtx sha256_ctx() {
    MdCtx c(EVP_MD_CTX_new());
    EVP_DigestInit_ex(c.get(), EVP_sha256(), nullptr);
    return c;
}

// Ends the context: no bytes can be added to it afterwards, so a digest wanted midway has to be
// taken from a copy.
Sha256 finish(EVP_MD_CTX* c) {
    Sha256 out{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(c, out.data(), &n);
    return out;
}

std::string unreadable(int error) { return "the file cannot be read (" + error_kind(error) + ")"; }

}  // namespace

namespace detail {

Sha256 sha256(std::span<const std::uint8_t> bytes) {
    MdCtx c = sha256_ctx();
    EVP_DigestUpdate(c.get(), bytes.data(), bytes.size());
    return finish(c.get());
}

// The skip is used up across pieces: with skip 10 and pieces of 6 and 8 bytes, the first is passed
// over whole, 4 bytes of the second are dropped and its last 4 are hashed. A skip past the end
// gives the digest of no bytes.
Sha256 sha256_from(const Pieces& pieces, std::uint64_t skip) {
    MdCtx c = sha256_ctx();
    for (auto p : pieces) {
        const auto from = static_cast<std::size_t>(std::min<std::uint64_t>(skip, p.size()));
        skip -= from;
        EVP_DigestUpdate(c.get(), p.data() + from, p.size() - from);
    }
    return finish(c.get());
}

std::optional<Sha256> whole_if_kept(const Pieces& pieces, const Base& base) {
    std::uint64_t total = 0;
    for (auto p : pieces) total += p.size();
    if (total < base.opened_len) return std::nullopt;
    MdCtx c = sha256_ctx();
    std::uint64_t left = base.opened_len;  // of the prefix still to hash
    bool checked = false;
    auto check = [&] {
        // The prefix's digest is taken from a copy so that the same pass goes on to the end.
        MdCtx prefix(EVP_MD_CTX_new());
        EVP_MD_CTX_copy_ex(prefix.get(), c.get());
        checked = true;
        return finish(prefix.get()) == base.opened_sha;
    };
    // A file that was empty when opened has its prefix checked here, before any piece, because the
    // loop checks only after taking prefix bytes.
    if (left == 0 && !check()) return std::nullopt;
    for (auto p : pieces) {
        // Splits the piece where the prefix ends. With opened_len 10 and pieces of 6 and 8 bytes,
        // the first piece leaves 4 to go; the second gives those 4, the check runs, and its other
        // 4 follow. Once checked, pieces go in whole.
        std::size_t first =
            checked ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(left, p.size()));
        if (!checked) {
            EVP_DigestUpdate(c.get(), p.data(), first);
            left -= first;
            if (left == 0 && !check()) return std::nullopt;
        }
        EVP_DigestUpdate(c.get(), p.data() + first, p.size() - first);
    }
    return finish(c.get());
}

// Truncates to the millisecond: 1 s and 2,500,000 ns give 1002, so two writes within one
// millisecond can share a time.
std::uint64_t millis(const struct timespec& t) {
    if (t.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(t.tv_sec) * 1000 +
           static_cast<std::uint64_t>(t.tv_nsec) / 1000000;
}

}  // namespace detail

tavo::Result<BaseRead> base_of(const Reader& reader, std::uint64_t size, std::uint64_t modified,
                               std::stop_token stop) {
    // One byte less than the mark, so the carried tail can never hold a whole mark and count it
    // again.
    constexpr std::size_t kCarry = kSignatureMark.size() - 1;
    std::vector<std::uint8_t> buffer(kReadChunk);
    // The carried tail of the previous read followed by the new chunk, so a mark that
    // straddles two reads is seen whole exactly once.
    std::vector<std::uint8_t> run;
    run.reserve(kCarry + kReadChunk);
    MdCtx c = sha256_ctx();
    std::uint64_t total = 0;
    std::uint64_t signatures = 0;
    for (;;) {
        if (stop.stop_requested()) return tavo::fail(std::string(kStopped));
        auto n = reader(buffer);
        if (!n) return tavo::fail("the file cannot be read (" + n.error() + ")");
        if (*n == 0) break;
        EVP_DigestUpdate(c.get(), buffer.data(), *n);
        total += *n;
        run.insert(run.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
        std::string_view joined(reinterpret_cast<const char*>(run.data()), run.size());
        for (std::size_t at = joined.find(kSignatureMark); at != std::string_view::npos;
             at = joined.find(kSignatureMark, at + 1)) {
            ++signatures;
        }
        std::size_t keep = std::min(kCarry, run.size());
        run.erase(run.begin(), run.end() - static_cast<std::ptrdiff_t>(keep));
    }
    BaseRead out;
    // Both states start equal. A save moves only the current one; the opened length and digest
    // stay as the measure of what the file began with.
    out.base.opened_sha = out.base.current_sha = finish(c.get());
    out.base.opened_len = out.base.current_len = total;
    out.base.size = size;
    out.base.modified = modified;
    out.signatures = signatures;
    return out;
}

tavo::Result<BaseRead> read_base(const std::filesystem::path& path, std::stop_token stop) {
    // Never waits on a pipe nor reads a device without end: only a regular file is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return tavo::fail(unreadable(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Taken before close, which may overwrite errno.
        int e = errno;
        ::close(fd);
        return tavo::fail(detail::os_error(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return tavo::fail(S_ISDIR(st.st_mode) ? unreadable(EISDIR)
                                              : std::string(kNotRegularFile));
    }
    // A read interrupted by a signal is tried again; a result of 0 is the end of the file and
    // stops base_of's loop.
    Reader reader = [fd](std::span<std::uint8_t> buffer) -> tavo::Result<std::size_t> {
        for (;;) {
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return tavo::fail(error_kind(errno));
        }
    };
    // Size and time are those fstat gave before the first read; they are not refreshed once the
    // bytes have been hashed.
    auto out = base_of(reader, static_cast<std::uint64_t>(st.st_size), detail::millis(st.st_mtim),
                       std::move(stop));
    ::close(fd);
    return out;
}

Bases::~Bases() {
    std::vector<std::shared_ptr<Job>> ending;
    {
        std::lock_guard<std::mutex> guard(jobs_mutex_);
        while (!jobs_.empty()) set_aside(std::string(jobs_.begin()->first));
        ending.swap(aside_);
    }
    // Waited for outside the lock, because a job that is finishing takes jobs_mutex_ in keep. The
    // wait is needed since each job's thread uses this object.
    for (auto& job : ending) job->done.wait();
}

std::shared_ptr<Bases::Job> Bases::current(const std::string& id) {
    std::lock_guard<std::mutex> guard(jobs_mutex_);
    auto it = jobs_.find(id);
    return it == jobs_.end() ? nullptr : it->second;
}

// The caller holds jobs_mutex_. A future from std::async blocks in its last owner's destructor, so
// a job still running is parked in aside_ rather than dropped under the lock; those already
// finished are cleared out first.
void Bases::set_aside(const std::string& id) {
    std::erase_if(aside_, [](const std::shared_ptr<Job>& job) {
        return job->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    it->second->stop.request_stop();
    aside_.push_back(std::move(it->second));
    jobs_.erase(it);
}

void Bases::keep(const std::string& id, std::uint64_t serial, const Base& base, const Kept& kept) {
    auto map = map_.lock();
    if (!map) return;
    std::lock_guard<std::mutex> guard(jobs_mutex_);
    auto it = jobs_.find(id);
    // A job that was replaced or forgotten while reading has its result discarded: if job 3 ends
    // after job 4 took over the id, the serials differ and nothing is stored.
    if (it == jobs_.end() || it->second->serial != serial) return;
    (**map)[id] = base;
    // Runs with both locks held, so it must not call back into anything here that takes them.
    if (kept) kept();
}

// Futures are copied under the lock and waited for after it. Jobs started later, or already set
// aside, are not waited for. A job must not call this, or it would wait for itself.
void Bases::settle() {
    std::vector<std::shared_future<tavo::Result<BaseRead>>> waiting;
    {
        std::lock_guard<std::mutex> guard(jobs_mutex_);
        for (const auto& [id, job] : jobs_) waiting.push_back(job->done);
    }
    for (auto& f : waiting) f.wait();
}

tavo::Result<Bases::Locked> Bases::lock() {
    settle();
    return map_.lock();
}

void Bases::make(const std::string& id, Making making, Kept kept) {
    auto job = std::make_shared<Job>();
    // Held until the job is in jobs_, so that even a making that ends at once finds its own entry
    // when keep looks for it.
    std::lock_guard<std::mutex> guard(jobs_mutex_);
    set_aside(id);
    job->serial = ++serial_;
    // The making and what follows it are let go when the job ends: what they hold (a watcher,
    // a file's path) lives no longer than the job.
    job->done =
        std::async(std::launch::async, [this, id, serial = job->serial,
                                        stop = job->stop.get_token(), making = std::move(making),
                                        kept = std::move(kept)]() mutable {
            auto run = std::exchange(making, nullptr);
            auto then = std::exchange(kept, nullptr);
            auto read = run(stop);
            if (read) keep(id, serial, read->base, then);
            return read;
        }).share();
    jobs_[id] = std::move(job);
}

tavo::Result<BaseRead> Bases::made(const std::string& id) {
    auto job = current(id);
    if (!job) return tavo::fail(std::string(kNoMaking));
    for (;;) {
        auto read = job->done.get();
        auto now = current(id);
        // If another making took over the id during the wait, its result is awaited instead. If
        // the id was forgotten, the result already read is returned.
        if (!now || now == job) return read;
        job = std::move(now);
    }
}

void Bases::forget(const std::string& id) {
    std::lock_guard<std::mutex> guard(jobs_mutex_);
    set_aside(id);
}

bool keeps_original(std::span<const std::uint8_t> bytes, const Base& base) {
    // The length is tested first because first() requires at least that many bytes.
    return bytes.size() >= base.opened_len &&
           detail::sha256(bytes.first(base.opened_len)) == base.opened_sha;
}

Outside outside(const std::filesystem::path& path, const Base& base, const Compare& compare) {
    // Probes with the current digest, not the opened one, so that this program's own earlier save
    // does not count as an outside change.
    return compare(path, Probe{base.size, base.modified, base.current_sha});
}

std::string_view to_text(Outside o) {
    switch (o) {
        case Outside::same:
            return "same";
        case Outside::changed:
            return "changed";
        case Outside::removed:
            return "removed";
    }
    return "same";
}

void to_json(nlohmann::ordered_json& j, Outside o) { j = std::string(to_text(o)); }

}  // namespace tavoombra::save
