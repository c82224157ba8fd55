// The program's UTF-8 helpers under their older name: tavoombra::utf8 is tavo::utf8.
#pragma once

#include "tavo/utf8.hpp"

namespace tavoombra {
namespace utf8 = ::tavo::utf8;
}  // namespace tavoombra
