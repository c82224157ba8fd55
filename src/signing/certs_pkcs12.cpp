/*
 * Builds and opens password-protected PKCS#12 containers with OpenSSL. Building loads the key and
 * the whole chain first, then packs a certificate safe and a key safe into a Built and seals them
 * under a MAC. Reading settles the MAC and the password form, then collects keys and certificates
 * from the safes into a Walk, where the first refusal ends the traversal, and arrange puts the
 * chain in order. OpenSSL's per-thread error queue is shared by these steps, so where it is
 * cleared or drained decides which reason a refusal carries.
 */
#include "signing/certs_pkcs12.hpp"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>

#include <mutex>

#include "signing/certs_detail.hpp"
#include "signing/certs_info.hpp"

namespace tavoombra::signing::certs::pkcs12 {

using namespace detail;

namespace {

// Safe contents nest through safeContentsBag; real files use one level.
constexpr int kMaxBagDepth = 4;

int len_of(const std::string& s) { return static_cast<int>(s.size()); }

// The same id goes on the key bag and on the first certificate bag, which lets arrange pair them
// by plain equality. SHA-256 yields 32 bytes, of which the first 20 stay.
Bytes local_key_id(const Bytes& first_cert) {
    Bytes digest = sha256(first_cert);
    digest.resize(kLocalKeyIdBytes);
    return digest;
}

// The fallback applies only when cert_info yields nothing; the name it does yield is not checked
// here.
std::string alias_of(const Bytes& first_cert) {
    auto info = cert_info(first_cert);
    return info ? info->name : kDefaultAlias;
}

// The id is taken by non-const reference because PKCS12_add_localkeyid wants a mutable pointer.
bool name_bag(PKCS12_SAFEBAG* bag, const std::string& alias, Bytes& key_id) {
    return PKCS12_add_friendlyname_utf8(bag, alias.data(), len_of(alias)) &&
           PKCS12_add_localkeyid(bag, key_id.data(), static_cast<int>(key_id.size()));
}

struct Built {
    Bags bags{sk_PKCS12_SAFEBAG_new_null()};
    // An allocation failure is not tested here; it surfaces at the first push, which returns 0 on
    // a null stack.
    Safes safes{sk_PKCS7_new_null()};
};

// The key is encrypted within its own bag, so the safe around it is plain data and needs no second
// encryption.
tavo::Status add_key_safe(Built& b, PKCS8_PRIV_KEY_INFO* p8, const std::string& password,
                          const std::string& alias, Bytes& key_id) {
    auto salt = random_bytes(kPbeSaltBytes);
    if (!salt) return salt.failure();
    // A cipher NID in the place of a PBE NID makes OpenSSL choose PBES2 with that cipher.
    PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_create_pkcs8_encrypt_ex(
        NID_aes_256_cbc, password.data(), len_of(password), salt->data(), kPbeSaltBytes,
        kIterations, p8, nullptr, nullptr);
    Bags bags(sk_PKCS12_SAFEBAG_new_null());
    // Until the push succeeds the bag belongs to this function and must be freed by hand, which is
    // harmless for null. Afterwards the stack holds it, so later failure paths must not free it
    // again.
    if (!bag || !bags || !sk_PKCS12_SAFEBAG_push(bags.get(), bag)) {
        PKCS12_SAFEBAG_free(bag);
        return tavo::fail(openssl_error());
    }
    // The attributes have to be set before packing, because packing encodes the bags as they are
    // at that moment.
    if (!name_bag(bag, alias, key_id)) return tavo::fail(openssl_error());
    PKCS7* p7 = PKCS12_pack_p7data(bags.get());
    if (!p7 || !sk_PKCS7_push(b.safes.get(), p7)) {
        PKCS7_free(p7);
        return tavo::fail(openssl_error());
    }
    return {};
}

// Unlike the key, the certificates go into unencrypted bags, and the safe is encrypted as a whole.
tavo::Status add_cert_safe(Built& b, const std::vector<Cert>& certs, const std::string& password,
                           const std::string& alias, Bytes& key_id) {
    Bags bags(sk_PKCS12_SAFEBAG_new_null());
    if (!bags) return tavo::fail(openssl_error());
    for (std::size_t i = 0; i < certs.size(); ++i) {
        PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_create_cert(certs[i].get());
        if (!bag || !sk_PKCS12_SAFEBAG_push(bags.get(), bag)) {
            PKCS12_SAFEBAG_free(bag);
            return tavo::fail(openssl_error());
        }
        // Later certificates carry no id, so on reading only the first one can match the key's id.
        if (i == 0 && !name_bag(bag, alias, key_id)) return tavo::fail(openssl_error());
    }
    // This salt is drawn separately from the key bag's, so one password gives unrelated encryption
    // keys for the two safes.
    auto salt = random_bytes(kPbeSaltBytes);
    if (!salt) return salt.failure();
    PKCS7* p7 =
        PKCS12_pack_p7encdata_ex(NID_aes_256_cbc, password.data(), len_of(password), salt->data(),
                                 kPbeSaltBytes, kIterations, bags.get(), nullptr, nullptr);
    if (!p7 || !sk_PKCS7_push(b.safes.get(), p7)) {
        PKCS7_free(p7);
        return tavo::fail(openssl_error());
    }
    return {};
}

// The MAC covers the packed safes, so packing must come before PKCS12_set_mac, and nothing may be
// added to the safes afterwards.
tavo::Result<Bytes> seal(Built& b, const std::string& password) {
    P12 p12(PKCS12_init(NID_pkcs7_data));
    if (!p12 || !PKCS12_pack_authsafes(p12.get(), b.safes.get()))
        return tavo::fail(openssl_error());
    auto salt = random_bytes(kMacSaltBytes);
    if (!salt) return salt.failure();
    if (!PKCS12_set_mac(p12.get(), password.data(), len_of(password), salt->data(), kMacSaltBytes,
                        kIterations, EVP_sha256()))
        return tavo::fail(openssl_error());
    Bytes out = der_of(p12.get(), i2d_PKCS12);
    if (out.empty()) return tavo::fail(openssl_error());
    return out;
}

}  // namespace

tavo::Result<Bytes> build(const Bytes& key, const std::vector<Bytes>& chain,
                          const std::string& password, std::string_view encrypt_failure) {
    const unsigned char* p = key.data();
    P8 p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(key.size())));
    // Only a check: a key can decode as PKCS#8 and still use an algorithm or contents that OpenSSL
    // cannot load. What gets written is p8, not this object.
    PKey loaded(p8 ? EVP_PKCS82PKEY(p8.get()) : nullptr);
    if (!loaded) return tavo::fail("the key cannot be stored (" + openssl_error() + ")");
    std::vector<Cert> certs;
    for (const Bytes& der : chain) {
        certs.push_back(parse_cert(der));
        if (!certs.back())
            return tavo::fail("the certificate cannot be stored (" + openssl_error() + ")");
    }
    // This has to precede both uses of chain.front(), which is undefined on an empty vector.
    if (chain.empty()) return tavo::fail("there is no certificate for this key");
    std::string alias = alias_of(chain.front());
    Bytes key_id = local_key_id(chain.front());
    Built b;
    tavo::Status st = add_cert_safe(b, certs, password, alias, key_id);
    // Runs only if the certificate safe succeeded, so the single test below reports whichever of
    // the two failed.
    if (st) st = add_key_safe(b, p8.get(), password, alias, key_id);
    if (!st) return tavo::fail(formatted(encrypt_failure, st.error()));
    auto sealed = seal(b, password);
    if (!sealed) return tavo::fail(formatted(encrypt_failure, sealed.error()));
    return sealed;
}

