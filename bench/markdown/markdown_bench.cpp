// Markdown rendering. First, hostile texts at 1 MiB and 4 MiB (deep nesting, runs of emphasis
// delimiters, brackets, backticks, table columns, formulas, references, addresses): the time at
// 4 MiB over the time at 1 MiB, the worst of them printed as markdown_worst_growth=<x> (about 4
// when the time grows linearly). Then markdown_render of a generated 10 MiB document that uses
// every construct against the packaged `cmark-gfm` program with the same extensions on the same
// file, alternately: markdown_ratio=<ours/cmark-gfm>. Times are CPU seconds (the process's own,
// and the program's from wait4), so other work on the machine does not enter them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "markdown.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace md = tavoombra::markdown;
constexpr std::size_t kMiB = 1 << 20;
constexpr int kRuns = 5;

double cpu_now() {
    timespec t;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

std::string repeat(const std::string& unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() + unit.size() <= bytes) out += unit;
    return out;
}

// What markdown_render does with the text once it is read.
bool convert(const std::string& text) {
    const md::Split split = md::split_front_matter(text);
    const auto capped = md::cap_quotes(split.body);
    return md::to_html(capped ? std::string_view(*capped) : split.body).ok();
}

double cpu_of(const std::function<void()>& work) {
    const double t0 = cpu_now();
    work();
    return cpu_now() - t0;
}

struct Family {
    const char* name;
    std::function<std::string(std::size_t)> make;
};

std::vector<Family> families() {
    const auto unit = [](std::string u) { return [u](std::size_t n) { return repeat(u, n); }; };
    return {
        {"nested quotes", unit("> ")},
        {"nested quotes and lists", unit("> - ")},
        {"nested list items", unit("- ")},
        {"indented lists",
         [](std::size_t n) {
             std::string out;
             for (std::size_t depth = 0; out.size() < n; ++depth) {
                 out += std::string(2 * (depth % 2000), ' ') + "* a\n";
             }
             return out;
         }},
        {"nested emphasis",
         [](std::size_t n) { return repeat("*a **a ", n / 2) + "b" + repeat(" a** a*", n / 2); }},
        {"emphasis closers", unit("a_ ")},
        {"mismatched emphasis", unit("*a_ ")},
        {"emphasis delimiter run",
         [](std::size_t n) { return std::string(n / 2, '*') + "a" + std::string(n / 2, '*'); }},
        {"strong runs", unit("**a ")},
        {"strikethrough runs", unit("~~a ")},
        {"nested brackets",
         [](std::size_t n) { return std::string(n / 2, '[') + "a" + std::string(n / 2, ']'); }},
        {"link openers", unit("[a")},
        {"link closers", unit("a]")},
        {"image openers and links", unit("![[]()")},
        {"bracket parentheses", unit("[ (](")},
        {"unclosed links", unit("[a](<b")},
        {"backticks",
         [](std::size_t n) {
             std::string out;
             for (std::size_t k = 1; out.size() + k + 1 < n; ++k) out += "e" + std::string(k, '`');
             return out;
         }},
        {"table columns",
         [](std::size_t n) {
             const std::string head = repeat("|a", 2 * 256) + "|\n" + repeat("|-", 2 * 256) + "|\n";
             return head + repeat("x\n", n - head.size());
         }},
        {"wide table rows",
         [](std::size_t n) {
             const std::string head = repeat("|a", 2 * 200) + "|\n" + repeat("|-", 2 * 200) + "|\n";
             return head + repeat(repeat("|x", 2 * 200) + "|\n", n - head.size());
         }},
        {"table header lines", unit(repeat("|a", 2 * 300) + "|\n|-|\n")},
        {"formula openers", unit("$a ")},
        {"formulas", unit("$a$ ")},
        {"math code openers", unit("$`a ")},
        {"description details", [](std::size_t n) { return "t\n" + repeat(": ", n - 2); }},
        {"headings", unit("# a\n")},
        {"references", [](std::size_t n) { return "[a]: /u\n\n" + repeat("[a]", n - 9); }},
        {"addresses", unit("a@a.")},
        {"html comments", [](std::size_t n) { return "</" + repeat("<!--", n - 2); }},
        {"entities", unit("&amp;")},
    };
}

