// The watcher's idle cost with 100 open documents in 100 folders (CPU seconds over 10 s idle),
// and the time from an outside write to the report, against the 500 ms debounce.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavo-watch/watch.hpp"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr int kDocuments = 100;
constexpr auto kIdle = seconds(10);
// Must not exceed kDocuments, since each round edits the file at its own index, and must stay even
// for the median below.
constexpr int kRounds = 10;

// User and system time of the whole process, so work on the watcher's own threads is counted too.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

}  // namespace

int main() {
    std::string tmpl = (fs::temp_directory_path() / "tavo-watch-bench-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so tmpl needs its own writable buffer
    // and is read only afterwards.
    if (!mkdtemp(tmpl.data())) return 1;
    fs::path root = tmpl;

    std::mutex mutex;
    std::condition_variable arrived;
    int reports = 0;
    // Runs on another thread while main waits, hence the mutex around the count. It refers to
    // main's locals, which are declared before the watcher and so outlive it.
    auto made = tavo_watch::Watcher::create([&](const std::string&, tavo_watch::Change) {
        std::lock_guard lock(mutex);
        ++reports;
        arrived.notify_all();
    });
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().c_str());
        return 1;
    }
    auto& watcher = **made;

    std::vector<fs::path> files;
    for (int i = 0; i < kDocuments; ++i) {
        fs::path folder = root / ("folder" + std::to_string(i));
        fs::create_directories(folder);
        files.push_back(folder / "doc.pdf");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is watched.
        std::ofstream(files.back()) << "%PDF-1.7 document " << i << std::string(64 * 1024, 'x');
        if (!watcher.watch("id" + std::to_string(i), files.back())) return 1;
    }

    double before = cpu_seconds();
    std::this_thread::sleep_for(kIdle);
    double idle = cpu_seconds() - before;

    std::vector<double> latencies;
    for (int round = 0; round < kRounds; ++round) {
        int want;
        {
            std::lock_guard lock(mutex);
            // Taken before the write, so a report that arrives before the wait starts still
            // counts: with 3 reports so far, the wait is for the 4th.
            want = reports + 1;
        }
        std::ofstream(files[static_cast<std::size_t>(round)], std::ios::trunc)
            << "%PDF-1.7 edited " << round << std::string(64 * 1024, 'y');
        // The stream above is already closed here, so the latency leaves out the time spent
        // writing.
        auto wrote = steady_clock::now();
        std::unique_lock lock(mutex);
        // The predicate guards against spurious wake-ups; no report within 30 s ends the benchmark
        // with a failure.
        if (!arrived.wait_for(lock, seconds(30), [&] { return reports >= want; })) return 1;
        latencies.push_back(duration<double, std::milli>(steady_clock::now() - wrote).count());
    }
    std::sort(latencies.begin(), latencies.end());
    // The mean of the two middle values, elements 4 and 5 of the ten.
    double median = (latencies[kRounds / 2 - 1] + latencies[kRounds / 2]) / 2;
    double debounce = duration<double, std::milli>(tavo_watch::Timings{}.debounce).count();

    // Stopped before the folders are deleted, so the clean-up is not watched.
    watcher.stop();
    fs::remove_all(root);
    std::printf("watch_documents=%d\n", kDocuments);
    std::printf("watch_idle_cpu_seconds=%.4f\n", idle);
    std::printf("watch_latency_ms_min=%.1f\n", latencies.front());
    std::printf("watch_latency_ms_median=%.1f\n", median);
    std::printf("watch_latency_ms_max=%.1f\n", latencies.back());
    // A median of 520 ms against a 500 ms debounce prints 1.040; the part above 1 is the delay
    // added to the debounce.
    std::printf("watch_latency_ratio=%.3f\n", median / debounce);
    return 0;
}
