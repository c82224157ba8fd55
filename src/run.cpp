#include "run.hpp"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app.hpp"
#include "config.hpp"
#include "command_table.hpp"
#include "dispatch.hpp"
#include "files/files.hpp"
#include "preview/picture_cmds.hpp"
#include "preview/preview.hpp"
#include <cstdlib>
#include "save/save.hpp"
#include "sidecar.hpp"
#include "wiring.hpp"
#include "sign_in.hpp"
#include "signing/cmds.hpp"
#include "start_plan.hpp"
#include "sync/cmds.hpp"
#include "tavo-platform/caption.hpp"
#include "tavo-platform/child.hpp"
#include "tavo-signin/settings.hpp"
#include "update_config.hpp"
#include "tavo-platform/file_dialog.hpp"
#include "tavo-platform/platform.hpp"
#include "watch.hpp"
#include "webview/application.hpp"

extern "C" GResource* ombra_assets_get_resource(void);
extern "C" void ombra_assets_register_resource(void);

namespace tavoombra {

namespace {

constexpr std::size_t kContextStack = 8u << 20;
constexpr int kFailureExit = 101;
constexpr int kMmapThreshold = 256 << 10;
constexpr const char* kAssetPrefix = "/studio/tavo/ombra/page";

bool has_flag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0) return true;
    return false;
}

// The machine as the update feed names it.
const char* update_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#else
    return "unknown";
#endif
}

// The updater of this build: its feed and key from the build options, the running file.
webview::updater::Config updater_config(const std::string& executable) {
    webview::updater::Config u;
    u.endpoint = kUpdateEndpoint;
    u.public_key = kUpdatePublicKey;
    u.current_version = std::string(kVersion);
    u.arch = update_arch();
    u.user_agent = "TavoOmbra/" + std::string(kVersion);
    u.executable = executable;
    u.managed = [] { return tavo_platform::package_managed(); };
    u.in_place = [] { return tavo_platform::can_update_in_place(); };
    return u;
}

// The first document named *.pdf (in any case) among the files given on the command line.
std::optional<std::filesystem::path> first_pdf(const std::vector<std::filesystem::path>& paths) {
    for (const auto& p : paths) {
        std::string ext = p.extension().string();
        for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (ext == ".pdf") return p;
    }
    return std::nullopt;
}

// The application context: configuration, security policy and the embedded asset map.
std::optional<webview::Config> build_context(int argc, char** argv) {
    webview::Config c;
    c.product = std::string(kProduct);
    c.version = std::string(kVersion);
    c.identifier = std::string(kIdentifier);
    c.csp = kContentSecurityPolicy;
    c.window.label = "main";
    c.window.title = "Ombra";
    c.window.width = 1360;
    c.window.height = 860;
    c.window.min_width = 720;
    c.window.min_height = 480;
    ombra_assets_register_resource();
    c.assets = ombra_assets_get_resource();
    c.asset_prefix = kAssetPrefix;
    c.automation = has_flag(argc, argv, "--automation");
    c.accelerate = tavo_platform::has_render_node();
#ifndef NDEBUG
    c.developer_extras = true;
#endif
    for (int i = 0; i < argc; ++i) c.argv.emplace_back(argv[i]);
    // The page starts the PDF engine's worker as it begins when it will open a PDF at once, and
    // its first page is drawn meanwhile; started with another document, it draws no File page first.
    const auto launched = files::launch_paths(c.argv);
    if (auto pdf = first_pdf(launched)) {
        c.entry_query = "open=pdf";
        // Under test only: the page waits before it draws page 1 or runs its scripts (launch.js).
        if (c.automation && std::getenv("OMBRA_TEST_HOLD_LAUNCH")) c.entry_query += "&hold=1";
        preview::start(*pdf);
    } else if (!launched.empty()) {
        c.entry_query = "open=book";
    }
    c.restart_environment = [] { return tavo_platform::child::environment(); };
    if (auto exe = tavo_platform::running_executable()) c.executable = exe->string();
    c.updater = updater_config(c.executable);
    if (!c.assets) return std::nullopt;
    GBytes* entry = g_resource_lookup_data(c.assets, (std::string(kAssetPrefix) + "/index.html").c_str(),
                                           G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!entry) return std::nullopt;
    g_bytes_unref(entry);
    return c;
}

