// Making a self-signed identity from the New certificate wizard's record.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <charconv>
#include <ctime>

#include "signing/certs.hpp"
#include "signing/certs_detail.hpp"

namespace tavoombra::signing::certs {

using namespace detail;

namespace {

constexpr int kMinYear = 1950;
constexpr int kMaxYear = 9999;
constexpr int kRsaBits = 3072;
constexpr std::size_t kSerialBytes = 16;
constexpr std::int64_t kSecondsPerDay = 86400;

// One code point of UTF-8 text at s[i] (the text is valid: it came through JSON).
std::uint32_t decode_at(std::string_view s, std::size_t& i) {
    auto b = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k]));
    };
    std::uint32_t c = b(i);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + len > s.size()) len = 1;
    std::uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
    i += len;
    return cp;
}

// Unicode White_Space.
bool is_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

bool has_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (is_space(decode_at(s, i))) return true;
    return false;
}

std::string trim(std::string_view s) {
    std::size_t start = 0, end = 0;
    bool seen = false;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t at = i;
        bool space = is_space(decode_at(s, i));
        if (!space && !seen) start = at, seen = true;
        if (!space) end = i;
    }
    return seen ? std::string(s.substr(start, end - start)) : std::string();
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t yoe = y - era * 400;
    std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::optional<int> number(std::string_view part) {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    int v = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (ec != std::errc() || end != part.data() + part.size() || part.front() == '-')
        return std::nullopt;
    return v;
}

std::string quoted(const char* before, std::string_view text, const char* after) {
    return std::string(before) + "\u201c" + std::string(text) + "\u201d" + after;
}

struct MadeKey {
    PKey pkey;
    Bytes pkcs8;
};

tavo::Result<MadeKey> make_key(const std::string& type) {
    PKey pkey;
    if (type == "rsa3072") {
        PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        EVP_PKEY* made = nullptr;
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kRsaBits) <= 0 ||
            EVP_PKEY_generate(ctx.get(), &made) <= 0)
            return tavo::fail("the key could not be made (" + openssl_error() + ")");
        pkey.reset(made);
    } else {
        pkey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        if (!pkey) {
            openssl_error();
            return tavo::fail("the key could not be made");
        }
    }
    P8 p8(EVP_PKEY2PKCS8(pkey.get()));
    Bytes der = p8 ? der_of(p8.get(), i2d_PKCS8_PRIV_KEY_INFO) : Bytes();
    if (der.empty()) return tavo::fail(openssl_error());
    return MadeKey{std::move(pkey), std::move(der)};
}

bool add_text(X509_NAME* name, int nid, const std::string& value) {
    return X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.data()),
                                      static_cast<int>(value.size()), -1, 0) == 1;
}

bool add_email(X509* cert, const std::string& email) {
    GENERAL_NAMES* names = GENERAL_NAMES_new();
    GENERAL_NAME* gn = GENERAL_NAME_new();
    ASN1_IA5STRING* ia5 = ASN1_IA5STRING_new();
    bool ok =
        names && gn && ia5 && ASN1_STRING_set(ia5, email.data(), static_cast<int>(email.size()));
    if (ok) {
        GENERAL_NAME_set0_value(gn, GEN_EMAIL, ia5);
        ia5 = nullptr;
        ok = sk_GENERAL_NAME_push(names, gn) > 0;
        if (ok) gn = nullptr;
    }
    ok = ok && X509_add1_ext_i2d(cert, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT) == 1;
    ASN1_IA5STRING_free(ia5);
    GENERAL_NAME_free(gn);
    GENERAL_NAMES_free(names);
    return ok;
}

bool add_key_usage(X509* cert) {
    Owned<ASN1_BIT_STRING, ASN1_BIT_STRING_free> bits(ASN1_BIT_STRING_new());
    return bits && ASN1_BIT_STRING_set_bit(bits.get(), 0, 1) &&  // digitalSignature
           ASN1_BIT_STRING_set_bit(bits.get(), 1, 1) &&          // contentCommitment
           X509_add1_ext_i2d(cert, NID_key_usage, bits.get(), 1, X509V3_ADD_DEFAULT) == 1;
}

