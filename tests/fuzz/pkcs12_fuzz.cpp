// libFuzzer target for the PKCS#12 import: any bytes give the contents or a refusal with its
// reason. The input is read as it is and, when it parses, again with its MAC made anew for
// the password, so that mutations of the bags get past the MAC to the bag walk.
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "signing/certs_pkcs12.hpp"

namespace {

namespace pkcs12 = tavoombra::signing::certs::pkcs12;
using tavo::Bytes;

const std::string kPassword = "fuzz";

void read(const Bytes& file) {
    const auto reading = pkcs12::read(file, kPassword);
    if (const auto* refused = std::get_if<pkcs12::Refusal>(&reading)) {
        if (refused->reason.empty()) __builtin_trap();  // every refusal says why
        return;
    }
    // A chain without a key is every certificate; with one, it starts with the key's own.
    const auto& contents = std::get<pkcs12::Contents>(reading);
    for (const Bytes& der : contents.chain)
        if (der.empty()) __builtin_trap();
    if (contents.key && contents.key->empty()) __builtin_trap();
}

// The file with a MAC over its contents for kPassword (one round), or empty.
Bytes with_fresh_mac(const Bytes& file) {
    const unsigned char* p = file.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(file.size()));
    if (!p12) return {};
    Bytes out;
    unsigned char* der = nullptr;
    if (PKCS12_set_mac(p12, kPassword.data(), static_cast<int>(kPassword.size()), nullptr, 0, 1,
                       EVP_sha256()) == 1) {
        const int n = i2d_PKCS12(p12, &der);
        if (n > 0) out.assign(der, der + n);
        OPENSSL_free(der);
    }
    PKCS12_free(p12);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The providers stay loaded for the whole run, held here so that they count as in use.
    static OSSL_PROVIDER* const base = OSSL_PROVIDER_load(nullptr, "default");
    static OSSL_PROVIDER* const legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    (void)base;
    (void)legacy;
    const Bytes file(data, data + size);
    read(file);
    if (Bytes remade = with_fresh_mac(file); !remade.empty()) read(remade);
    return 0;
}