// ---- reading ----

namespace {

// The limit is inclusive: 10,000,000 passes and 10,000,001 does not. A count too large for 64 bits
// fails the conversion and is refused as well.
bool iterations_within(const ASN1_INTEGER* iter) {
    if (!iter) return true;  // absent means one
    std::int64_t v = 0;
    if (!ASN1_INTEGER_get_int64(&v, iter)) return false;
    return v <= kMaxIterations;
}

template <class T>
T* unpack(const X509_ALGOR* alg, const ASN1_ITEM* item) {
    const ASN1_OBJECT* obj = nullptr;
    int ptype = 0;
    const void* pval = nullptr;
    // The parameters stay owned by the algorithm, while the structure unpacked from them belongs
    // to the caller, who frees it. The item must describe T, since the cast is unchecked.
    X509_ALGOR_get0(&obj, &ptype, &pval, alg);
    if (ptype != V_ASN1_SEQUENCE || !pval) return nullptr;
    return static_cast<T*>(ASN1_item_unpack(static_cast<const ASN1_STRING*>(pval), item));
}

// True when a password-based scheme asks for at most kMaxIterations rounds. Parameters that do
// not decode are left to OpenSSL, which refuses them itself; scrypt is bounded by OpenSSL's own
// memory limit.
bool affordable(const X509_ALGOR* alg) {
    const ASN1_OBJECT* obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
    bool ok = true;
    // PBES2 keeps the count two levels down, in the PBKDF2 parameters of its key function; the
    // other branch looks for it directly in the scheme's own parameters.
    if (OBJ_obj2nid(obj) == NID_pbes2) {
        PBE2PARAM* pbe2 = unpack<PBE2PARAM>(alg, ASN1_ITEM_rptr(PBE2PARAM));
        if (pbe2 && OBJ_obj2nid(pbe2->keyfunc->algorithm) == NID_id_pbkdf2) {
            PBKDF2PARAM* kdf = unpack<PBKDF2PARAM>(pbe2->keyfunc, ASN1_ITEM_rptr(PBKDF2PARAM));
            ok = !kdf || iterations_within(kdf->iter);
            PBKDF2PARAM_free(kdf);
        }
        PBE2PARAM_free(pbe2);
    } else {
        PBEPARAM* pbe = unpack<PBEPARAM>(alg, ASN1_ITEM_rptr(PBEPARAM));
        ok = !pbe || iterations_within(pbe->iter);
        PBEPARAM_free(pbe);
    }
    // A failed unpack leaves entries in the queue, which decrypt_refusal would otherwise report as
    // the reason for a later failure.
    ERR_clear_error();
    return ok;
}

// A failed decryption is a wrong password only when OpenSSL says the cipher's padding or the
// decrypted structure was wrong; an unknown algorithm or a damaged file is not.
Refusal decrypt_refusal() {
    bool wrong = false;
    std::string first;
    unsigned long e;
    // The queue is drained to the end because the telling entry may come late, while the reason
    // kept is the oldest one with a text. An EVP bad decrypt followed by a PKCS12 entry gives
    // wrong_password with EVP's words.
    while ((e = ERR_get_error()) != 0) {
        if (first.empty() && ERR_reason_error_string(e)) first = ERR_reason_error_string(e);
        int lib = ERR_GET_LIB(e), reason = ERR_GET_REASON(e);
        // Padding alone does not settle it: about one wrong key in 256 happens to leave valid
        // padding, and then the garbage fails to decode instead.
        if ((lib == ERR_LIB_PKCS12 &&
             (reason == PKCS12_R_PKCS12_CIPHERFINAL_ERROR || reason == PKCS12_R_DECODE_ERROR)) ||
            (lib == ERR_LIB_EVP && reason == EVP_R_BAD_DECRYPT))
            wrong = true;
    }
    if (first.empty()) first = "unknown error";
    return Refusal{wrong ? Fault::wrong_password : Fault::unreadable, first};
}

struct Walk {
    // Borrowed from the caller's password, so a Walk must not outlive it. Null with length 0
    // stands for the absent password, which differs from an empty one.
    const char* pass;
    int passlen;
    std::optional<Bytes> key;
    Bytes key_id;
    struct Found {
        Bytes der;
        Bytes key_id;
    };
    std::vector<Found> certs;
    // Once set, the loops over bags and safes stop, and read returns it instead of anything
    // already collected.
    std::optional<Refusal> refusal;
};

// A missing attribute or one of another type gives an empty id, which arrange never treats as a
// match.
Bytes key_id_of(const PKCS12_SAFEBAG* bag) {
    const ASN1_TYPE* t = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
    if (!t || t->type != V_ASN1_OCTET_STRING) return {};
    const ASN1_OCTET_STRING* s = t->value.octet_string;
    const unsigned char* d = ASN1_STRING_get0_data(s);
    return Bytes(d, d + ASN1_STRING_length(s));
}

void take_key(Walk& w, const PKCS8_PRIV_KEY_INFO* p8, const PKCS12_SAFEBAG* bag) {
    Bytes der = der_of(p8, i2d_PKCS8_PRIV_KEY_INFO);
    if (der.empty()) {
        w.refusal = Refusal{Fault::unreadable, openssl_error()};
        return;
    }
    // Key and id are taken from the same bag, so the certificate matching in arrange refers to
    // this key.
    w.key = std::move(der);
    w.key_id = key_id_of(bag);
}

// Declared ahead because walk_bag and walk_bags call each other for nested contents.
void walk_bags(Walk& w, const STACK_OF(PKCS12_SAFEBAG) * bags, int depth);

void walk_bag(Walk& w, const PKCS12_SAFEBAG* bag, int depth) {
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_keyBag:
            if (!w.key) take_key(w, PKCS12_SAFEBAG_get0_p8inf(bag), bag);
            break;
        case NID_pkcs8ShroudedKeyBag: {
            if (w.key) break;  // only the first key counts: later ones are never decrypted
            const X509_ALGOR* alg = nullptr;
            X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &alg, nullptr);
            // The check must come before decryption, which is where the rounds are actually run.
            if (!affordable(alg)) {
                w.refusal = Refusal{Fault::too_costly, kTooCostly};
                break;
            }
            P8 p8(PKCS12_decrypt_skey_ex(bag, w.pass, w.passlen, nullptr, nullptr));
            if (!p8) {
                w.refusal = decrypt_refusal();
                break;
            }
            take_key(w, p8.get(), bag);
            break;
        }
        case NID_certBag: {
            // Other certificate kinds are passed over without refusing the file.
            if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) break;
            Cert cert(PKCS12_SAFEBAG_get1_cert(bag));
            Bytes der = cert ? cert_der(cert.get()) : Bytes();
            if (der.empty()) {
                w.refusal = Refusal{Fault::unreadable, openssl_error()};
                break;
            }
            w.certs.push_back({std::move(der), key_id_of(bag)});
            break;
        }
        case NID_safeContentsBag:
            // Top-level bags have depth 0, so four nested levels are walked and a container found
            // at depth 4 is refused. This bounds the recursion whatever the file says.
            if (depth >= kMaxBagDepth) {
                w.refusal = Refusal{Fault::unreadable, "too deeply nested"};
                break;
            }
            walk_bags(w, PKCS12_SAFEBAG_get0_safes(bag), depth + 1);
            break;
        default:
            break;
    }
}

