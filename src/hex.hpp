// Lowercase hexadecimal of bytes under its older name: tavoombra::hex is tavo::hex.
#pragma once

#include "tavo/hex.hpp"

namespace tavoombra {
using ::tavo::hex;
}  // namespace tavoombra
