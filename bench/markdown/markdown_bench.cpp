// Markdown rendering. First, hostile texts at 1 MiB and 4 MiB (deep nesting, runs of emphasis
// delimiters, brackets, backticks, table columns, formulas, references, addresses): the time at
// 4 MiB over the time at 1 MiB, the worst of them printed as markdown_worst_growth=<x> (about 4
// when the time grows linearly). Then markdown_render of a generated 10 MiB document that uses
// every construct against the packaged `cmark-gfm` program with the same extensions on the same
// file, alternately: markdown_ratio=<ours/cmark-gfm>.
//
// Every conversion runs in a process of its own, as it would in the program, so that no run is
// given memory that an earlier one had the kernel clear or copy; times are CPU seconds, so other
// work on the machine does not enter them. A hostile text is made in its process before the
// clock starts; the document and the program are timed as whole processes (wait4).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "markdown/markdown.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace md = tavoombra::markdown;
constexpr std::size_t kMiB = 1 << 20;
constexpr int kRuns = 7;

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

struct Cpu {
    double user = 0;
    double system = 0;
    double total() const { return user + system; }
};

Cpu cpu_now() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

std::string repeat(const std::string& unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() + unit.size() <= bytes) out += unit;
    return out;
}

// What markdown_render does with the text once it is read; a text over the HTML limit counts
// as done, since refusing it is the answer.
bool convert(const std::string& text) {
    const md::Split split = md::split_front_matter(text);
    const auto capped = md::cap_quotes(split.body);
    const auto html = md::to_html(capped ? std::string_view(*capped) : split.body);
    return html.ok() || html.error() == "it is too large to show";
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

// Runs a program and answers its standard output and, through `cpu`, the CPU seconds it
// used; none when it could not run or did not end well.
std::optional<std::string> run(const std::vector<std::string>& args, double* cpu) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    if (cpu) *cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return text;
}

std::string self() { return fs::read_symlink("/proc/self/exe").string(); }

// In its own process: family `index` at `mib` MiB, converted; prints the CPU seconds spent in
// the program and in the kernel for it (mostly clearing the pages it takes).
int one_family(std::size_t index, std::size_t mib) {
    const std::string text = families().at(index).make(mib * kMiB);
    const Cpu t0 = cpu_now();
    const bool ok = convert(text);
    const Cpu t1 = cpu_now();
    std::printf("%.6f %.6f\n", t1.user - t0.user, t1.system - t0.system);
    return ok ? 0 : 1;
}

// In its own process: markdown_render of the file.
int one_render(const char* file) {
    return md::render(md::Document{fs::path(file), "every.md"}).ok() ? 0 : 1;
}

std::optional<Cpu> family_time(std::size_t index, std::size_t mib) {
    const auto out = run({self(), "--family", std::to_string(index), std::to_string(mib)}, nullptr);
    Cpu cpu;
    if (!out || std::sscanf(out->c_str(), "%lf %lf", &cpu.user, &cpu.system) != 2)
        return std::nullopt;
    return cpu;
}

double process_time(const std::vector<std::string>& args) {
    double cpu = -1;
    return run(args, &cpu) ? cpu : -1;
}

}  // namespace

// With an argument, only the families whose name holds it, and no ratio.
int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--family") {
        return one_family(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10));
    }
    if (argc == 3 && std::string(argv[1]) == "--render") return one_render(argv[2]);
    const std::string only = argc > 1 ? argv[1] : "";
    const auto all = families();
    double worst = 0;
    for (std::size_t k = 0; k < all.size(); ++k) {
        if (std::string(all[k].name).find(only) == std::string::npos) continue;
        double t1 = 1e30, t4 = 1e30;
        for (int i = 0; i < kRuns; ++i) {
            const auto one = family_time(k, 1);
            const auto four = family_time(k, 4);
            if (!one || !four) {
                std::printf("%s: a conversion failed\n", all[k].name);
                return 1;
            }
            t1 = std::min(t1, one->total());
            t4 = std::min(t4, four->total());
        }
        worst = std::max(worst, t4 / t1);
        std::printf("%-26s 1 MiB %6.3f s   4 MiB %6.3f s   growth %5.2f\n", all[k].name, t1, t4,
                    t4 / t1);
        std::fflush(stdout);
    }
    std::printf("(CPU seconds, the program's and the kernel's for it, best of %d)\n", kRuns);
    if (!only.empty()) {
        std::printf("markdown_worst_growth=%.2f\n", worst);
        return 0;
    }

    const fs::path dir =
        fs::temp_directory_path() / ("ombra_markdown_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "every.md";
    std::ofstream(file, std::ios::binary) << every_construct(10 * kMiB);
    const std::vector<std::string> program = {
        "cmark-gfm", "-e",       "table", "-e",        "strikethrough", "-e",         "autolink",
        "-e",        "tasklist", "-e",    "footnotes", "--unsafe",      file.string()};
    std::vector<double> ours, theirs;
    for (int i = 0; i < kRuns; ++i) {
        ours.push_back(process_time({self(), "--render", file.string()}));
        theirs.push_back(process_time(program));
    }
    fs::remove_all(dir);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    std::printf("markdown_worst_growth=%.2f\n", worst);
    if (ours.front() < 0 || theirs.front() < 0) {
        std::printf("markdown_ratio=unavailable (a render or cmark-gfm failed)\n");
        return 1;
    }
    std::printf("every construct, 10 MiB: ours %.3f s, cmark-gfm %.3f s (CPU, medians of %d)\n",
                ours[kRuns / 2], theirs[kRuns / 2], kRuns);
    std::printf("markdown_ratio=%.2f\n", ours[kRuns / 2] / theirs[kRuns / 2]);
    return 0;
}
