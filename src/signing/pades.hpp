// The PAdES signer's module. For now its text helpers, shared beyond signing: the documents
// subsystem reads Info entries with decode_text and asks certified_no_changes of signed PDFs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// qpdf 11 warns unless told which PointerHolder transition its users are at; this program
// uses std::shared_ptr throughout and none of PointerHolder.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace tavoombra::signing::pades {

// The text of a PDF string's bytes: UTF-16BE after FE FF (unpaired surrogates become
// U+FFFD, an odd last byte is dropped), UTF-8 after EF BB BF (ill-formed sequences become
// U+FFFD), else one character per byte (PDFDocEncoding read as ISO 8859-1). Never fails.
std::string decode_text(std::span<const std::uint8_t> bytes);
std::string decode_text(std::string_view bytes);

// A string object of UTF-8 text: the text's bytes when it is all ASCII (also when empty),
// else FE FF and the text in UTF-16BE. Escaping is the writer's business.
QPDFObjectHandle text_string(std::string_view utf8_text);

// True when the catalog's /Perms /DocMDP signature has, in some /Reference entry,
// /TransformParams with /P written directly as the integer 1 (a certification that allows
// no changes). Each step may be direct or an indirect reference that resolves. Any missing,
// wrong or unresolvable entry reads as false; never fails or throws. Only reads the document.
bool certified_no_changes(QPDF& pdf);

}  // namespace tavoombra::signing::pades
