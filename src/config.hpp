// The application's fixed configuration.
#pragma once

namespace tavoombra {

// The content security policy of the page (sent with every HTML file and repeated in its meta).
extern const char* const kContentSecurityPolicy;

}  // namespace tavoombra
