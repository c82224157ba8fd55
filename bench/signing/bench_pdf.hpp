// What the signing benchmarks sign: a one-page PDF holding a payload of noise, and a P-256
// identity made in memory.
#pragma once

#include <cstddef>

#include "signing/certs.hpp"
#include "tavo/result.hpp"

namespace bench_pdf {

// One page and one image holding `payload` bytes of noise.
tavo::Bytes big_pdf(std::size_t payload);
// A self-signed P-256 identity, "Bench Signer".
tavoombra::signing::certs::Signer p256_signer();

}  // namespace bench_pdf
