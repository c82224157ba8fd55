/*
 * Makes the keys, certificates, files and stores that the certificate tests work on, and runs the
 * openssl tool for them. Keys come from OpenSSL's generators or from hand-picked numbers; pkcs8
 * and make_cert turn them into the bytes the code under test reads. A StoreFixture puts a store on
 * a temporary folder with a keyring and a clock the test controls. Setup that fails mostly throws,
 * which ends the test at once, while the guard objects undo their change when they leave scope.
 */
#include "helpers.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace certs_test {

namespace fs = std::filesystem;

namespace {

// The tests set the keyring switch themselves; one left in the environment would change them.
const bool kSwitchCleared = (unsetenv("TAVO_OMBRA_KEYRING"), true);

// Takes over a new key. The makers below leave most OpenSSL results unchecked: a step that fails
// leaves the pointer null, and it is caught here.
PKey own(EVP_PKEY* k) {
    if (!k) throw std::runtime_error("key generation failed");
    return PKey(k, EVP_PKEY_free);
}

// Appends the attributes in the order given, each as a name part of its own (-1, 0). The bytes are
// stored under the stated type without conversion, so a test can put Latin-1 into a
// PrintableString. The size is passed because BMPString text holds zero bytes.
void add_attrs(X509_NAME* name, const std::vector<Attr>& attrs) {
    for (const Attr& a : attrs)
        if (!X509_NAME_add_entry_by_NID(name, a.nid, a.type,
                                        reinterpret_cast<const unsigned char*>(a.bytes.data()),
                                        static_cast<int>(a.bytes.size()), -1, 0))
            throw std::runtime_error("name attribute refused");
}

// The top bit is set, so the number has exactly this many bits. It is odd but hardly ever prime.
// The caller frees it.
BIGNUM* random_odd(int bits) {
    BIGNUM* bn = BN_new();
    BN_rand(bn, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
    return bn;
}

}  // namespace

PKey p256() { return ec_key("P-256"); }

PKey ec_key(const char* curve) { return own(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve)); }

PKey rsa(int bits, unsigned long exponent) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    BIGNUM* e = BN_new();
    BN_set_word(e, exponent);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits);
    // set1 copies the exponent, so e is still ours to free.
    EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e);
    EVP_PKEY_generate(ctx, &key);
    BN_free(e);
    EVP_PKEY_CTX_free(ctx);
    return own(key);
}

PKey ed25519() { return own(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")); }

// A key with the sizes of an RSA key but not its arithmetic: n really is p * q, while p and q are
// just odd numbers and the exponents and coefficient are random. n has p_bits + q_bits bits or one
// fewer, since two numbers with only their top bit fixed can multiply to either.
PKey rsa_shaped(int p_bits, int q_bits, unsigned long exponent) {
    BN_CTX* bc = BN_CTX_new();
    BIGNUM *p = random_odd(p_bits), *q = random_odd(q_bits), *n = BN_new(), *e = BN_new();
    BIGNUM *d = random_odd(p_bits + q_bits - 1), *dp = random_odd(p_bits - 1),
           *dq = random_odd(q_bits - 1), *qi = random_odd(p_bits - 1);
    BN_mul(n, p, q, bc);
    BN_set_word(e, exponent);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qi);
    // Has to come before the numbers are freed: the builder holds pointers to them, not copies.
    PKey key = key_from_params("RSA", bld);
    for (BIGNUM* b : {p, q, n, e, d, dp, dq, qi}) BN_free(b);
    BN_CTX_free(bc);
    return key;
}

// Takes over bld and frees it, so the caller must not use it again. Throws if OpenSSL makes no key
// of the numbers.
PKey key_from_params(const char* type, OSSL_PARAM_BLD* bld) {
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return own(key);
}

// The caller owns the result, which is null if the bytes do not decode.
PKCS12* parse_p12(const Bytes& der) {
    const unsigned char* p = der.data();
    return d2i_PKCS12(nullptr, &p, static_cast<long>(der.size()));
}

// Encodes and also frees p12, so it is the last use of the structure. A failed encoding gives
// empty bytes.
Bytes p12_der(PKCS12* p12) {
    unsigned char* out = nullptr;
    int n = i2d_PKCS12(p12, &out);
    Bytes b(out, out + std::max(n, 0));
    OPENSSL_free(out);
    PKCS12_free(p12);
    return b;
}

// The unencrypted form. The key stays the caller's.
Bytes pkcs8(EVP_PKEY* key) {
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
    unsigned char* out = nullptr;
    int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &out);
    PKCS8_PRIV_KEY_INFO_free(p8);
    if (n <= 0) throw std::runtime_error("PKCS#8 encoding failed");
    Bytes b(out, out + n);
    OPENSSL_free(out);
    return b;
}

