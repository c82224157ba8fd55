// Keys and presses that come before the page listens for them (the window shows its cover, the
// view is being made, the page is loading): held on the native side from the window's making,
// then handed to the view in their order once the page says it listens, so nothing typed at
// once is lost.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <vector>

namespace webview {

class EarlyInput {
public:
    // More than this many held events: the later ones are dropped (a stuck key, not typing).
    static constexpr std::size_t kMostHeld = 2000;

    EarlyInput() = default;
    EarlyInput(const EarlyInput&) = delete;
    EarlyInput& operator=(const EarlyInput&) = delete;
    ~EarlyInput();

    // Main thread only. Holds the keys and button presses that reach `widget` (the window, then
    // the view) until release.
    void watch(GtkWidget* widget);
    // Main thread only. Hands what was held to `view` (keys through `window`, which gives them to
    // the widget with the focus), in order; from then on nothing is held. Once only.
    void release(GtkWidget* window, GtkWidget* view);
    bool holding() const { return holding_; }
    std::size_t held() const { return held_.size(); }

private:
    static gboolean on_event(GtkWidget* widget, GdkEvent* event, gpointer data);
    std::vector<GdkEvent*> held_;
    bool holding_ = true;
};

}  // namespace webview
