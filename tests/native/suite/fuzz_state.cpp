// libFuzzer target over the readers of the suite's state files: journal lines and times,
// passwd text, names, and row keys and places of paths. Nothing may crash or hang, and what
// the journal writes must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "recent.hpp"
#include "tavo-recent/journal.hpp"
#include "tavo-signin/saver.hpp"
#include "tavo/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    namespace tr = tavo_recent;
    if (auto e = tr::parse_entry(in)) {
        auto again = tr::parse_entry(tr::line_of(*e).substr(0, tr::line_of(*e).size() - 1));
        if (!again || !(*again == *e)) std::abort();
    }
    (void)tr::parse_forget(in);
    (void)tr::rfc3339::parse(in);
    const std::string clean = tavo::utf8::lossy(in);
    if (!tavo::utf8::valid(clean)) std::abort();
    (void)tavo::utf8::trim(in);
    (void)tavo_signin::saver::full_name_in_passwd(in, "ann");
    if (auto name = tavo_signin::saver::clean_name(in); name && name->empty()) std::abort();
    if (tavoombra::recent::key(in).size() != 17) std::abort();
    (void)tavoombra::recent::place(in, "/home/ann");
    (void)tavoombra::recent::display_name(in);
    return 0;
}
