// Whether a PDF reader opens bytes that carry no header: qpdf, rebuilding the cross-reference as
// every reader does with such a file.
#include "kinds/kinds.hpp"
#include "save/save.hpp"

namespace tavoombra::kinds {

bool opens_as_pdf(std::span<const std::uint8_t> bytes) {
    const auto read = save::read_pdf(bytes, {}, "", bytes.size());
    return read.how != save::Legibility::unread && read.pages > 0;
}

}  // namespace tavoombra::kinds