void walk_bags(Walk& w, const STACK_OF(PKCS12_SAFEBAG) * bags, int depth) {
    for (int i = 0; bags && i < sk_PKCS12_SAFEBAG_num(bags) && !w.refusal; ++i)
        walk_bag(w, sk_PKCS12_SAFEBAG_value(bags, i), depth);
}

// A safe that is neither plain data nor password-encrypted leaves bags empty and is skipped
// without a refusal.
void walk_safe(Walk& w, PKCS7* p7) {
    int nid = OBJ_obj2nid(p7->type);
    Bags bags;
    if (nid == NID_pkcs7_data) {
        bags.reset(PKCS12_unpack_p7data(p7));
        if (!bags) w.refusal = Refusal{Fault::unreadable, openssl_error()};
    } else if (nid == NID_pkcs7_encrypted) {
        if (!p7->d.encrypted || !p7->d.encrypted->enc_data) {
            w.refusal = Refusal{Fault::unreadable, "no encrypted content"};
            return;
        }
        if (!affordable(p7->d.encrypted->enc_data->algorithm)) {
            w.refusal = Refusal{Fault::too_costly, kTooCostly};
            return;
        }
        bags.reset(PKCS12_unpack_p7encdata(p7, w.pass, w.passlen));
        if (!bags) w.refusal = decrypt_refusal();
    }
    if (bags) walk_bags(w, bags.get(), 0);
}