// Builds and signs a version 3 certificate. key is both the certified key and the signer, even
// when the recipe names another issuer.
Bytes make_cert(const CertRecipe& recipe, EVP_PKEY* key) {
    X509* x = X509_new();
    X509_set_version(x, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 0x1234);
    X509_NAME* subject = X509_NAME_new();
    add_attrs(subject, recipe.subject);
    X509_NAME* issuer = X509_NAME_new();
    add_attrs(issuer, recipe.issuer.empty() ? recipe.subject : recipe.issuer);
    // Both setters copy the name, so the originals are freed right after.
    X509_set_subject_name(x, subject);
    X509_set_issuer_name(x, issuer);
    X509_NAME_free(subject);
    X509_NAME_free(issuer);
    ASN1_TIME_set(X509_getm_notBefore(x), static_cast<time_t>(recipe.not_before));
    ASN1_TIME_set(X509_getm_notAfter(x), static_cast<time_t>(recipe.not_after));
    X509_set_pubkey(x, key);
    if (!recipe.emails.empty()) {
        GENERAL_NAMES* names = GENERAL_NAMES_new();
        for (const auto& e : recipe.emails) {
            GENERAL_NAME* gn = GENERAL_NAME_new();
            ASN1_IA5STRING* ia5 = ASN1_IA5STRING_new();
            ASN1_STRING_set(ia5, e.data(), static_cast<int>(e.size()));
            // Ownership moves inwards: gn takes ia5, and the list takes gn. Freeing the list
            // therefore frees them all.
            GENERAL_NAME_set0_value(gn, GEN_EMAIL, ia5);
            sk_GENERAL_NAME_push(names, gn);
        }
        // Stores an encoded copy, not marked critical.
        X509_add1_ext_i2d(x, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT);
        GENERAL_NAMES_free(names);
    }
    // Ed25519 does its own hashing, and OpenSSL refuses a separate digest for it.
    bool edwards = EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519;
    // Comes last because the signature covers everything set above.
    if (X509_sign(x, key, edwards ? nullptr : EVP_sha256()) <= 0) throw std::runtime_error("sign");
    unsigned char* out = nullptr;
    int n = i2d_X509(x, &out);
    X509_free(x);
    Bytes b(out, out + n);
    OPENSSL_free(out);
    return b;
}

Bytes simple_cert(const std::string& common_name, EVP_PKEY* key) {
    return make_cert({{{NID_commonName, V_ASN1_UTF8STRING, common_name}}}, key);
}

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X's, so the text must be a buffer that can be
    // changed, and path_ is taken from it only afterwards.
    std::string tmpl = (fs::temp_directory_path() / "ombra-certs-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A folder left without its owner's permissions could not be emptied. The error codes are
    // ignored because a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

// A file that cannot be opened reads as empty.
Bytes read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::string read_text(const fs::path& p) {
    Bytes b = read_bytes(p);
    return std::string(b.begin(), b.end());
}

// Sorted because a folder is listed in no fixed order. A missing folder gives an empty list.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

Ran run(const std::string& command) {
    // The error stream joins the output, so a failed command explains itself in the test's
    // message.
    std::string full = command + " 2>&1";
    FILE* f = popen(full.c_str(), "r");
    if (!f) return {-1, {}};
    std::string out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) out.append(buf.data(), n);
    int status = pclose(f);
    // -1 stands for a command that did not end by itself, for example one stopped by a signal.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Another store on the same folder and keyring: files and remembered passwords carry over,
// unlocked keys do not.
std::unique_ptr<certs::Store> StoreFixture::fresh() {
    certs::StoreOptions o;
    o.keychain = keyring;
    // Reads the fixture's clock at each call, so a test can move the time under an existing store.
    // Zero means the real time. The fixture has to outlive the store.
    o.clock = [this]() -> std::int64_t { return clock ? clock : std::int64_t(::time(nullptr)); };
    return std::make_unique<certs::Store>(dir.path() / "certificates", o);
}

// Stores a new P-256 identity without going through create or import. It throws because ASSERT
// macros work only in functions that return nothing.
certs::Identity StoreFixture::keep(const std::string& name, const std::string& password,
                                   bool remember) {
    PKey key = p256();
    auto kept = store->keep(pkcs8(key.get()), {simple_cert(name, key.get())}, password, remember);
    if (!kept) throw std::runtime_error(kept.error());
    return *kept;
}

// A null value removes the variable. The old text is copied first, since setenv may overwrite what
// getenv points to.
EnvGuard::EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// A variable that was not set before is removed again, not left empty.
EnvGuard::~EnvGuard() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

}  // namespace certs_test
