/*
 * Builds the benchmark inputs in memory: a PDF whose size is set by one image stream, and a signer
 * whose key and certificate are made on the spot. The two functions share no state; their results
 * meet in the caller, which passes both to the signing code. The PDF's bytes are the same on each
 * run, while the key is new on each call.
 */
#include "bench_pdf.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "../../tests/native/save/fixtures.hpp"

namespace bench_pdf {

namespace certs = tavoombra::signing::certs;
using tavo::Bytes;

Bytes big_pdf(std::size_t size) {
    std::string payload(size, '\0');
    // The seed must not be zero: the shifts and XORs below would then yield zero for ever.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (char& c : payload) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    return fixture::classic_pdf({
        "<</Type /Catalog /Pages 2 0 R>>",
        "<</Type /Pages /Kids [3 0 R] /Count 1>>",
        "<</Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Resources <</XObject <</Big 4 0 "
        "R>>>>>>",
        "<</Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8 /Length " +
            std::to_string(size) + ">>\nstream\n" + payload + "\nendstream",
    });
}

certs::Signer p256_signer() {
    std::shared_ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                  EVP_PKEY_free);
    X509* x = X509_new();
    X509_set_version(x, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Bench Signer"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key.get());
    X509_sign(x, key.get(), EVP_sha256());
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer itself, hence the OPENSSL_free once cert has
    // its copy.
    int n = i2d_X509(x, &der);
    Bytes cert(der, der + n);
    OPENSSL_free(der);
    X509_free(x);
    return certs::Signer{certs::Key(certs::Key::Kind::p256, key), {cert}};
}

}  // namespace bench_pdf
