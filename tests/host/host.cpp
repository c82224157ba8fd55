// Runs the channel checks of page/checks.js in a real window and exits with their verdict.
#include <gtk/gtk.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app.hpp"
#include "command.hpp"
#include "dispatch.hpp"
#include "config.hpp"
#include "tavo-platform/platform.hpp"
#include "webview/application.hpp"

extern "C" GResource* host_assets_get_resource(void);
extern "C" void host_assets_register_resource(void);

namespace {

using namespace tavoombra;
using namespace tavoombra::command;

// Exit status for the whole run. It stays 2 if the main loop ends with neither a report nor the
// timeout, so that case can be told from failed checks (1) and a full pass (0).
int verdict = 2;

// Writes each digest byte as two lowercase digits, high half first: 0xAF gives index 10, "a", then
// index 15, "f". SHA-256's 32 bytes make 64 characters.
std::string sha256_hex(const tavo::Bytes& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out.push_back(digits[md[i] >> 4]);
        out.push_back(digits[md[i] & 15]);
    }
    return out;
}

// A returned text rejects the record and nullopt accepts it. An `x` that is there but not a
// number, such as "1", gets the same "missing" text.
std::optional<std::string> check_point(const Json& v) {
    if (!v.contains("x") || !v["x"].is_number()) return "missing field `x`";
    return std::nullopt;
}

// Blocks the thread it runs on, then hands the tag back, so the page can tell which of several
// overlapping calls has answered. Two rows share it and differ only in how they run.
Outcome sleep_then(Args& a) {
    std::this_thread::sleep_for(std::chrono::milliseconds(a.u64("ms")));
    return value(a.str("tag"));
}

Table host_table() {
    return {
        {"echo", Runs::sync, {json("value")}, [](Args& a) { return value(a.json("value")); }},
        {"raw_sha", Runs::sync, {request()},
         [](Args& a) {
             // The page gets a digest and a size to compare with what it sent. A request without
             // the header gives an empty id, not a failure.
             return value(Json{{"sha", sha256_hex(a.request().body)},
                               {"size", a.request().body.size()},
                               {"id", a.request().header("ombra-id").value_or("")}});
         }},
        {"raw_back", Runs::async, {request()},
         [](Args& a) { return bytes(std::move(a.request().body)); }},
        {"types", Runs::sync,
         {str("s"), boolean("b"), u64("n"), f64("f"), opt("o"), json("j"), list("l"),
          record("r", check_point)},
         [](Args& a) {
             // An absent `o` is answered as null, so the reply has the same keys either way.
             Json o = a.opt("o") ? Json(*a.opt("o")) : Json(nullptr);
             return value(Json{{"s", a.str("s")}, {"b", a.boolean("b")}, {"n", a.u64("n")},
                               {"f", a.f64("f")}, {"o", o}, {"j", a.json("j")},
                               {"l", a.json("l")}, {"r", a.json("r")}});
         }},
        {"word", Runs::sync, {},
         [](Args&) -> Outcome {
             return tavo::fail("changed:The file was changed outside Ombra since it was opened.");
         }},
        {"slow", Runs::async, {u64("ms"), str("tag")}, sleep_then},
        {"slow_pool", Runs::pool, {u64("ms"), str("tag")}, sleep_then},
        {"emit", Runs::async, {str("name"), json("payload")},
         [](Args& a) {
             a.app().emit(a.str("name"), a.json("payload"));
             return null();
         }},
        {"needs_state", Runs::sync, {state("files")}, [](Args&) { return null(); }},
        {"report", Runs::sync, {list("results")},
         [](Args& a) {
             // Prints one numbered line per result, as in "not ok 2 - name # detail". A result
             // without `ok` counts as failed.
             int passed = 0, failed = 0, n = 0;
             for (const auto& r : a.json("results")) {
                 bool ok = r.value("ok", false);
                 std::printf("%s %d - %s%s\n", ok ? "ok" : "not ok", ++n,
                             r.value("name", std::string("?")).c_str(),
                             ok ? "" : (" # " + r.value("detail", std::string())).c_str());
                 (ok ? passed : failed)++;
             }
             std::printf("%d passed, %d failed\n", passed, failed);
             std::fflush(stdout);
             // A report with no results is a failure too: 3 passed and 0 failed gives 0, but 0 and
             // 0 gives 1.
             verdict = (failed == 0 && passed > 0) ? 0 : 1;
             webview::post_main([] { gtk_main_quit(); });
             return null();
         }},
    };
}

}  // namespace

int main(int argc, char** argv) {
    // Comes first because the configuration below takes this resource and a path prefix inside it.
    host_assets_register_resource();
    webview::Config c;
    // Drawn as the application draws: without compositing where there is no GPU.
    c.accelerate = tavo_platform::has_render_node();
    c.product = "TavoTestHost";
    c.version = "0.0.0";
    c.identifier = "studio.tavo.testhost";
    c.csp = tavoombra::kContentSecurityPolicy;
    c.window.title = "Test host";
    c.window.width = 800;
    c.window.height = 600;
    c.assets = host_assets_get_resource();
    c.asset_prefix = "/test/host/page";
    webview::Application framework(std::move(c));

    // The process id keeps runs at the same time from sharing settings and data.
    auto tmp = std::filesystem::temp_directory_path() / ("tavo-host-" + std::to_string(getpid()));
    // The app's emitter and dialogs both refer to the framework, so the framework has to be
    // declared before it and outlive it.
    App app(Dirs{tmp / "config", tmp / "data"},
            [&framework](const std::string& e, const Json& p) {
                framework.emit(e, dispatch::compact(p));
            },
            &framework.dialogs());
    dispatch::Dispatcher dispatcher(app, host_table(), framework.runtime());
    framework.on_invoke([&](webview::Call call) { return dispatcher(std::move(call)); });
    framework.on_setup([](webview::Application&) {
        // Ends a run whose page never reports, which would otherwise hang. It fires from the main
        // loop, once.
        g_timeout_add_seconds(120, [](gpointer) -> gboolean {
            std::puts("not ok - the page did not report within 120 s");
            verdict = 1;
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }, nullptr);
    });
    auto ran = framework.run();
    if (!ran) {
        std::fprintf(stderr, "%s\n", ran.error().c_str());
        return 1;
    }
    // _exit flushes no stdio buffers and runs no destructors or exit handlers, so buffered output
    // must leave here or be lost.
    std::fflush(nullptr);
    _exit(verdict);
}
