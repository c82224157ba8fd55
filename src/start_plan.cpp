/*
 * Fits the window to its monitor: the monitor's scale and size and the window's inner and outer
 * sizes go into plan_start, and its plan is carried out as nothing, a resize then maximize, or a
 * resize then a centring move.
 */
#include "start_plan.hpp"

#include "tavo-platform/platform.hpp"

namespace tavoombra {

namespace {

unsigned saturating_sub(unsigned a, unsigned b) { return a > b ? a - b : 0; }

}  // namespace

void apply_start_plan(webview::Window& window) {
    auto monitor = window.monitor();
    if (!monitor) return;
    auto inner = window.inner_size();
    auto outer = window.outer_size();
    if (!inner || !outer) return;

    using tavo_platform::Size;
    const double s = monitor->scale;
    tavo_platform::StartInput in;
    in.with_margin = tavo_platform::native_wayland();
    in.inner = Size{inner->width, inner->height};
    in.outer = Size{outer->width, outer->height};
    // A negative size becomes 0; a bare cast would make it enormous.
    in.work_area = Size{unsigned(std::max(0, monitor->width)), unsigned(std::max(0, monitor->height))};
    in.minimum = Size{tavo_platform::scaled_pixels(tavo_platform::kMinWidth, s),
                      tavo_platform::scaled_pixels(tavo_platform::kMinHeight, s)};
    in.margin = tavo_platform::scaled_pixels(tavo_platform::kMargin, s);

    auto plan = tavo_platform::plan_start(in);
    using Kind = tavo_platform::StartPlan::Kind;
    if (plan.kind == Kind::keep) return;
    window.set_size(plan.size.width, plan.size.height);
    if (plan.kind == Kind::resize_with_margin) {
        window.maximize();
        return;
    }
    unsigned frame_w = saturating_sub(outer->width, inner->width);
    unsigned frame_h = saturating_sub(outer->height, inner->height);
    // The frame is added to the planned size before centring: area 1920, size 1200 and frame 16
    // give (1920 - 1216) / 2 = 352. A window larger than the area gets 0.
    int x = monitor->x + int(saturating_sub(in.work_area.width, plan.size.width + frame_w) / 2);
    int y = monitor->y + int(saturating_sub(in.work_area.height, plan.size.height + frame_h) / 2);
    window.move(x, y);
}

}  // namespace tavoombra
