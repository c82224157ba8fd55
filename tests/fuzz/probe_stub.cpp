// What identification asks of qpdf (whether a *.pdf without a header opens) is left out of the
// fuzz builds: qpdf's headers do not compile with this clang as C++20, and qpdf is fuzzed by its
// own project. Here no such file opens.
#include "kinds/kinds.hpp"

bool tavoombra::kinds::opens_as_pdf(std::span<const std::uint8_t>) { return false; }
