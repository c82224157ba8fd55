// Printing for the page: its own print through WebKit, and jobs of sheets the page draws. Runs
// on the main thread. The page hears "tavo://print-finished" ({status, error}) once for every
// print it started, "tavo://print-sheet" ({index}) for each sheet a job waits for.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tavo/result.hpp"
#include "webview/operation.hpp"
#include "webview/sheet_print.hpp"

namespace webview {

class Window;

class Printing {
public:
    // `window` gives the view to print and the parent of the print window; in automation mode
    // the next print may be written to a file instead of showing the print window.
    Printing(Window& window, Emit emit, bool automation);

    // "webview/print", "webview/print-sheets", "webview/print-stop" and, in automation mode,
    // "test/print-to-file"; none when the name is not one of them. A second job of sheets while
    // one runs is refused with 409.
    std::optional<Reply> operation(const std::string& op, const nlohmann::json& args);

    // One sheet's RGBA pixels for the running job ("webview/print-sheet"); the headers tell its
    // index, size in pixels and box in points. Refused with 409 when no job runs, with 400 (and
    // the job ended) when it is not the sheet waited for.
    void serve_sheet(WebKitURISchemeRequest* req, const tavo::Bytes& body);

private:
    void print_page(double width, double height, double margin);
    void start_sheets(SheetJob job);

    Window& window_;
    Emit emit_;
    bool automation_;
    // In automation mode only: a file the next print writes to instead of showing the print window.
    std::string print_file_;
    // The running job of drawn sheets, if any.
    std::unique_ptr<SheetPrint> sheets_;
};

}  // namespace webview
