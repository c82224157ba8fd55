// The PKCS#12 files the store writes, checked in-process and by `openssl pkcs12`, and the files
// it reads: legacy ones, hostile iteration counts, wrong passwords against damaged files.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/sha.h>

#include <functional>

#include "helpers.hpp"
#include "signing/certs_pkcs12.hpp"

namespace certs_test {
namespace {

namespace p12 = certs::pkcs12;

template <class T>
T* param_of(const X509_ALGOR* alg, const ASN1_ITEM* item) {
    const void* pval = nullptr;
    int ptype = 0;
    X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
    EXPECT_EQ(ptype, V_ASN1_SEQUENCE);
    return static_cast<T*>(ASN1_item_unpack(static_cast<const ASN1_STRING*>(pval), item));
}

// PBES2 with PBKDF2 (HMAC-SHA-256, 10000 rounds, a 32-byte salt) and AES-256-CBC.
void expect_pbes2(const X509_ALGOR* alg) {
    const ASN1_OBJECT* obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
    ASSERT_EQ(OBJ_obj2nid(obj), NID_pbes2);
    PBE2PARAM* pbe2 = param_of<PBE2PARAM>(alg, ASN1_ITEM_rptr(PBE2PARAM));
    ASSERT_NE(pbe2, nullptr);
    EXPECT_EQ(OBJ_obj2nid(pbe2->keyfunc->algorithm), NID_id_pbkdf2);
    EXPECT_EQ(OBJ_obj2nid(pbe2->encryption->algorithm), NID_aes_256_cbc);
    PBKDF2PARAM* kdf = param_of<PBKDF2PARAM>(pbe2->keyfunc, ASN1_ITEM_rptr(PBKDF2PARAM));
    ASSERT_NE(kdf, nullptr);
    EXPECT_EQ(ASN1_INTEGER_get(kdf->iter), 10000);
    ASSERT_EQ(kdf->salt->type, V_ASN1_OCTET_STRING);
    EXPECT_EQ(ASN1_STRING_length(kdf->salt->value.octet_string), 32);
    ASSERT_NE(kdf->prf, nullptr);  // absent would mean HMAC-SHA-1
    EXPECT_EQ(OBJ_obj2nid(kdf->prf->algorithm), NID_hmacWithSHA256);
    PBKDF2PARAM_free(kdf);
    PBE2PARAM_free(pbe2);
}

Bytes bytes_of(const ASN1_STRING* s) {
    const unsigned char* d = ASN1_STRING_get0_data(s);
    return Bytes(d, d + ASN1_STRING_length(s));
}

struct Identity {
    PKey key = p256();
    Bytes cert = simple_cert("Ren\xC3\xA9 Signer", key.get());
};

TEST(Pkcs12Layout, StructureIsTheStoresLayout) {
    Identity id;
    PKey ca_key = p256();
    Bytes ca = simple_cert("Some CA", ca_key.get());
    auto built = p12::build(pkcs8(id.key.get()), {id.cert, ca}, "s3cret pw", "({})");
    ASSERT_TRUE(built.ok()) << built.error();
    PKCS12* file = parse_p12(*built);
    ASSERT_NE(file, nullptr);

    const ASN1_OCTET_STRING *mac = nullptr, *salt = nullptr;
    const X509_ALGOR* macalg = nullptr;
    const ASN1_INTEGER* iter = nullptr;
    PKCS12_get0_mac(&mac, &macalg, &salt, &iter, file);
    const ASN1_OBJECT* macobj = nullptr;
    X509_ALGOR_get0(&macobj, nullptr, nullptr, macalg);
    EXPECT_EQ(OBJ_obj2nid(macobj), NID_sha256);
    EXPECT_EQ(ASN1_INTEGER_get(iter), 10000);
    EXPECT_EQ(ASN1_STRING_length(salt), 8);
    EXPECT_EQ(ASN1_STRING_length(mac), 32);
    EXPECT_TRUE(PKCS12_verify_mac(file, "s3cret pw", -1));

    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(id.cert.data(), id.cert.size(), digest.data());
    digest.resize(20);

    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(file);
    ASSERT_EQ(sk_PKCS7_num(safes), 2);
    int key_bags = 0, cert_bags = 0;
    std::vector<Bytes> certs_in_order;
    for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
        PKCS7* p7 = sk_PKCS7_value(safes, i);
        STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
        if (OBJ_obj2nid(p7->type) == NID_pkcs7_encrypted) {
            expect_pbes2(p7->d.encrypted->enc_data->algorithm);
            bags = PKCS12_unpack_p7encdata(p7, "s3cret pw", -1);
        } else {
            ASSERT_EQ(OBJ_obj2nid(p7->type), NID_pkcs7_data);
            bags = PKCS12_unpack_p7data(p7);
        }
        ASSERT_NE(bags, nullptr);
        for (int b = 0; b < sk_PKCS12_SAFEBAG_num(bags); ++b) {
            PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, b);
            int nid = PKCS12_SAFEBAG_get_nid(bag);
            if (nid == NID_pkcs8ShroudedKeyBag) {
                ++key_bags;
                EXPECT_EQ(OBJ_obj2nid(p7->type), NID_pkcs7_data);
                const X509_ALGOR* alg = nullptr;
                X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &alg, nullptr);
                expect_pbes2(alg);
                char* name = PKCS12_get_friendlyname(bag);
                EXPECT_STREQ(name, "Ren\xC3\xA9 Signer");
                OPENSSL_free(name);
                const ASN1_TYPE* t = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
                ASSERT_NE(t, nullptr);
                EXPECT_EQ(bytes_of(t->value.octet_string), digest);
            } else {
                ASSERT_EQ(nid, NID_certBag);
                ++cert_bags;
                EXPECT_EQ(OBJ_obj2nid(p7->type), NID_pkcs7_encrypted);
                X509* x = PKCS12_SAFEBAG_get1_cert(bag);
                unsigned char* out = nullptr;
                int n = i2d_X509(x, &out);
                certs_in_order.emplace_back(out, out + n);
                OPENSSL_free(out);
                X509_free(x);
            }
        }
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    EXPECT_EQ(key_bags, 1);
    EXPECT_EQ(cert_bags, 2);
    EXPECT_EQ(certs_in_order, (std::vector<Bytes>{id.cert, ca}));
    sk_PKCS7_pop_free(safes, PKCS7_free);
    PKCS12_free(file);
}

