/*
 * Holds the page's content security policy in one string; a directive after default-src replaces
 * it for its kind of content.
 */
#include "config.hpp"

namespace tavoombra {

const char* const kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'; "
    "style-src 'self' 'unsafe-inline' blob:; img-src 'self' data: blob:; "
    "font-src 'self' data: blob:; media-src 'self' blob:; connect-src 'self' ipc: ombra://localhost; "
    "frame-src blob:; object-src 'none'";

}  // namespace tavoombra