std::string every_construct(std::size_t bytes) {
    std::string out = "---\ntitle: Bench\n---\n";
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        out += "# Section " + n +
               "\n\nText with *emphasis*, **strong**, ~~strike~~, `code`, a "
               "[link](https://example.com/" +
               n + "), a [reference][r" + std::to_string(i % 50) + "], https://example.org/" + n +
               " and www.example.net, me@example.com, a note[^f" + n + "], math $a_{" + n +
               "} + b^2$ and $`x_" + n +
               "`$, <span>raw</span> &amp; more.\n\n"
               "![picture](img/" +
               n +
               ".png \"title\")\n\n"
               "> [!NOTE]\n> An alert with **text**.\n\n"
               "> A quote\n> > nested\n\n"
               "- [ ] task " +
               n +
               "\n- [x] done\n  1. ordered\n  2. second\n\n"
               "Term " +
               n +
               "\n: Details with `code`.\n\n"
               "| left | center | right |\n|:-----|:------:|------:|\n| " +
               n +
               " | b | c |\n| d | e |\n\n"
               "```rust\nfn main() { println!(\"" +
               n +
               "\"); }\n```\n\n"
               "```math\n\\int_0^1 x\\,dx\n```\n\n"
               "$$\\sum_{k=1}^{n} k$$\n\n---\n\n"
               "[^f" +
               n + "]: Footnote " + n + ".\n\n";
    }
    for (int r = 0; r < 50; ++r) {
        out += "[r" + std::to_string(r) + "]: https://example.com/ref/" + std::to_string(r) +
               " \"Title\"\n";
    }
    return out;
}

// The CPU time of one run of the packaged program on the file, its HTML thrown away.
double cmark_gfm_once(const fs::path& file) {
    const char* argv[] = {"cmark-gfm", "-e",       "table",      "-e",       "strikethrough",
                          "-e",        "autolink", "-e",         "tasklist", "-e",
                          "footnotes", "--unsafe", file.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawnp(&pid, "cmark-gfm", &actions, nullptr, const_cast<char**>(argv), environ) !=
        0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double t = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

}  // namespace

// With an argument, only the families whose name holds it, and no ratio.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    double worst = 0;
    for (const Family& f : families()) {
        if (std::string(f.name).find(only) == std::string::npos) continue;
        const std::string small = f.make(1 * kMiB);
        const std::string large = f.make(4 * kMiB);
        double t1 = 1e30, t4 = 1e30;
        for (int i = 0; i < kRuns; ++i) {
            t1 = std::min(t1, cpu_of([&] { convert(small); }));
            t4 = std::min(t4, cpu_of([&] { convert(large); }));
        }
        const double growth = t4 / t1;
        worst = std::max(worst, growth);
        std::printf("%-26s 1 MiB %7.3f s   4 MiB %7.3f s   growth %5.2f  (CPU, best of %d)\n",
                    f.name, t1, t4, growth, kRuns);
        std::fflush(stdout);
    }

    if (!only.empty()) {
        std::printf("markdown_worst_growth=%.2f\n", worst);
        return 0;
    }
    const fs::path dir =
        fs::temp_directory_path() / ("ombra_markdown_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "every.md";
    std::ofstream(file, std::ios::binary) << every_construct(10 * kMiB);
    const md::Document document{file, "every.md"};
    std::vector<double> ours, theirs;
    for (int i = 0; i < kRuns; ++i) {
        bool ok = false;
        const double t = cpu_of([&] { ok = md::render(document).ok(); });
        ours.push_back(ok ? t : -1);
        theirs.push_back(cmark_gfm_once(file));
    }
    fs::remove_all(dir);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    if (ours.front() < 0 || theirs.front() < 0) {
        std::printf("markdown_worst_growth=%.2f\nmarkdown_ratio=unavailable (a render failed)\n",
                    worst);
        return 1;
    }
    std::printf("every construct, 10 MiB: ours %.3f s, cmark-gfm %.3f s (CPU, medians of %d)\n",
                ours[kRuns / 2], theirs[kRuns / 2], kRuns);
    std::printf("markdown_worst_growth=%.2f\n", worst);
    std::printf("markdown_ratio=%.2f\n", ours[kRuns / 2] / theirs[kRuns / 2]);
    return 0;
}
