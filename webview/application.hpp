// The application framework on GTK 3 and WebKitGTK: one window with one web view showing the
// embedded page under the application's own secure scheme, the command channel, events to the
// page, window control, native dialogs and the automation mode for WebDriver.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavo/result.hpp"
#include "webview/call.hpp"
#include "webview/cover.hpp"
#include "webview/dialogs.hpp"
#include "webview/runtime.hpp"
#include "webview/updater.hpp"

namespace webview {

struct WindowConfig {
    std::string label = "main";
    std::string title;
    int width = 800, height = 600;          // logical pixels
    int min_width = 0, min_height = 0;
    bool resizable = true;
    bool decorations = true;
    bool file_drops = true;
};

struct Config {
    std::string product;
    std::string version;
    std::string identifier;
    std::string scheme = "ombra";
    std::string host = "localhost";
    std::string csp;                         // sent on every HTML page (header)
    WindowConfig window;
    GResource* assets = nullptr;             // the embedded asset map
    std::string asset_prefix;                // resource folder of the page, e.g. "/ombra/page"
    std::string entry = "index.html";
    std::string entry_query;                 // the entry's address gets "?" and this, when set
    bool automation = false;                 // started by WebKitWebDriver (--automation)
    bool developer_extras = false;
    // A GPU to draw with. Without one the view never composites: compositing on software GL takes
    // far more memory and paints later than drawing the one page without it.
    bool accelerate = true;
    std::vector<std::string> argv;           // for restart
    // The environment of the restarted process ("NAME=value"); this process's own when unset.
    std::function<std::vector<std::string>()> restart_environment;
    std::string executable;                  // the file a restart runs (an update replaces it)
    updater::Config updater;                 // the page's updater (check, download, install)
};

// "ombra://localhost": the only origin whose page may call commands.
std::string origin_of(const Config& c);

// Where a call came from, as the request shows it.
struct CallSource {
    bool main_view = false;        // the window's own web view
    const char* origin = nullptr;  // "Origin" header, when sent
    const char* referer = nullptr; // "Referer" header, when sent
    const char* key = nullptr;     // "Tavo-Key" header: the run's secret, held by the bridge
};

// Whether a call may reach the commands: from the main web view, with this run's key (only
// the bridge in the top frame has it), and no other origin named in its headers.
bool call_allowed(const CallSource& from, const std::string& origin, const std::string& key);

// The bridge's user script for a run's key.
std::string bridge_script(const std::string& key);

struct Monitor {
    int x = 0, y = 0, width = 0, height = 0;  // work area, physical pixels
    int scale = 1;
};

struct Size {
    unsigned width = 0, height = 0;           // physical pixels
};

// The main window as the setup hook and the commands see it.
class Window {
public:
    virtual ~Window() = default;
    virtual std::optional<Monitor> monitor() = 0;   // current, else primary
    virtual std::optional<Size> inner_size() = 0;
    virtual std::optional<Size> outer_size() = 0;
    virtual void set_size(unsigned width, unsigned height) = 0;
    virtual void move(int x, int y) = 0;
    virtual void maximize() = 0;
    virtual void* native() = 0;                      // GtkWindow*
    virtual void* web_view() = 0;                    // WebKitWebView*
};

using InvokeHandler = std::function<bool(Call)>;     // false: the name is not known

// Bytes the page loads by address from the program (a picture of an <img>): a GET from the
// window's own view under a prefix of the program's.
struct Served {
    int status = 404;
    std::string type;
    std::shared_ptr<const tavo::Bytes> data;
};
using ServeAnswer = std::function<void(Served)>;  // once, from any thread
using ServeHandler = std::function<void(const std::string& path, ServeAnswer answer)>;
using DropHook = std::function<void(std::vector<std::string> paths)>;

class Application {
public:
    explicit Application(Config config);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    void on_invoke(InvokeHandler handler);
    void on_setup(std::function<void(Application&)> hook);
    // Called once the window is shown (its size and place are the window manager's from then).
    void on_shown(std::function<void(Application&)> hook);
    void on_drop(DropHook hook);
    void on_page_load(std::function<void()> hook);
    // Answers the page's GETs of addresses under `prefix` (on the main thread; answered from any).
    void on_serve(std::string prefix, ServeHandler handler);

    // Opens the display, creates the window, calls the setup hook and runs the event loop
    // until the window is closed. The window is shown before its web view is made when the
    // setup hook expects a cover, so that the cover is its first picture. Fails when the
    // display cannot be opened.
    tavo::Status run();

    // Sends an event to every listener of the page; any thread, never blocks.
    void emit(const std::string& event, const std::string& payload_json);
    // A picture over the view until the page has drawn its own (cover.hpp); any thread.
    void cover(CoverLayout layout);
    void take_cover_off();
    // From the setup hook: a cover() or take_cover_off() follows; the window waits a moment for it.
    void expect_cover();

    Window* main_window();
    Dialogs& dialogs();
    Runtime& runtime();
    const Config& config() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace webview