struct ContextJob {
    int argc;
    char** argv;
    std::optional<webview::Config> config;
};

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
int context_on_big_stack(ContextJob& job) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<ContextJob*>(p);
            pthread_setname_np(pthread_self(), "tavo-context");
            j->config = build_context(j->argc, j->argv);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return rc;
    pthread_join(thread, nullptr);
    return 0;
}


[[noreturn]] void fail_run(const std::string& why) {
    std::fflush(nullptr);
    std::fprintf(stderr, "error while running TavoOmbra: %s\n", why.c_str());
    _exit(kFailureExit);
}

// The managed states that exist before the window, in their fixed order.
void manage_states(App& app) {
    app.manage("files", std::make_shared<files::Files>());
    app.manage("bases", std::make_shared<save::Bases>());
    app.manage("sidecars", std::make_shared<sidecar::Sidecars>());
    app.manage("certs", std::make_shared<sign_cmds::Certs>());
    app.manage("pending", std::make_shared<sign_cmds::Pending>());
    app.manage("vault", std::make_shared<sync_cmds::Vault>());
    app.manage("state", std::make_shared<PendingSignIn>());
}

// Unless the stored choice is the desktop's caption, the page draws its own: the window is made
// ready for it before it first maps, so that what it shows first (the cover) never moves when the
// desktop's title bar would go.
void caption_before_map(const App& app, webview::Application& framework) {
    if (tavo_signin::settings::get(app, "titlebar") == "system") return;
    webview::Window* w = framework.main_window();
    auto* window = w ? static_cast<GtkWindow*>(w->native()) : nullptr;
    if (!window) return;
    gtk_widget_realize(GTK_WIDGET(window));
    tavo_platform::caption::install_controls(window);
}

// The setup hook, before the window is shown: its caption and cover, then the file watcher as the
// eighth state.
void setup(App& app, webview::Application& framework) {
    caption_before_map(app, framework);
    preview::cover(app, framework);
    auto watch = watch::Watch::create(app);
    if (!watch) fail_run(watch.error());
    app.manage("watch", std::move(*watch));
    // Files a crash left half written in place are put back before anything reads them.
    for (const auto& line : wiring::undo_log(app).undo_every_torn())
        std::fprintf(stderr, "ombra: %s\n", line.c_str());
}

}  // namespace

int run(int argc, char** argv) {
    // The launch's large passing buffers (page pictures, the file's chunks) go back to the system
    // as they are freed, and the worker threads share two heaps rather than one each.
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    // First, while the process has one thread: these may set GDK_BACKEND and GDK_GL.
    if (auto decided = tavo_platform::prefer_server_side_decorations(); !decided)
        fail_run(decided.error());
    if (auto decided = tavo_platform::skip_gl_without_gpu(); !decided) fail_run(decided.error());
    (void)tavo_platform::file_dialog::settle_user_dirs();

    ContextJob job{argc, argv, std::nullopt};
    if (context_on_big_stack(job) != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        return kFailureExit;
    }
    if (!job.config) {
        std::fputs("error: the generated application context failed during creation\n", stderr);
        return kFailureExit;
    }

    webview::Application framework(std::move(*job.config));
    App app(dirs_from_env(),
            [&framework](const std::string& event, const command::Json& payload) {
                framework.emit(event, dispatch::compact(payload));
            },
            &framework.dialogs());

    manage_states(app);

    dispatch::Dispatcher dispatcher(app, command_table(), framework.runtime());
    framework.on_setup([&app](webview::Application& fw) { setup(app, fw); });
    framework.on_shown([](webview::Application& fw) {
        if (auto* w = fw.main_window()) apply_start_plan(*w);
    });
    framework.on_page_load([] {});
    framework.on_drop([&app](std::vector<std::string> paths) {
        std::vector<std::filesystem::path> dropped(paths.begin(), paths.end());
        files::drop(app, *app.state<files::Files>("files"), dropped);
    });
    framework.on_invoke([&dispatcher](webview::Call call) { return dispatcher(std::move(call)); });
    framework.on_serve(picture_cmds::kRoute, [&app](const std::string& path, webview::ServeAnswer answer) {
        picture_cmds::serve(app, path, std::move(answer));
    });

    auto ran = framework.run();
    if (!ran) fail_run(ran.error());
    // The loop ends with the window: nothing is torn down, every file is already complete.
    _exit(0);
}

}  // namespace tavoombra