bool set_serial(X509* cert, Bytes serial) {
    serial[0] &= 0x7F;  // positive
    Owned<BIGNUM, BN_free> bn(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
    ASN1_INTEGER* value = bn ? BN_to_ASN1_INTEGER(bn.get(), nullptr) : nullptr;
    bool ok = value && X509_set_serialNumber(cert, value) == 1;
    ASN1_INTEGER_free(value);
    return ok;
}

struct Profile {
    std::string name, organisation, email;
    std::int64_t not_before, not_after;
};

tavo::Result<Bytes> self_signed(const Profile& p, EVP_PKEY* pkey) {
    auto serial = random_bytes(kSerialBytes);
    if (!serial) return serial.failure();
    Cert cert(X509_new());
    Name name(X509_NAME_new());
    bool ok =
        cert && name && X509_set_version(cert.get(), X509_VERSION_3) &&
        add_text(name.get(), NID_commonName, p.name) &&
        (p.organisation.empty() || add_text(name.get(), NID_organizationName, p.organisation)) &&
        X509_set_subject_name(cert.get(), name.get()) &&
        X509_set_issuer_name(cert.get(), name.get()) && set_serial(cert.get(), *serial) &&
        ASN1_TIME_set(X509_getm_notBefore(cert.get()), static_cast<time_t>(p.not_before)) &&
        ASN1_TIME_set(X509_getm_notAfter(cert.get()), static_cast<time_t>(p.not_after)) &&
        X509_set_pubkey(cert.get(), pkey) && add_key_usage(cert.get()) &&
        (p.email.empty() || add_email(cert.get(), p.email)) &&
        X509_sign(cert.get(), pkey, EVP_sha256()) > 0;
    Bytes der = ok ? cert_der(cert.get()) : Bytes();
    if (der.empty())
        return tavo::fail("the certificate could not be made (" + openssl_error() + ")");
    return der;
}

tavo::Status check_email(const std::string& email) {
    if (email.empty()) return {};
    if (email.find('@') == std::string::npos || has_space(email))
        return tavo::fail(quoted("", email, " is not an email address."));
    for (unsigned char c : email)
        if (c >= 0x80)
            return tavo::fail(
                quoted("", email, " is not an email address Ombra can put in a certificate."));
    return {};
}

tavo::Status check_lengths(const std::string& name, const std::string& organisation) {
    if (char_count(name) > kMaxCommonName)
        return tavo::fail("The name can have at most " + std::to_string(kMaxCommonName) +
                          " characters.");
    if (char_count(organisation) > kMaxOrganisation)
        return tavo::fail("The organisation can have at most " + std::to_string(kMaxOrganisation) +
                          " characters.");
    return {};
}

std::int64_t midnight(const Day& d) {
    return days_from_civil(d.year, d.month, d.day) * kSecondsPerDay;
}

bool is_local_today(const Day& d, std::int64_t now) {
    std::time_t t = static_cast<std::time_t>(now);
    std::tm local{};
    if (!localtime_r(&t, &local)) return false;
    return d.year == local.tm_year + 1900 && d.month == local.tm_mon + 1 && d.day == local.tm_mday;
}

// The chosen day at 00:00 UTC; only today, whose midnight is still ahead east of UTC, starts now.
std::int64_t start_of(const Day& from, std::int64_t now) {
    std::int64_t start = midnight(from);
    return is_local_today(from, now) ? std::min(start, now) : start;
}

}  // namespace

tavo::Result<Day> parse_day(std::string_view text) {
    auto refusal = [&] { return tavo::fail(quoted("", text, " is not a date.")); };
    std::string t = trim(text);
    std::vector<std::string_view> parts;
    std::string_view rest(t);
    for (std::size_t at; (at = rest.find('-')) != std::string_view::npos;
         rest.remove_prefix(at + 1))
        parts.push_back(rest.substr(0, at));
    parts.push_back(rest);
    if (parts.size() != 3) return refusal();
    auto y = number(parts[0]), m = number(parts[1]), d = number(parts[2]);
    if (!y || !m || !d || *y < kMinYear || *y > kMaxYear || *m < 1 || *m > 12 || *d < 1 ||
        *d > days_in(*y, *m))
        return refusal();
    return Day{*y, *m, *d};
}

tavo::Result<Identity> Store::create(const NewIdentity& n, const std::string& password,
                                     bool remember_asked) {
    std::string name = trim(n.name);
    if (name.empty()) return tavo::fail("Give the certificate a name.");
    if (char_count(password) < kMinPassword)
        return tavo::fail("The password needs at least " + std::to_string(kMinPassword) +
                          " characters.");
    auto from = parse_day(n.valid_from);
    if (!from) return from.failure();
    auto until = parse_day(n.valid_until);
    if (!until) return until.failure();
    if (std::tie(until->year, until->month, until->day) <=
        std::tie(from->year, from->month, from->day))
        return tavo::fail("The certificate must be valid until a day after it starts.");
    if (n.key_type != "p256" && n.key_type != "rsa3072")
        return tavo::fail("Ombra does not make " + n.key_type + " keys.");
    // The names are checked before a key is made: an RSA key takes seconds.
    Profile profile{name, trim(n.organisation), trim(n.email), 0, 0};
    if (auto st = check_lengths(profile.name, profile.organisation); !st) return st.failure();
    if (auto st = check_email(profile.email); !st) return st.failure();
    profile.not_before = start_of(*from, now());
    profile.not_after = midnight(*until);
    auto key = make_key(n.key_type);
    if (!key) return key.failure();
    auto der = self_signed(profile, key->pkey.get());
    if (!der) return der.failure();
    return keep(key->pkcs8, {*der}, password, remember_asked);
}

}  // namespace tavoombra::signing::certs
