// Revealing files, the dialog start folder and the default PDF application, against fake helper
// programs on PATH and temporary XDG folders.
#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "defaults.hpp"
#include "desktop/cmds.hpp"
#include "fake_programs.hpp"
#include "scoped_env.hpp"
#include "tavo-platform/child.hpp"
#include "tavo-platform/file_dialog.hpp"
#include "tavo-platform/platform.hpp"
#include "tavo-platform/reveal.hpp"
#include "tavo-signin/settings.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
namespace reveal = tavo_platform::reveal;
namespace dialog = tavo_platform::file_dialog;
namespace defaults = tavoombra::defaults;
using Lines = std::vector<std::string>;

// The path stays as it is where a byte is a letter, a digit, a slash or one of "-", "_", "." and
// "~"; the rest become a percent sign and two upper-case hex digits. It goes byte by byte, so the
// two-byte é gives %C3%A9 and a lone 0xff, which is not valid UTF-8, still gives %FF. The quote
// and backslash are escaped too, which matters because the URI is later placed inside single
// quotes for gdbus.
TEST(FileUri, PercentEncodesEveryOtherByte) {
    struct Case {
        const char* path;
        const char* uri;
    };
    const Case cases[] = {
        {"/home/ann/paper.pdf", "file:///home/ann/paper.pdf"},
        {"/home/ann/My Papers/a b.pdf", "file:///home/ann/My%20Papers/a%20b.pdf"},
        {"/home/ann/caf\xc3\xa9.pdf", "file:///home/ann/caf%C3%A9.pdf"},
        {"/tmp/it's [1],\\.pdf", "file:///tmp/it%27s%20%5B1%5D%2C%5C.pdf"},
        {"/tmp/~x-y_z.pdf", "file:///tmp/~x-y_z.pdf"},
        {"/tmp/raw\xff.pdf", "file:///tmp/raw%FF.pdf"},
        {"/tmp/100%.pdf", "file:///tmp/100%25.pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(reveal::file_uri(c.path), c.uri) << c.path;
}

// Plans are listed in the order they are tried. Both have wait set, since the answer of the first
// decides whether the second runs at all.
TEST(Reveal, PlansForLinux) {
    auto plans = reveal::plans("/home/ann/My Papers/a.pdf");
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_EQ(plans[0].program, "gdbus");
    EXPECT_TRUE(plans[0].wait);
    // ShowItems takes a list of URIs and a startup id. gdbus reads arguments as GVariant text, so
    // the list is written out as "['...']", and the empty last argument is the startup id.
    EXPECT_EQ(plans[0].args, (Lines{"call", "--session", "--dest", "org.freedesktop.FileManager1",
                                    "--object-path", "/org/freedesktop/FileManager1", "--method",
                                    "org.freedesktop.FileManager1.ShowItems",
                                    "['file:///home/ann/My%20Papers/a.pdf']", ""}));
    EXPECT_EQ(plans[1].program, "xdg-open");
    EXPECT_TRUE(plans[1].wait);
    // The fallback gets the folder as a plain path, so its space stays unescaped, and it can only
    // show the folder, not point out the file.
    EXPECT_EQ(plans[1].args, Lines{"/home/ann/My Papers"});
    // A file directly under the root must give "/" and not an empty folder.
    EXPECT_EQ(reveal::plans("/a.pdf")[1].args, Lines{"/"});
}

// Drives the fallback logic with a runner that starts nothing, so the order of plans and the error
// texts can be checked without any helper program.
TEST(Reveal, RunsPlansUntilOneWorks) {
    TempDir dir;
    auto file = dir.write("a.pdf", "x");
    struct Case {
        const char* what;
        fs::path path;
        std::vector<bool> outcomes;  // what each plan answers
        Lines tried;
        std::optional<std::string> error;
    };
    // The last two cases have runners that would succeed, yet nothing is tried: a relative or
    // missing path is turned down before the first plan runs.
    const Case cases[] = {
        {"file manager answers", file, {true, true}, {"gdbus"}, std::nullopt},
        {"folder opened instead", file, {false, true}, {"gdbus", "xdg-open"}, std::nullopt},
        {"nothing works",
         file,
         {false, false},
         {"gdbus", "xdg-open"},
         "The folder could not be opened (xdg-open did not run)."},
        {"relative path", "a.pdf", {true, true}, {}, "The file's location is not known."},
        {"gone", dir / "gone.pdf", {true, true}, {}, "The file is no longer there."},
    };
    for (const auto& c : cases) {
        Lines tried;
        // The name is pushed before the outcome is read, so size() - 1 is the index of the plan
        // now running: the first call pushes gdbus, makes the size 1 and reads outcomes[0]. Each
        // case therefore needs one outcome for every plan.
        auto r = reveal::reveal_with(c.path, [&](const reveal::Plan& p) {
            tried.push_back(p.program);
            return c.outcomes[tried.size() - 1];
        });
        EXPECT_EQ(tried, c.tried) << c.what;
        // Success becomes nullopt so that one comparison covers both the outcome and the exact
        // message.
        EXPECT_EQ(r.ok() ? std::nullopt : std::optional(r.error()), c.error) << c.what;
    }
}

// The same fallback with real child processes, and a path holding a space and a non-ASCII letter
// to show that both survive the trip through the arguments.
TEST(Reveal, FakeProgramsOnPath) {
    TempDir dir;
    auto file = dir.write("My Papers/caf\xc3\xa9 1.pdf", "x");
    ScopedEnv env;
    FakePrograms fakes(env);

    // No file manager and no xdg-open: the error names xdg-open.
    fakes.add("gdbus", "exit 1");
    // gdbus starts but exits with 1, which counts as failure just like a program that cannot be
    // found, so the next plan is tried.
    auto r = reveal::reveal(file);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "The folder could not be opened (xdg-open did not run).");
    Lines sent = fakes.args("gdbus");
    // The record is appended to on each call, so ten lines mean gdbus ran once with the ten
    // arguments of its plan. Index 8 is the URI list and index 9 the empty startup id, which is
    // kept as an empty line.
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(sent[8], "['" + reveal::file_uri(file) + "']");
    EXPECT_NE(sent[8].find("My%20Papers/caf%C3%A9%201.pdf"), std::string::npos);
    EXPECT_EQ(sent[9], "");

    // gdbus still fails here, so this success comes from the fallback alone. Its folder arrives as
    // a single argument although "My Papers" has a space.
    fakes.add("xdg-open", "exit 0");
    EXPECT_TRUE(reveal::reveal(file).ok());
    EXPECT_EQ(fakes.args("xdg-open"), Lines{file.parent_path().string()});
}

// The program may change GDK_BACKEND, GDK_GL and WEBKIT_DISABLE_COMPOSITING_MODE for itself; this
// checks that such changes stop at its own process, for programs that are waited for, programs
// that are merely started, and the environment list itself.
TEST(ChildPrograms, DoNotInheritABackendTheProgramSetItself) {
    TempDir dir;
    auto file = dir.write("a.pdf", "x");
    ScopedEnv env;
    FakePrograms fakes(env);
    fakes.add("gdbus", "exit 0");
    // Clearing it through ScopedEnv also saves the old value, so the "x11" that the library writes
    // directly below is undone when the test ends. It has to be unset, because a backend already
    // chosen is left alone.
    env.set("GDK_BACKEND", std::nullopt);
    // Together these three values make the library choose x11: a Wayland display, an X display to
    // fall back on, and a desktop that is not on the list of those that keep Wayland.
    env.set("WAYLAND_DISPLAY", "wayland-0");
    env.set("DISPLAY", ":0");
    env.set("XDG_CURRENT_DESKTOP", "KDE");
    ASSERT_TRUE(tavo_platform::prefer_server_side_decorations().ok());
    // Without this check the next one could pass simply because the variable had never been set.
    ASSERT_STREQ(std::getenv("GDK_BACKEND"), "x11");
    ASSERT_TRUE(reveal::reveal(file).ok());
    // The fake writes "<unset>" only when the variable is absent; one passed on as an empty string
    // would be recorded as empty and fail here.
    EXPECT_EQ(fakes.backend_seen("gdbus"), "<unset>");

    // The browser is started, not waited for: its record appears when it has run.
    fakes.add("xdg-open", "exit 0");
    ASSERT_TRUE(tavo_signin::settings::open_in_browser("https://example.org/a").ok());
    // Twenty seconds is only an upper bound for a slow machine; the loop ends as soon as the
    // record has content.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The fake writes its arguments before the backend, so once the backend record is not empty
    // the arguments read below are complete.
    while (fakes.backend_seen("xdg-open").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(fakes.backend_seen("xdg-open"), "<unset>");
    EXPECT_EQ(fakes.args("xdg-open"), Lines{"https://example.org/a"});
    // A restarted Ombra gets the same environment as every child.
    for (const auto& entry : tavo_platform::child::environment())
        EXPECT_FALSE(entry.starts_with("GDK_BACKEND=")) << entry;
    // Nor does it inherit GDK's OpenGL switched off, where the program switched it off for itself.
    env.set("GDK_GL", std::nullopt);
    // Both variables are cleared first, since a value that is already there counts as the user's
    // choice and would be passed on to children.
    env.set("WEBKIT_DISABLE_COMPOSITING_MODE", std::nullopt);
    // What this does depends on the machine: with a render node it sets nothing, without one it
    // sets both variables. The loop below must hold in either case.
    ASSERT_TRUE(tavo_platform::skip_gl_without_gpu().ok());
    for (const auto& entry : tavo_platform::child::environment())
        EXPECT_FALSE(entry.starts_with("GDK_GL=") || entry.starts_with("WEBKIT_DISABLE_COMPOSITING_MODE=")) << entry;
}

// Checks the filter on a hand-made array, ended by a null pointer like the real environ. The
// entries that stay keep their order.
TEST(ChildPrograms, Environment) {
    // GDK_BACKENDX starts with the name being removed but is another variable, so it must stay:
    // the whole name up to the equals sign has to match.
    std::string a = "HOME=/home/ann", b = "GDK_BACKEND=wayland", c = "GDK_BACKENDX=1", d = "GDK_GL=disable";
    char* env[] = {a.data(), b.data(), c.data(), d.data(), nullptr};
    EXPECT_EQ(tavo_platform::child::environment(env, {}), (Lines{a, b, c, d}));
    EXPECT_EQ(tavo_platform::child::environment(env, {"GDK_BACKEND"}), (Lines{a, c, d}));
    EXPECT_EQ(tavo_platform::child::environment(env, {"GDK_BACKEND", "GDK_GL"}), (Lines{a, c}));
}

// Separates a program that ran and failed from one that could not be started: the first is an ok
// result carrying a status, the second an error.
TEST(ChildPrograms, RunCapturesAndReportsStatus) {
    ScopedEnv env;
    FakePrograms fakes(env);
    fakes.add("talk", "echo \"out $1\"; echo noise >&2; exit 3");
    // The shell characters in the argument would split into a second command if the text went
    // through a shell. The last argument asks for the output to be captured.
    auto r = tavo_platform::child::run("talk", {"a b; rm -rf /"}, true);
    ASSERT_TRUE(r.ok());
    // The result is ok although the program exited with 3, so a caller has to look at success as
    // well.
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->status, 3);
    // Only standard output is captured; the "noise" written to standard error does not appear.
    EXPECT_EQ(r->out, "out a b; rm -rf /\n");  // one argument, never a shell line
    // Nothing on PATH has this name, so the error is the system's own text for a missing file.
    auto missing = tavo_platform::child::run("nowhere", {});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory");
}

// The dialog start folder.

class DialogFolder : public ::testing::Test {
protected:
    // LAST_FOLDER is shared by the whole process, so it is cleared before and after each test;
    // otherwise a folder remembered by one test would decide the start folder in the next. HOME
    // points to an empty temporary folder, which keeps the real user's folders out of the answers.
    void SetUp() override {
        env.set("HOME", home.path().string());
        env.set("XDG_CONFIG_HOME", std::nullopt);
        if (auto last = dialog::LAST_FOLDER.lock()) **last = std::nullopt;
    }
    void TearDown() override {
        if (auto last = dialog::LAST_FOLDER.lock()) **last = std::nullopt;
    }
    // Members are destroyed in reverse order, so the environment gets its old HOME back before the
    // temporary folder is deleted.
    TempDir home;
    ScopedEnv env;
};

// The order is remembered, Documents, home. A candidate must exist and be a folder: the regular
// file in the third case is skipped just like a missing path. With no usable candidate the answer
// is nullopt.
TEST_F(DialogFolder, StartFolderTakesTheFirstExistingFolder) {
    TempDir t;
    auto a = t / "a";
    auto docs = t / "docs";
    auto h = t / "home";
    fs::create_directories(a);
    fs::create_directories(docs);
    fs::create_directories(h);
    auto file = t.write("file", "");
    using O = std::optional<fs::path>;
    struct Case {
        O remembered, documents, home, want;
    };
    const Case cases[] = {
        {a, docs, h, a},
        {t / "gone", docs, h, docs},
        {file, docs, h, docs},
        {std::nullopt, t / "gone", h, h},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {t / "gone", t / "gone", t / "gone", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dialog::start_folder(c.remembered, c.documents, c.home), c.want)
            << c.remembered.value_or("-");
    }
}

// Covers the path from user-dirs.dirs to the Documents folder. None of the expected folders is
// created, so this look-up does not ask whether they exist; start_folder does that later.
TEST_F(DialogFolder, DocumentsFromUserDirs) {
    struct Case {
        const char* file;  // user-dirs.dirs content, or null for none
        fs::path want;     // relative to home
    };
    // A value must be absolute or start with "$HOME/". "$HOMEx" names another variable and
    // "relative" has no root, so both fall back to Documents under home, as does a missing file.
    // "$HOME/" alone means the home folder itself.
    const Case cases[] = {
        {nullptr, "Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "Dokumente"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/My Docs\"\n",
         "My Docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", ""},
        {"XDG_DOCUMENTS_DIR=\"relative\"\n", "Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOMEx\"\n", "Documents"},
    };
    // Each case has a config folder of its own, so no file from the case before can be read.
    for (const auto& c : cases) {
        TempDir config;
        env.set("XDG_CONFIG_HOME", config.path().string());
        if (c.file) config.write("user-dirs.dirs", c.file);
        auto docs = dialog::documents_folder();
        ASSERT_TRUE(docs);
        // Joining an empty path would add a trailing slash, and std::filesystem compares "/x/" and
        // "/x" as different, so home is used directly.
        fs::path want = c.want.empty() ? home.path() : home / c.want;
        EXPECT_EQ(*docs, want) << (c.file ? c.file : "none");
    }
    TempDir config;
    env.set("XDG_CONFIG_HOME", config.path().string());
    config.write("user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/shared docs\"\n");
    EXPECT_EQ(dialog::documents_folder(), fs::path("/srv/shared docs"));

    // A FIFO in its place, with no writer, is passed over at once instead of waited on.
    TempDir piped;
    env.set("XDG_CONFIG_HOME", piped.path().string());
    // This call runs in the test process with no time limit, so a look-up that waited for a writer
    // would hang here instead of failing.
    ASSERT_EQ(::mkfifo((piped.path() / "user-dirs.dirs").c_str(), 0600), 0);
    EXPECT_EQ(dialog::documents_folder(), home / "Documents");
}

// What the toolkit's dialogs know of the user's folders, settled in a child process of its own
// (GLib reads the file once a process): answers the child's Documents folder, "blocked" when it
// did not finish within two seconds, or "failed".
std::string toolkit_documents(const fs::path& config) {
    // The pipe carries the child's answer back, since memory is no longer shared after the fork.
    int out[2];
    if (::pipe(out) != 0) return "failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        // XDG_CONFIG_HOME has to be set before this, because GLib keeps the config folder it finds
        // on first use.
        const bool read = dialog::settle_user_dirs();
        // The dialogs' own look-up, after the settling: it must not touch the file again.
        const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
        // The prefix tells what settle_user_dirs answered, and the rest what GLib then knows, so
        // "passed:none" means the file was skipped and GLib has no Documents folder. The child
        // leaves through _exit so that it does not run the exit handlers it inherited from the
        // test program.
        const std::string said = std::string(read ? "read:" : "passed:") + (docs ? docs : "none");
        (void)!::write(out[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(out[1]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child is still running, which lets the loop watch
    // the clock as well.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ::close(out[0]);
            // By now the child has been killed and waited for, so a blocked case leaves neither a
            // process nor a zombie behind.
            return "blocked";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string said(256, '\0');
    // One read is enough: the child has ended, and its short answer waits in the pipe. The parent
    // closed its own write end earlier, so a child that wrote nothing gives 0 here instead of a
    // wait. Answers longer than 256 bytes would be cut.
    const ssize_t n = ::read(out[0], said.data(), said.size());
    ::close(out[0]);
    // An error (-1) and an empty pipe (0) both leave an empty string, which is reported as
    // "failed".
    said.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return said.empty() ? "failed" : said;
}

// Each case puts something different in the place of user-dirs.dirs and asks a fresh child what it
// made of it. The child inherits the fixture's HOME, so "$HOME/Papers" becomes the docs path
// below.
TEST_F(DialogFolder, ToolkitReadsOnlyASmallRegularUserDirsFile) {
    const fs::path docs = home / "Papers";
    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> make;
        std::string want;
    };
    // A missing file still counts as "read", for there is nothing to wait on. The passed ones
    // would block on opening (the FIFO), never end (/dev/zero, judged by the link's target) or
    // take too long (100 MB).
    const Case cases[] = {
        {"a small regular file",
         [&](const fs::path& f) { std::ofstream(f) << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"; },
         "read:" + docs.string()},
        {"none", [](const fs::path&) {}, "read:none"},
        {"a FIFO with no writer",
         [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "passed:none"},
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
         "passed:none"},
        {"a regular file of 100 MB",
         [](const fs::path& f) {
             // The file begins with a valid line, so only its size can be the reason for passing
             // it over. The stream is a temporary and closes at the end of this statement, before
             // the resize.
             std::ofstream(f) << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
             fs::resize_file(f, 100'000'000);
         },
         "passed:none"},
    };
    for (const auto& c : cases) {
        TempDir config;
        c.make(config / "user-dirs.dirs");
        EXPECT_EQ(toolkit_documents(config.path()), c.want) << c.what;
    }
}

TEST_F(DialogFolder, NextDialogOpensWhereTheLastChoiceWas) {
    // Documents must exist, or the first dialog would fall through to home.
    fs::create_directories(home / "Documents");
    EXPECT_EQ(dialog::open_options().folder, home / "Documents");

    TempDir picked;
    fs::create_directories(picked / "a/b");
    // With several files chosen, the folder of the first one counts: a/b and not its grandparent,
    // where the second file lies. The files need not exist.
    dialog::remember_folder(std::vector<fs::path>{picked / "a/b/one.pdf", picked / "two.pdf"});
    EXPECT_EQ(dialog::open_options().folder, picked / "a/b");
    // Open and save dialogs share one remembered folder.
    EXPECT_EQ(dialog::save_options().folder, picked / "a/b");

    dialog::remember_folder(std::vector<fs::path>{});           // cancelled
    dialog::remember_folder(std::optional<fs::path>{});         // cancelled
    dialog::remember_folder_of("relative-without-parent.pdf");  // no parent
    // None of the three calls above had a folder to offer, so the earlier choice stays.
    EXPECT_EQ(dialog::open_options().folder, picked / "a/b");

    // A remembered folder that has since been deleted is skipped when the next dialog asks: first
    // Documents takes its place, then home once Documents is gone too.
    fs::remove_all(picked / "a/b");
    EXPECT_EQ(dialog::save_options().folder, home / "Documents");
    fs::remove_all(home / "Documents");
    EXPECT_EQ(dialog::open_options().folder, home.path());

    dialog::remember_folder(std::optional<fs::path>(picked / "saved.pdf"));
    EXPECT_EQ(dialog::save_options().folder, picked.path());
}

// The default PDF application.

class DefaultApp : public ::testing::Test {
protected:
    // The data folders are searched as home, one, two. The double colon puts an empty entry in the
    // middle of XDG_DATA_DIRS, which must not upset the search.
    void SetUp() override {
        env.set("XDG_DATA_HOME", (data / "home").string());
        env.set("XDG_DATA_DIRS", (data / "one").string() + "::" + (data / "two").string());
    }
    // A fake xdg-mime that keeps the default in a file.
    void fake_xdg_mime(const std::string& current, int default_exit = 0) {
        // The state file plays the system's setting: "query" prints its first line, and any other
        // call stores its second argument there. With a non-zero default_exit such a call exits
        // before writing, so the old default stays. The script uses only shell built-ins, because
        // PATH holds nothing but the fakes.
        auto state = data.write("mime-default", current);
        fakes.add("xdg-mime", "if [ \"$1\" = query ]; then read -r l < '" + state.string() +
                                  "'; printf '%s\\n' \"$l\"; exit 0; fi\n"
                                  "if [ " +
                                  std::to_string(default_exit) + " -ne 0 ]; then exit " +
                                  std::to_string(default_exit) +
                                  "; fi\n"
                                  "printf '%s\\n' \"$2\" > '" +
                                  state.string() + "'");
    }
    TempDir data;
    ScopedEnv env;
    // Must come after env, which it uses in its constructor to set PATH.
    FakePrograms fakes{env};
};

// With neither a desktop entry nor xdg-mime the unknown values are null rather than false, and the
// action "none" goes with a refusal from make_default.
TEST_F(DefaultApp, NoEntryAndNoXdgMime) {
    auto s = defaults::status();
    EXPECT_EQ(
        s.to_json().dump(),
        R"({"platform":"linux","current":null,"isDefault":null,"entry":null,"action":"none"})");
    auto made = defaults::make_default();
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "This system chooses the PDF app itself.");
}

TEST_F(DefaultApp, EntryLookupOrder) {
    struct Case {
        Lines files;  // relative to the data root
        std::optional<std::string> entry;
    };
    // In the second case the entry in the earlier folder wins. In the third both lie in one
    // folder, and tavostudio-ombra.desktop goes before TavoOmbra.desktop. Entries with other names
    // are ignored.
    const Case cases[] = {
        {{"two/applications/tavoombra.desktop"}, "tavoombra.desktop"},
        {{"two/applications/TavoOmbra.desktop", "one/applications/tavoombra.desktop"},
         "tavoombra.desktop"},
        {{"home/applications/TavoOmbra.desktop", "home/applications/tavostudio-ombra.desktop"},
         "tavostudio-ombra.desktop"},
        {{"one/applications/other.desktop"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The fixture's folder is shared by all cases, so entries left from an earlier one could
        // win the search.
        fs::remove_all(data / "home");
        fs::remove_all(data / "one");
        fs::remove_all(data / "two");
        for (const auto& f : c.files) data.write(f, "[Desktop Entry]\n");
        EXPECT_EQ(defaults::status().entry, c.entry) << c.files.front();
    }
    fs::remove_all(data / "one");
    fs::create_directories(data / "one/applications/TavoOmbra.desktop");  // a folder is no entry
    fs::remove_all(data / "home");
    fs::remove_all(data / "two");
    EXPECT_EQ(defaults::status().entry, std::nullopt);
}

TEST_F(DefaultApp, DataFolders) {
    // An empty XDG_DATA_HOME counts as unset and gives .local/share under HOME; unset
    // XDG_DATA_DIRS gives the two system folders, the local one first.
    env.set("XDG_DATA_HOME", "");
    env.set("HOME", "/home/ann");
    env.set("XDG_DATA_DIRS", std::nullopt);
    EXPECT_EQ(defaults::application_folders(),
              (std::vector<fs::path>{"/home/ann/.local/share/applications",
                                     "/usr/local/share/applications", "/usr/share/applications"}));
}

TEST_F(DefaultApp, MakeDefaultThroughXdgMime) {
    data.write("two/applications/TavoOmbra.desktop", "[Desktop Entry]\n");
    fake_xdg_mime("org.gnome.Evince.desktop\n");
    auto s = defaults::status();
    EXPECT_EQ(s.to_json().dump(),
              R"({"platform":"linux","current":"org.gnome.Evince.desktop","isDefault":false,)"
              R"("entry":"TavoOmbra.desktop","action":"set"})");
    auto made = defaults::make_default();
    ASSERT_TRUE(made.ok()) << made.error();
    // The new status is asked from xdg-mime again after the change: this name comes back through
    // the fake's state file.
    EXPECT_EQ(made->current, "TavoOmbra.desktop");
    EXPECT_EQ(made->is_default, true);
    Lines calls = fakes.args("xdg-mime");
    // Twelve lines are four calls of three arguments. The status() above is 0 to 2 and the change
    // is 6 to 8, so make_default also makes one call before the change and one after it.
    ASSERT_EQ(calls.size(), 12u);  // status, default, status again
    EXPECT_EQ(Lines(calls.begin() + 6, calls.begin() + 9),
              (Lines{"default", "TavoOmbra.desktop", "application/pdf"}));
    EXPECT_EQ(Lines(calls.begin(), calls.begin() + 3),
              (Lines{"query", "default", "application/pdf"}));
}

TEST_F(DefaultApp, XdgMimeRefusesOrIsMissing) {
    data.write("home/applications/tavoombra.desktop", "[Desktop Entry]\n");
    // The fake answers a query with an empty line here, as the shell's read trims the blanks, and
    // refuses a change with exit status 4.
    fake_xdg_mime("  \n", 4);
    auto s = defaults::status();
    EXPECT_EQ(s.current, std::nullopt);  // white space only
    // With the current default unknown, is_default is unknown too, not false; setting it is still
    // offered because an entry was found.
    EXPECT_EQ(s.is_default, std::nullopt);
    EXPECT_EQ(s.action, "set");
    auto refused = defaults::make_default();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "xdg-mime did not accept the change");

    // Without the script the program cannot start at all, which gives a different message from one
    // that ran and refused.
    fs::remove(fakes.dir() / "bin/xdg-mime");
    auto missing = defaults::make_default();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "xdg-mime could not be run (No such file or directory)");
}

// The command rows.

TEST(DesktopCommands, RevealLocated) {
    TempDir dir;
    auto file = dir.write("a.pdf", "x");
    // This runner always succeeds, so the errors below must come from the located value itself.
    auto ok_runner = [](const reveal::Plan&) { return true; };
    using tavoombra::desktop_cmds::Located;
    using tavoombra::desktop_cmds::reveal_located;
    // Located has three states: a failed look-up, whose message is passed on unchanged; a file
    // without a path, which gets its own message; and a path, which is revealed and answers Null.
    auto unknown =
        reveal_located(Located(tavo::fail("that file was not chosen in this window")), ok_runner);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "that file was not chosen in this window");
    auto content = reveal_located(Located(std::optional<fs::path>()), ok_runner);
    ASSERT_FALSE(content.ok());
    EXPECT_EQ(content.error(), "This file has no folder to show.");
    auto shown = reveal_located(Located(std::optional<fs::path>(file)), ok_runner);
    ASSERT_TRUE(shown.ok());
    EXPECT_TRUE(std::holds_alternative<tavoombra::command::Null>(*shown));
}

TEST(DesktopCommands, RowsAnswer) {
    TempDir data;
    ScopedEnv env;
    FakePrograms fakes(env);
    env.set("XDG_DATA_HOME", (data / "share").string());
    env.set("XDG_DATA_DIRS", (data / "none").string());
    // The blanks around the 1 are trimmed before it is compared.
    env.set("TAVOSTUDIO_PACKAGE_MANAGED", " 1 ");
    tavoombra::App app({}, nullptr);
    auto table = tavoombra::desktop_cmds::commands();
    // Finds a row by name and runs it with empty arguments, after checking that it runs
    // synchronously and declares no parameters.
    auto answer = [&](std::string_view name) {
        for (auto& row : table) {
            if (row.name != name) continue;
            EXPECT_EQ(row.runs, tavoombra::command::Runs::sync);
            EXPECT_TRUE(row.params.empty());
            tavoombra::command::Args args(app, nlohmann::ordered_json::object(), {}, nullptr);
            return row.logic(args);
        }
        ADD_FAILURE() << "no row " << name;
        return tavoombra::command::Outcome(tavo::fail("no row"));
    };
    auto json_of = [](const tavoombra::command::Outcome& o) {
        return std::get<nlohmann::ordered_json>(*o).dump();
    };
    EXPECT_EQ(json_of(answer("package_managed")), "true");
    auto status = answer("default_app_status");
    // The text can be compared whole because ordered_json keeps its keys in the order they were
    // added.
    EXPECT_EQ(
        json_of(status),
        R"({"platform":"linux","current":null,"isDefault":null,"entry":null,"action":"none"})");
    auto made = answer("make_default_app");
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "This system chooses the PDF app itself.");
    auto can = answer("can_update_in_place");
    ASSERT_TRUE(can.ok());
    // Only the type is checked, since the value depends on where the test program is installed.
    EXPECT_TRUE(std::get<nlohmann::ordered_json>(*can).is_boolean());
}
