// Keys, certificates, folders and outside programs for the certificate store's tests.
#pragma once

#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "signing/certs.hpp"
#include "signing/keychain.hpp"

namespace certs_test {

using tavo::Bytes;
namespace certs = tavoombra::signing::certs;
namespace keychain = tavoombra::signing::keychain;

using PKey = std::shared_ptr<EVP_PKEY>;

PKey p256();
PKey ec_key(const char* curve);  // "P-384", "brainpoolP256r1", ...
PKey rsa(int bits, unsigned long exponent = 65537);
PKey ed25519();
// An RSA key built from numbers that are not primes: its shape (sizes, exponent) is what the
// test wants, made without the cost of generating large primes.
PKey rsa_shaped(int p_bits, int q_bits, unsigned long exponent = 65537);

// A key of `type` ("EC", "RSA") from parameters built by hand; frees the builder.
PKey key_from_params(const char* type, OSSL_PARAM_BLD* bld);

Bytes pkcs8(EVP_PKEY* key);

// PKCS#12 structures to and from DER.
PKCS12* parse_p12(const Bytes& der);
Bytes p12_der(PKCS12* p12);  // frees p12

// One attribute of a name: the NID, the ASN.1 string type (V_ASN1_UTF8STRING, V_ASN1_BMPSTRING,
// V_ASN1_T61STRING, ...) and the raw bytes of the value.
struct Attr {
    int nid;
    int type;
    std::string bytes;
};

struct CertRecipe {
    std::vector<Attr> subject;
    std::vector<Attr> issuer;         // the subject when empty
    std::vector<std::string> emails;  // rfc822Names of the subject alternative name
    std::int64_t not_before = 1'700'000'000;
    std::int64_t not_after = 1'900'000'000;
};

// A certificate for `key` signed by `key` (SHA-256, or none for Ed25519).
Bytes make_cert(const CertRecipe& recipe, EVP_PKEY* key);
Bytes simple_cert(const std::string& common_name, EVP_PKEY* key);

// A fresh folder under the system temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

Bytes read_bytes(const std::filesystem::path& p);
void write_bytes(const std::filesystem::path& p, const Bytes& b);
std::string read_text(const std::filesystem::path& p);
std::vector<std::string> names_in(const std::filesystem::path& folder);

// Runs a shell command; answers its exit status and standard output and error together.
struct Ran {
    int status;
    std::string output;
};
Ran run(const std::string& command);

// A store over a folder with a keyring in memory and an optional fixed clock.
struct StoreFixture {
    TempDir dir;
    std::shared_ptr<keychain::MemoryKeychain> keyring =
        std::make_shared<keychain::MemoryKeychain>();
    std::int64_t clock = 0;  // Unix seconds the stores see; 0: the system clock
    std::unique_ptr<certs::Store> store = fresh();
    // Another store over the same folder and keyring: what the next run of the program sees.
    std::unique_ptr<certs::Store> fresh();
    // Keeps a P-256 identity named `name` under `password`.
    certs::Identity keep(const std::string& name, const std::string& password = "password1",
                         bool remember = false);
};

// Sets or clears an environment variable for one test.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value);
    ~EnvGuard();

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace certs_test
