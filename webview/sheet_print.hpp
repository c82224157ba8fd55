// Printing a job of drawn sheets through one GTK print operation. Its draw handler defers each
// page, asks for that sheet's image and draws it when it arrives, so no more than one sheet's
// pixels are held at a time, however long the job.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "tavo/result.hpp"

namespace webview {

// A page setup of this paper (points, portrait as given) with the same margin on every side.
GtkPageSetup* paper_setup(double width, double height, double margin);

struct SheetJob {
    int count = 0;                // sheets
    double width = 0, height = 0; // paper, points
    std::string file;             // set: written to this PDF file, without the print window
};

// One sheet's image: RGBA rows of `pixels_wide` by `pixels_high`, drawn into the box x, y, w, h
// (points from the paper's top left corner); what falls off the paper is cut.
struct SheetImage {
    int index = 0;
    int pixels_wide = 0, pixels_high = 0;
    double x = 0, y = 0, w = 0, h = 0;
    const tavo::Bytes* rgba = nullptr;
};

// How a job ended: "done", "cancelled" or "failed" with a reason.
struct SheetOutcome {
    std::string status;
    std::string error;
};

class SheetPrint {
public:
    using Ask = std::function<void(int index)>;
    using Finished = std::function<void(const SheetOutcome&)>;

    SheetPrint(GtkWindow* parent, SheetJob job, Ask ask, Finished finished);
    ~SheetPrint();
    SheetPrint(const SheetPrint&) = delete;
    SheetPrint& operator=(const SheetPrint&) = delete;

    // Opens the print window (or writes the file); `finished` follows exactly once.
    void run();
    // Draws the sheet being waited for; an error text when it is not that sheet or not whole.
    std::string deliver(const SheetImage& image);
    // Ends the job without sending anything; `reason` empty for a person's Stop.
    void cancel(const std::string& reason);
    bool running() const { return op_ != nullptr; }

private:
    static void on_draw(GtkPrintOperation* op, GtkPrintContext* context, int page, gpointer self);
    static void on_done(GtkPrintOperation* op, GtkPrintOperationResult result, gpointer self);
    void finish(const SheetOutcome& outcome);

    GtkWindow* parent_;
    SheetJob job_;
    Ask ask_;
    Finished finished_;
    GtkPrintOperation* op_ = nullptr;
    GtkPrintContext* context_ = nullptr;
    int waiting_ = -1;
    std::string failure_;
};

}  // namespace webview