TEST(Pkcs12Layout, OpensslReadsItBack) {
    TempDir dir;
    Identity id;
    auto built = p12::build(pkcs8(id.key.get()), {id.cert}, "pass phrase \xC3\xA9", "({})");
    ASSERT_TRUE(built.ok());
    write_bytes(dir.path() / "id.p12", *built);
    EnvGuard pass("OMBRA_TEST_PASS", "pass phrase \xC3\xA9");
    Ran r = run("openssl pkcs12 -in " + (dir.path() / "id.p12").string() +
                " -passin env:OMBRA_TEST_PASS -info -noenc");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* line :
         {"MAC: sha256, Iteration 10000", "MAC length: 32, salt length: 8",
          "PKCS7 Encrypted data: PBES2, PBKDF2, AES-256-CBC, Iteration 10000, PRF hmacWithSHA256",
          "Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC, Iteration 10000, PRF hmacWithSHA256",
          // openssl prints the BMPString alias one byte a character
          "friendlyName: Ren\xE9 Signer", "-----BEGIN PRIVATE KEY-----",
          "-----BEGIN CERTIFICATE-----"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    Ran wrong =
        run("openssl pkcs12 -in " + (dir.path() / "id.p12").string() + " -passin pass:nope -noout");
    EXPECT_NE(wrong.status, 0);
}

// A file without friendly names or key ids, its certificates in the given order.
Bytes bare_p12(EVP_PKEY* key, const std::vector<Bytes>& certs, const char* password) {
    STACK_OF(PKCS12_SAFEBAG)* cert_bags = sk_PKCS12_SAFEBAG_new_null();
    for (const Bytes& der : certs) {
        const unsigned char* p = der.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        sk_PKCS12_SAFEBAG_push(cert_bags, PKCS12_SAFEBAG_create_cert(x));
        X509_free(x);
    }
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
    STACK_OF(PKCS12_SAFEBAG)* key_bags = sk_PKCS12_SAFEBAG_new_null();
    sk_PKCS12_SAFEBAG_push(key_bags, PKCS12_SAFEBAG_create_pkcs8_encrypt(NID_aes_256_cbc, password,
                                                                         -1, nullptr, 0, 1000, p8));
    STACK_OF(PKCS7)* safes = sk_PKCS7_new_null();
    sk_PKCS7_push(
        safes, PKCS12_pack_p7encdata(NID_aes_256_cbc, password, -1, nullptr, 0, 1000, cert_bags));
    sk_PKCS7_push(safes, PKCS12_pack_p7data(key_bags));
    PKCS12* p12 = PKCS12_init(NID_pkcs7_data);
    PKCS12_pack_authsafes(p12, safes);
    PKCS12_set_mac(p12, password, -1, nullptr, 8, 1000, EVP_sha256());
    Bytes b = p12_der(p12);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(cert_bags, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(key_bags, PKCS12_SAFEBAG_free);
    PKCS8_PRIV_KEY_INFO_free(p8);
    return b;
}

TEST(Pkcs12Read, ChainPutsTheKeysOwnCertificateFirst) {
    Identity id;
    PKey other = p256();
    Bytes stranger = simple_cert("Stranger", other.get());
    struct Case {
        const char* what;
        Bytes file;
        std::vector<Bytes> chain;
    };
    const std::vector<Case> cases = {
        {"by key id, as written",
         *p12::build(pkcs8(id.key.get()), {id.cert, stranger}, "password1", "({})"),
         {id.cert, stranger}},
        {"by public key, stranger first",
         bare_p12(id.key.get(), {stranger, id.cert}, "password1"),
         {id.cert, stranger}},
        {"no certificate of its own", bare_p12(id.key.get(), {stranger}, "password1"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reading = p12::read(c.file, "password1");
        auto* contents = std::get_if<p12::Contents>(&reading);
        ASSERT_NE(contents, nullptr);
        ASSERT_TRUE(contents->key.has_value());
        EXPECT_EQ(contents->chain, c.chain);
    }
}

// Rewrites one part of a file and seals it again under the password with a fresh MAC.
Bytes mutate(const Bytes& file, const std::string& password,
             const std::function<void(PKCS12*, STACK_OF(PKCS7) *)>& change) {
    PKCS12* p12 = parse_p12(file);
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    change(p12, safes);
    PKCS12_pack_authsafes(p12, safes);
    PKCS12_set_mac(p12, password.c_str(), -1, nullptr, 8, 10000, EVP_sha256());
    sk_PKCS7_pop_free(safes, PKCS7_free);
    return p12_der(p12);
}

void set_pbkdf2_iterations(X509_ALGOR* alg, long iterations) {
    PBE2PARAM* pbe2 = param_of<PBE2PARAM>(alg, ASN1_ITEM_rptr(PBE2PARAM));
    PBKDF2PARAM* kdf = param_of<PBKDF2PARAM>(pbe2->keyfunc, ASN1_ITEM_rptr(PBKDF2PARAM));
    ASN1_INTEGER_set(kdf->iter, iterations);
    ASN1_STRING* packed = ASN1_item_pack(kdf, ASN1_ITEM_rptr(PBKDF2PARAM), nullptr);
    X509_ALGOR_set0(pbe2->keyfunc, OBJ_nid2obj(NID_id_pbkdf2), V_ASN1_SEQUENCE, packed);
    ASN1_STRING* outer = ASN1_item_pack(pbe2, ASN1_ITEM_rptr(PBE2PARAM), nullptr);
    X509_ALGOR_set0(alg, OBJ_nid2obj(NID_pbes2), V_ASN1_SEQUENCE, outer);
    PBKDF2PARAM_free(kdf);
    PBE2PARAM_free(pbe2);
}

PKCS7* find_safe(STACK_OF(PKCS7) * safes, int nid) {
    for (int i = 0; i < sk_PKCS7_num(safes); ++i)
        if (OBJ_obj2nid(sk_PKCS7_value(safes, i)->type) == nid) return sk_PKCS7_value(safes, i);
    return nullptr;
}

TEST(Pkcs12Read, RefusesHostileIterationCountsBeforeHashing) {
    Identity id;
    const std::string pw = "password1";
    Bytes good = *p12::build(pkcs8(id.key.get()), {id.cert}, pw, "({})");
    constexpr long kHuge = 2'000'000'000;
    struct Case {
        const char* what;
        std::function<Bytes()> file;
    };
    const std::vector<Case> cases = {
        {"MAC",
         [&] {
             PKCS12* f = parse_p12(good);
             // Only the parameters change: the MAC itself is never computed with them.
             PKCS12_setup_mac(f, static_cast<int>(kHuge), nullptr, 8, EVP_sha256());
             return p12_der(f);
         }},
        {"encrypted certificates",
         [&] {
             return mutate(good, pw, [](PKCS12*, STACK_OF(PKCS7) * safes) {
                 PKCS7* p7 = find_safe(safes, NID_pkcs7_encrypted);
                 set_pbkdf2_iterations(p7->d.encrypted->enc_data->algorithm, kHuge);
             });
         }},
        {"shrouded key",
         [&] {
             return mutate(good, pw, [](PKCS12*, STACK_OF(PKCS7) * safes) {
                 PKCS7* p7 = find_safe(safes, NID_pkcs7_data);
                 STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7data(p7);
                 const X509_ALGOR* alg = nullptr;
                 X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(sk_PKCS12_SAFEBAG_value(bags, 0)), &alg,
                               nullptr);
                 set_pbkdf2_iterations(const_cast<X509_ALGOR*>(alg), kHuge);
                 PKCS7* repacked = PKCS12_pack_p7data(bags);
                 for (int i = 0; i < sk_PKCS7_num(safes); ++i)
                     if (sk_PKCS7_value(safes, i) == p7) sk_PKCS7_set(safes, i, repacked);
                 PKCS7_free(p7);
                 sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
             });
         }},
    };
    StoreFixture f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = c.file();
        EXPECT_EQ(f.store->import(file, pw, false).error(), p12::kTooCostly);
        auto reading = p12::read(file, pw);  // would take hours if the rounds were done
        auto* refusal = std::get_if<p12::Refusal>(&reading);
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(refusal->fault, p12::Fault::too_costly);
        EXPECT_EQ(refusal->reason, p12::kTooCostly);
    }
}

TEST(Pkcs12Read, WrongPasswordIsToldApartFromDamage) {
    Identity id;
    Bytes good = *p12::build(pkcs8(id.key.get()), {id.cert}, "password1", "({})");
    Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    Bytes unknown_mac = [&] {
        PKCS12* f = parse_p12(good);
        const X509_ALGOR* alg = nullptr;
        PKCS12_get0_mac(nullptr, &alg, nullptr, nullptr, f);
        X509_ALGOR_set0(const_cast<X509_ALGOR*>(alg), OBJ_nid2obj(NID_md2), V_ASN1_NULL, nullptr);
        return p12_der(f);
    }();
    struct Case {
        const char* what;
        const Bytes& file;
        const char* password;
        p12::Fault fault;
    };
    const std::vector<Case> cases = {
        {"wrong password", good, "password2", p12::Fault::wrong_password},
        {"empty password", good, "", p12::Fault::wrong_password},
        {"truncated", truncated, "password1", p12::Fault::unreadable},
        {"unknown MAC digest", unknown_mac, "password1", p12::Fault::unreadable},
        {"not PKCS#12", Bytes{'h', 'i'}, "password1", p12::Fault::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reading = p12::read(c.file, c.password);
        auto* refusal = std::get_if<p12::Refusal>(&reading);
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(refusal->fault, c.fault) << refusal->reason;
    }
    auto right = p12::read(good, "password1");
    EXPECT_NE(std::get_if<p12::Contents>(&right), nullptr);
}

// Key and certificate as PEM files for the openssl command.
void write_pem(const std::filesystem::path& dir, EVP_PKEY* key, const Bytes& cert) {
    FILE* k = fopen((dir / "key.pem").c_str(), "w");
    PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(k);
    const unsigned char* p = cert.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
    FILE* c = fopen((dir / "cert.pem").c_str(), "w");
    PEM_write_X509(c, x);
    fclose(c);
    X509_free(x);
}

TEST(Pkcs12Import, LegacyRc2And3desFileImports) {
    StoreFixture f;
    PKey key = rsa(2048);
    Bytes cert = simple_cert("Legacy Holder", key.get());
    write_pem(f.dir.path(), key.get(), cert);
    EnvGuard pass("OMBRA_TEST_PASS", "legacy-pass");
    std::string out = (f.dir.path() / "legacy.p12").string();
    Ran made = run("openssl pkcs12 -export -legacy -inkey " + (f.dir.path() / "key.pem").string() +
                   " -in " + (f.dir.path() / "cert.pem").string() +
                   " -passout env:OMBRA_TEST_PASS -out " + out);
    ASSERT_EQ(made.status, 0) << made.output;
    Ran info =
        run("openssl pkcs12 -legacy -in " + out + " -passin env:OMBRA_TEST_PASS -info -noout");
    EXPECT_NE(info.output.find("pbeWithSHA1And40BitRC2-CBC"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("pbeWithSHA1And3-KeyTripleDES-CBC"), std::string::npos)
        << info.output;

    Bytes file = read_bytes(out);
    auto wrong = f.store->import(file, "not-the-pass", false);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), "wrong-password:The password is not right for this file.");

    auto imported = f.store->import(file, "legacy-pass", false);
    ASSERT_TRUE(imported.ok()) << imported.error();
    EXPECT_EQ(imported->name, "Legacy Holder");
    EXPECT_EQ(imported->key_type, "RSA 2048-bit");
    EXPECT_TRUE(imported->unlocked);
    // Kept again in the store's own layout, under the file's password.
    Ran kept = run("openssl pkcs12 -in " + (f.store->folder() / (imported->id + ".p12")).string() +
                   " -passin env:OMBRA_TEST_PASS -info -noout");
    EXPECT_NE(kept.output.find("PBES2, PBKDF2, AES-256-CBC"), std::string::npos) << kept.output;
}

TEST(Pkcs12Import, AnOpensslFileWithItsCaOpensWithTheChain) {
    StoreFixture f;
    PKey key = p256(), other = p256();
    Bytes cert = simple_cert("Owner", key.get());
    Bytes stranger = simple_cert("Stranger", other.get());
    write_pem(f.dir.path(), key.get(), cert);
    {
        const unsigned char* p = stranger.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(stranger.size()));
        FILE* c = fopen((f.dir.path() / "ca.pem").c_str(), "w");
        PEM_write_X509(c, x);
        fclose(c);
        X509_free(x);
    }
    EnvGuard pass("OMBRA_TEST_PASS", "password1");
    std::string out = (f.dir.path() / "f.p12").string();
    Ran made =
        run("openssl pkcs12 -export -inkey " + (f.dir.path() / "key.pem").string() + " -in " +
            (f.dir.path() / "cert.pem").string() + " -certfile " +
            (f.dir.path() / "ca.pem").string() + " -passout env:OMBRA_TEST_PASS -out " + out);
    ASSERT_EQ(made.status, 0) << made.output;
    auto imported = f.store->import(read_bytes(out), "password1", false);
    ASSERT_TRUE(imported.ok()) << imported.error();
    EXPECT_EQ(imported->name, "Owner");
    auto opened = f.store->open(imported->id, std::nullopt);
    ASSERT_TRUE(opened.ok()) << opened.error();
    ASSERT_EQ(opened->chain.size(), 2u);
    EXPECT_EQ(opened->chain[0], cert);
    EXPECT_EQ(opened->chain[1], stranger);
}

TEST(Pkcs12Import, RefusesFilesItCannotSignWith) {
    StoreFixture f;
    PKey key = p256();
    write_pem(f.dir.path(), key.get(), simple_cert("Half", key.get()));
    EnvGuard pass("OMBRA_TEST_PASS", "password1");
    auto export_with = [&](const std::string& flags, const char* name) {
        std::string out = (f.dir.path() / name).string();
        Ran made =
            run("openssl pkcs12 -export " + flags + " -passout env:OMBRA_TEST_PASS -out " + out);
        EXPECT_EQ(made.status, 0) << made.output;
        return read_bytes(out);
    };
    std::string key_pem = (f.dir.path() / "key.pem").string();
    std::string cert_pem = (f.dir.path() / "cert.pem").string();
    struct Case {
        const char* what;
        Bytes file;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"certificate only", export_with("-nokeys -in " + cert_pem, "nokey.p12"),
         "This file has no private key, so it cannot sign. Import a .p12 or .pfx that has one."},
        {"key only", export_with("-nocerts -inkey " + key_pem, "nocert.p12"),
         "This file has a key but no certificate for it."},
        {"not PKCS#12", Bytes{'n', 'o', 'p', 'e'},
         "This file is not a certificate with its key that Ombra can read ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = f.store->import(c.file, "password1", false);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    }
    EXPECT_TRUE(f.store->list().empty());
}

// The fuzz target's seeds (files openssl wrote) and any input it found since: each opens or is
// refused with a reason; the seeds give what they hold.
TEST(Pkcs12Corpus, FuzzCorpusReplays) {
    p12::load_legacy_provider();
    const std::filesystem::path corpus =
        std::filesystem::path(TAVO_SOURCE_DIR) / "tests/fuzz/corpus/pkcs12";
    const struct {
        const char* name;
        bool key;
        std::size_t chain;  // certificates; 0 with a refusal
    } seeds[] = {{"aes-p256-one-round", true, 1},
                 {"legacy-rsa-chain", true, 2},
                 {"certificates-only", false, 1},
                 {"plain-no-mac", true, 1},
                 {"empty-password", false, 0}};
    for (const auto& seed : seeds) EXPECT_TRUE(std::filesystem::exists(corpus / seed.name));
    for (const auto& e : std::filesystem::directory_iterator(corpus)) {
        SCOPED_TRACE(e.path().filename().string());
        const auto reading = p12::read(read_bytes(e.path()), "fuzz");
        const auto* opened = std::get_if<p12::Contents>(&reading);
        if (!opened) {
            EXPECT_FALSE(std::get<p12::Refusal>(reading).reason.empty());
        }
        for (const auto& seed : seeds) {
            if (e.path().filename() != seed.name) continue;
            ASSERT_EQ(opened != nullptr, seed.chain > 0);
            if (!opened) continue;
            EXPECT_EQ(opened->key.has_value(), seed.key);
            EXPECT_EQ(opened->chain.size(), seed.chain);
        }
    }
}

}  // namespace
}  // namespace certs_test
