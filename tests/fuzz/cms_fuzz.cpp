// libFuzzer target for the signature checker's CMS reader (the DER reader and check_cms): any
// bytes in a signature's gap give a verdict with its problem, with no read outside the input.
// The seeds sign kSigned, so mutations reach the signed attributes and the key checks.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "signing/cms.hpp"
#include "signing/verify.hpp"

namespace {

namespace der = tavoombra::signing::der;
namespace verify = tavoombra::signing::verify;
using View = std::span<const std::uint8_t>;

// The bytes every seed signs, split where a signature's gap would lie.
constexpr std::string_view kSigned = "%PDF-1.7 the signed bytes of a seed of the CMS fuzz target\n";
constexpr std::size_t kGapAt = 24;
constexpr int kMaxDepth = 12;

bool within(View part, View whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// Every element the reader finds lies inside what it reads, nested ones too.
void walk(View bytes, int depth) {
    der::Reader r(bytes);
    while (!r.empty()) {
        auto e = r.next();
        if (!e) return;
        if (!within(e->whole, bytes) || !within(e->content, e->whole)) __builtin_trap();
        if (e->tag == der::kOid) (void)der::dotted(e->content);
        if ((e->tag & 0x20) && depth < kMaxDepth) walk(e->content, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const View input(data, size);
    walk(input, 0);
    (void)der::cert_parts(input);
    auto prefix = verify::der_prefix(input);
    if (prefix && !within(*prefix, input)) __builtin_trap();
    const View signed_bytes(reinterpret_cast<const std::uint8_t*>(kSigned.data()), kSigned.size());
    const auto v = verify::check_cms(prefix ? *prefix : input,
                                     {signed_bytes.first(kGapAt), signed_bytes.subspan(kGapAt)});
    using Kind = verify::CmsVerdict::Kind;
    // A signature that verifies names its signer; one that does not says why.
    if (v.kind == Kind::verified && (!v.certificate || !v.problem.empty())) __builtin_trap();
    if (v.kind != Kind::verified && v.problem.empty()) __builtin_trap();
    return 0;
}
