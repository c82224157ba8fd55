// The setup hook's first size and position of the main window.
#pragma once

#include "webview/application.hpp"

namespace tavoombra {

// Plans from the window's monitor (else the primary one) and acts on the plan; a failing
// monitor or size query skips it, a failing resize, move or maximize is ignored.
void apply_start_plan(webview::Window& window);

}  // namespace tavoombra
