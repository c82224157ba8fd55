// The prolog of an XML text read as an XML parser reads it, by the same rules as the page's
// reader of book parts: an XML declaration, comments, processing instructions and blanks, at
// most one document type declaration (its quoted literals and its internal subset read whole),
// then the root element. A "<!DOCTYPE" inside a comment or a literal is text, not a declaration.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavoombra::kinds {

struct Prolog {
    enum class End {
        root,          // the root element's start tag begins at `root`
        text_ended,    // the text stops inside the prolog
        not_a_prolog,  // something before the root that no prolog holds
    };
    End end = End::not_a_prolog;
    std::size_t root = 0;
    bool in_doctype = false;  // with text_ended: it stopped inside a document type declaration
};

// Reads from the start of `text` (decoded code points; a leading U+FEFF is passed over).
Prolog read_prolog(std::u32string_view text);

}  // namespace tavoombra::kinds