// The password form that the MAC accepts: as given, or for an empty password also the absent
// one that some writers use. None when the MAC fails; `refusal` says why.
std::optional<const char*> check_mac(PKCS12* p12, const std::string& password,
                                     std::optional<Refusal>& refusal) {
    // Without a MAC the password is untested at this point, and a wrong one shows only when
    // something is decrypted.
    if (!PKCS12_mac_present(p12)) return password.c_str();
    const ASN1_INTEGER* iter = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &iter, p12);
    if (!iterations_within(iter)) {
        refusal = Refusal{Fault::too_costly, kTooCostly};
        return std::nullopt;
    }
    // The tests below read an empty queue as a plain mismatch, so older entries must go first.
    ERR_clear_error();
    if (PKCS12_verify_mac(p12, password.data(), len_of(password))) return password.c_str();
    // The PKCS#12 derivation turns an empty password into two zero bytes and an absent one into
    // none, so the two give different MACs. The result is then an engaged optional holding null,
    // not nullopt.
    if (password.empty() && ERR_peek_error() == 0 && PKCS12_verify_mac(p12, nullptr, 0))
        return static_cast<const char*>(nullptr);
    // verify_mac queues nothing when the MAC merely differs; anything queued means the MAC
    // could not be computed at all (an unknown digest, a malformed MAC).
    if (ERR_peek_error() == 0)
        refusal = Refusal{Fault::wrong_password, "mac verify failure"};
    else
        refusal = Refusal{Fault::unreadable, openssl_error()};
    return std::nullopt;
}

// Moves the contents out of the Walk, which must not be used afterwards.
Contents arrange(Walk& w) {
    Contents c;
    c.key = std::move(w.key);
    if (!c.key) {
        for (auto& f : w.certs) c.chain.push_back(std::move(f.der));
        return c;
    }
    // The key's own certificate: the one with the key's localKeyId, else the one whose public
    // key matches the private key.
    std::optional<std::size_t> own;
    for (std::size_t i = 0; i < w.certs.size() && !own; ++i)
        if (!w.key_id.empty() && w.certs[i].key_id == w.key_id) own = i;
    if (!own) {
        const unsigned char* p = c.key->data();
        P8 p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(c.key->size())));
        PKey pkey(p8 ? EVP_PKCS82PKEY(p8.get()) : nullptr);
        // If the key does not load, the loop is skipped and the key is returned with an empty
        // chain.
        for (std::size_t i = 0; pkey && i < w.certs.size() && !own; ++i) {
            Cert cert = parse_cert(w.certs[i].der);
            if (cert && X509_check_private_key(cert.get(), pkey.get()) == 1) own = i;
        }
        // Each certificate that does not fit the key leaves an error behind, though that is no
        // failure here.
        ERR_clear_error();
    }
    if (!own) return c;
    // The others keep their file order: with own = 2 among four, the chain becomes 2, 0, 1, 3.
    c.chain.push_back(w.certs[*own].der);
    for (std::size_t i = 0; i < w.certs.size(); ++i)
        if (i != *own) c.chain.push_back(std::move(w.certs[i].der));
    return c;
}

}  // namespace

Reading read(const Bytes& file, const std::string& password) {
    ERR_clear_error();
    const unsigned char* p = file.data();
    P12 p12(d2i_PKCS12(nullptr, &p, static_cast<long>(file.size())));
    if (!p12) return Refusal{Fault::unreadable, openssl_error()};
    std::optional<Refusal> refusal;
    auto pass = check_mac(p12.get(), password, refusal);
    // Tests the optional, not the pointer inside it, which may be null. check_mac sets the refusal
    // on each path that returns nullopt.
    if (!pass) return *refusal;
    Safes safes(PKCS12_unpack_authsafes(p12.get()));
    if (!safes) return Refusal{Fault::unreadable, openssl_error()};
    Walk w{*pass, *pass ? len_of(password) : 0, {}, {}, {}, {}};
    for (int i = 0; i < sk_PKCS7_num(safes.get()) && !w.refusal; ++i)
        walk_safe(w, sk_PKCS7_value(safes.get(), i));
    ERR_clear_error();
    if (w.refusal) return *w.refusal;
    return arrange(w);
}

// The provider handles are dropped, so both stay loaded for the life of the process.
void load_legacy_provider() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Loading any provider by hand stops the default one from loading by itself, so both
        // are loaded.
        OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER_load(nullptr, "legacy");
        ERR_clear_error();
    });
}

}  // namespace tavoombra::signing::certs::pkcs12
