// Making self-signed identities, reading days, importing and exporting PKCS#12 files.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include "helpers.hpp"
#include "signing/certs_pkcs12.hpp"

namespace certs_test {
namespace {

namespace fs = std::filesystem;

// 2026-03-10T05:00:00Z
constexpr std::int64_t kMorning = 1'773'118'800;

// A request that create accepts as it stands, with blank email and organisation, so a test changes
// just the field it is about. The fields run name, email, organisation, first day, last day, key
// type.
certs::NewIdentity wizard(std::string name = "Ana") {
    return {std::move(name), "", "", "2026-03-10", "2029-03-10", "p256"};
}

// Owns one certificate decoded from DER for the length of a scope. The decoding happens in the
// constructor, so the bytes may be a temporary, as with *stored_cert(...) below. x is null when
// the bytes do not decode; X509_free accepts that.
struct X509Box {
    X509* x;
    explicit X509Box(const Bytes& der) {
        // d2i_X509 moves the pointer it is given past what it read, hence a copy of data().
        const unsigned char* p = der.data();
        x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    }
    ~X509Box() { X509_free(x); }
};

// Blanks around the text, plus signs and missing leading zeros are accepted; the years run from
// 1950 to 9999. The 29th of February passes in 2024, a leap year, and is refused in 2026.
TEST(ParseDay, TableOfTexts) {
    struct Case {
        const char* text;
        int y, m, d;  // 0: refused
    };
    const std::vector<Case> cases = {
        {" 2026-01-05 ", 2026, 1, 5},  {"2026-1-5", 2026, 1, 5},
        {"+2026-+01-+05", 2026, 1, 5}, {"2024-02-29", 2024, 2, 29},
        {"1950-01-01", 1950, 1, 1},    {"9999-12-31", 9999, 12, 31},
        {"2026-02-29", 0, 0, 0},       {"2026-04-31", 0, 0, 0},
        {"1949-12-31", 0, 0, 0},       {"10000-01-01", 0, 0, 0},
        {"2026-01", 0, 0, 0},          {"2026-01-05-1", 0, 0, 0},
        {"2026/01/05", 0, 0, 0},       {"-2026-01-05", 0, 0, 0},
        {"2026-01-05x", 0, 0, 0},      {"", 0, 0, 0},
        {" 2026-13-01", 0, 0, 0},      {"2026-00-10", 0, 0, 0},
        {"2026-01-00", 0, 0, 0},       {"2026--1-05", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto day = certs::parse_day(c.text);
        if (c.y == 0) {
            ASSERT_FALSE(day.ok());
            // The message quotes the text as it was typed, not trimmed: " 2026-13-01" must come
            // back with its leading blank.
            EXPECT_EQ(day.error(), std::string("\u201c") + c.text + "\u201d is not a date.");
            continue;
        }
        ASSERT_TRUE(day.ok()) << day.error();
        EXPECT_EQ(day->year, c.y);
        EXPECT_EQ(day->month, c.m);
        EXPECT_EQ(day->day, c.d);
    }
}

// Where a request breaks two rules, the expected text tells which is tested first: the name before
// the password, the dates before the key type. Reordering the checks in create changes what the
// user is told and fails here.
TEST(Create, RefusalsComeInTheirOrder) {
    // Seven characters in 14 bytes. A length test that counted bytes would let this password
    // through; the case with one more character, 16 bytes, must pass.
    const std::string seven_wide = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    // 64 characters in 128 bytes, the longest name allowed. Adding one "x" makes 65 characters, so
    // the limit too is counted in characters and not in bytes.
    const std::string e64 = [] {
        std::string s;
        for (int i = 0; i < 64; ++i) s += "\xC3\xA9";
        return s;
    }();
    struct Case {
        const char* what;
        certs::NewIdentity n;
        std::string password;
        std::string error;  // empty: made
    };
    // Applies one change to a fresh copy of the valid request, so a case shows only what differs.
    // The parameter is auto because each lambda passed in has a type of its own.
    auto with = [](auto change) {
        certs::NewIdentity n = wizard();
        change(n);
        return n;
    };
    const std::vector<Case> cases = {
        {"a blank name before the password", wizard("  \t "), "short",
         "Give the certificate a name."},
        {"a short password", wizard(), "short", "The password needs at least 8 characters."},
        {"seven two-byte characters", wizard(), seven_wide,
         "The password needs at least 8 characters."},
        {"eight two-byte characters", wizard(), seven_wide + "\xC3\xA9", ""},
        {"a day that does not exist", with([](auto& n) { n.valid_from = "2026-02-29"; }),
         "password1", "\u201c2026-02-29\u201d is not a date."},
        {"the end on the start", with([](auto& n) { n.valid_until = "2026-03-10"; }), "password1",
         "The certificate must be valid until a day after it starts."},
        {"an unknown key type after the dates", with([](auto& n) { n.key_type = "p384"; }),
         "password1", "Ombra does not make p384 keys."},
        {"a bad date before the key type", with([](auto& n) {
             // Both fields are wrong on purpose: the answer must be about the date, which shows
             // that the key type is looked at later.
             n.key_type = "p384";
             n.valid_until = "x";
         }),
         "password1", "\u201cx\u201d is not a date."},
        {"an email with a blank", with([](auto& n) { n.email = "a b@c.de"; }), "password1",
         "\u201ca b@c.de\u201d is not an email address."},
        {"an email with a no-break space", with([](auto& n) { n.email = "a\xC2\xA0@c.de"; }),
         "password1", "\u201ca\xC2\xA0@c.de\u201d is not an email address."},
        {"an email without an at sign", with([](auto& n) { n.email = "ana.example.com"; }),
         "password1", "\u201cana.example.com\u201d is not an email address."},
        {"an email that is not ASCII", with([](auto& n) { n.email = "\xC3\xA4na@x.de"; }),
         "password1",
         "\u201c\xC3\xA4na@x.de\u201d is not an email address Ombra can put in a certificate."},
        {"a name of 64 characters", wizard(e64), "password1", ""},
        {"a name of 65 characters", wizard(e64 + "x"), "password1",
         "The name can have at most 64 characters."},
        {"an organisation of 65 characters",
         with([&](auto& n) { n.organisation = std::string(65, 'o'); }), "password1",
         "The organisation can have at most 64 characters."},
    };
    // One store serves all the cases, so that the count after the loop can show what the refused
    // ones left behind.
    StoreFixture f;
    f.clock = kMorning;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto made = f.store->create(c.n, c.password, false);
        EXPECT_EQ(made.ok() ? "" : made.error(), c.error);
    }
    // Just two cases expect no error, the password of eight two-byte characters and the name of
    // 64. Any further entry would mean that a refused request was stored all the same.
    EXPECT_EQ(f.store->list().size(), 2u);
}

// Checks one certificate three ways: the facts create returns, the text the openssl tool prints
// for the stored .cer file, and the decoded structure. The tool must be on the path.
TEST(Create, TheSelfSignedProfile) {
    StoreFixture f;
    f.clock = kMorning;
    // The blanks around name, email and organisation must be gone in the result and in the
    // certificate itself.
    certs::NewIdentity n{" Ana Rossi ", " ana@example.com ", " Tavo ",
                         "2026-03-10",  "2029-03-10",        "p256"};
    auto made = f.store->create(n, "password1", false);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(made->name, "Ana Rossi");
    EXPECT_EQ(made->issuer, "Self-signed");
    EXPECT_TRUE(made->self_signed);
    EXPECT_EQ(made->key_type, "ECDSA P-256");
    // The clock stands at 05:00Z on the first day, so midnight UTC has passed and is kept as the
    // start.
    EXPECT_EQ(made->valid_from, "2026-03-10T00:00:00Z");
    EXPECT_EQ(made->valid_until, "2029-03-10T00:00:00Z");
    EXPECT_TRUE(made->unlocked);
    fs::path cer = f.store->folder() / (made->id + ".cer");
    Ran r = run("openssl x509 -inform DER -in " + cer.string() + " -noout -text");
    ASSERT_EQ(r.status, 0) << r.output;
    // The layout is matched to the letter, line ends included. The "\n" after "Non Repudiation"
    // shows that no further key usage follows, and the one after the address that it is the only
    // alternative name.
    for (const char* line :
         {"Subject: CN = Ana Rossi, O = Tavo", "Issuer: CN = Ana Rossi, O = Tavo",
          "X509v3 Key Usage: critical", "Digital Signature, Non Repudiation\n",
          "X509v3 Subject Alternative Name: \n                email:ana@example.com\n",
          "Not Before: Mar 10 00:00:00 2026 GMT", "Not After : Mar 10 00:00:00 2029 GMT",
          "ecdsa-with-SHA256", "ASN1 OID: prime256v1", "Version: 3 (0x2)"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    X509Box x(read_bytes(cer));
    // Self-signed means that the certificate's own public key verifies it. X509_verify gives 0 for
    // a bad signature and a negative number on failure, so only 1 will do.
    EXPECT_EQ(X509_verify(x.x, X509_get0_pubkey(x.x)), 1);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x.x);
    // A serial number has to be positive; OpenSSL marks a negative one in the string's type, not
    // in its bytes.
    EXPECT_NE(ASN1_STRING_type(serial), V_ASN1_NEG_INTEGER);
    EXPECT_LE(ASN1_STRING_length(serial), 16);
    // Leading zero bytes are not stored, so a 16-byte number can come out shorter. The range
    // leaves room for two such bytes: 16 - 2 = 14.
    EXPECT_GE(ASN1_STRING_length(serial), 14);
    EXPECT_TRUE(f.store->open(made->id, "password1").ok());
}

// An organisation of three blanks counts as none, just like the empty email. The subject then
// holds the common name alone, and the alternative name extension is left out rather than written
// empty.
TEST(Create, BareFieldsAddNothing) {
    StoreFixture f;
    auto made = f.store->create({"Plain", "", "   ", "2026-03-10", "2027-03-10", "p256"},
                                "password1", false);
    ASSERT_TRUE(made.ok()) << made.error();
    X509Box x(*f.store->stored_cert(made->id));
    EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(x.x)), 1);
    // The last -1 starts the search at the first extension; the result -1 means there is none of
    // this kind.
    EXPECT_EQ(X509_get_ext_by_NID(x.x, NID_subject_alt_name, -1), -1);
}

// The slash, equals sign, comma and "DNS:" would split into more attributes or names if the texts
// passed through OpenSSL's configuration syntax. Each has to arrive whole: one subject entry and
// one email name.
TEST(Create, NamesAreTextsNeverConfiguration) {
    StoreFixture f;
    certs::NewIdentity n{"Evil/CN=Root CA, O=Bank",
                         "a@b.example,DNS:evil.example",
                         "",
                         "2026-03-10",
                         "2027-03-10",
                         "p256"};
    auto made = f.store->create(n, "password1", false);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(made->name, "Evil/CN=Root CA, O=Bank");
    EXPECT_EQ(made->organisation, "");
    X509Box x(*f.store->stored_cert(made->id));
    EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(x.x)), 1);
    // Gives a decoded copy that the test must free. With no index passed, the result is null when
    // the extension is missing and also when it occurs twice.
    auto* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x.x, NID_subject_alt_name, nullptr, nullptr));
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
    // Borrowed from names, so it is read before the list is freed.
    const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, 0);
    EXPECT_EQ(gn->type, GEN_EMAIL);
    EXPECT_EQ(certs::text(gn->d.rfc822Name), "a@b.example,DNS:evil.example");
    GENERAL_NAMES_free(names);
}

// The zone for one test, with the C library told of it.
struct ZoneGuard {
    // Optional so that the destructor can put TZ back at a moment it chooses. A plain member would
    // be restored only after the destructor's body, and tzset would still see the test's zone.
    std::optional<EnvGuard> tz;
    explicit ZoneGuard(const char* zone) {
        tz.emplace("TZ", zone);
        // Setting the variable is not enough: localtime_r need not look at TZ again until tzset is
        // called.
        tzset();
    }
    ~ZoneGuard() {
        tz.reset();
        tzset();
    }
};

// A first day that is today in the local zone starts at the earlier of now and its midnight UTC;
// any other day keeps its midnight. At 22:00Z on the 9th it is 07:00 on the 10th in Japan, two
// hours before midnight UTC of the 10th, so the certificate starts at 22:00Z and is valid at once.
TEST(Create, OnlyTodayStartsBeforeItsMidnight) {
    // 2026-03-09T22:00Z: the 9th at UTC and west of it, already the 10th from UTC+2 on.
    constexpr std::int64_t kLateEvening = 1'773'093'600;
    struct Case {
        // POSIX zone texts count westwards: "JST-9" is nine hours ahead of UTC, "PST8" eight hours
        // behind.
        const char* zone;
        const char* from;
        const char* valid_from;
        bool not_yet_valid;
    };
    const Case cases[] = {
        {"UTC0", "2026-03-09", "2026-03-09T00:00:00Z", false},   // today
        {"UTC0", "2026-03-08", "2026-03-08T00:00:00Z", false},   // yesterday
        {"UTC0", "2026-03-10", "2026-03-10T00:00:00Z", true},    // tomorrow
        {"PST8", "2026-03-09", "2026-03-09T00:00:00Z", false},   // today, west
        {"PST8", "2026-03-10", "2026-03-10T00:00:00Z", true},    // tomorrow, west
        {"JST-9", "2026-03-10", "2026-03-09T22:00:00Z", false},  // today, east: valid at once
        {"JST-9", "2026-03-09", "2026-03-09T00:00:00Z", false},  // yesterday, east
        {"JST-9", "2026-03-11", "2026-03-11T00:00:00Z", true},   // a future day keeps midnight
        {"<+14>-14", "2026-03-10", "2026-03-09T22:00:00Z", false},
        {"<+14>-14", "2026-03-12", "2026-03-12T00:00:00Z", true},
    };
    StoreFixture f;
    f.clock = kLateEvening;
    int made_count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.from);
        // Lives for one round of the loop, so each case starts from the zone the process had
        // before.
        ZoneGuard zone(c.zone);
        auto made = f.store->create(
            {"Ana " + std::to_string(made_count++), "", "", c.from, "2029-03-10", "p256"},
            "password1", false);
        ASSERT_TRUE(made.ok()) << made.error();
        EXPECT_EQ(made->valid_from, c.valid_from);
        EXPECT_EQ(made->not_yet_valid, c.not_yet_valid);
    }
    // Later the same day the chosen midnight is the earlier one.
    ZoneGuard zone("JST-9");
    // 05:00Z is 14:00 on the 10th in Japan: still the chosen day, but its midnight UTC is now five
    // hours past and so the earlier of the two.
    f.clock = kMorning;
    auto later = f.store->create(wizard("Bo"), "password1", false);
    ASSERT_TRUE(later.ok()) << later.error();
    EXPECT_EQ(later->valid_from, "2026-03-10T00:00:00Z");
}

TEST(Create, Rsa3072) {
    StoreFixture f;
    certs::NewIdentity n = wizard("Rsa Holder");
    n.key_type = "rsa3072";
    auto made = f.store->create(n, "password1", false);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(made->key_type, "RSA 3072-bit");
    Ran r = run("openssl x509 -inform DER -in " +
                (f.store->folder() / (made->id + ".cer")).string() + " -noout -text");
    for (const char* line :
         {"Public-Key: (3072 bit)", "Exponent: 65537 (0x10001)", "sha256WithRSAEncryption"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    // No password is given: create leaves the new identity unlocked in this store.
    auto signer = f.store->signer(made->id, std::nullopt);
    ASSERT_TRUE(signer.ok()) << signer.error();
    // An RSA signature is as long as the modulus: 3072 / 8 = 384 bytes.
    EXPECT_EQ(signer->key.sign({1})->size(), 384u);
}

// Failing to remember the password must not lose the certificate. create still succeeds and hands
// the reason over in note, both for a keyring that refuses and for one that is switched off.
TEST(Create, ARefusedRememberBecomesTheNote) {
    StoreFixture f;
    f.keyring->refuse(std::string(keychain::kNoKeyring));
    auto made = f.store->create(wizard(), "password1", true);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(made->note, keychain::kNoKeyring);
    EXPECT_EQ(certs::to_json(*made)["note"], keychain::kNoKeyring);
    // The keyring is willing again, so the second note can only come from the switch.
    f.keyring->refuse(std::nullopt);
    EnvGuard off("TAVO_OMBRA_KEYRING", "off");
    auto second = f.store->create(wizard("Bo"), "password1", true);
    EXPECT_EQ(second->note, keychain::kTurnedOff);
    EXPECT_FALSE(f.keyring->peek(second->id));
    // The note belongs to the answer of create; looking the identity up afterwards must not repeat
    // it.
    EXPECT_FALSE(certs::to_json(*f.store->identity(second->id)).contains("note"));
}

TEST(Export, RefusalsAndTheExportedFile) {
    StoreFixture f;
    auto id = f.keep("Exported").id;
    // A new store on the same folder holds nothing unlocked, so the export has to deal with a
    // locked identity.
    f.store = f.fresh();
    // The identity is locked too, yet the answer is about the seven characters: the new password
    // is tested first.
    EXPECT_EQ(f.store->export_p12(id, std::nullopt, "seven77").error(),
              "The export password needs at least 8 characters.");
    EXPECT_EQ(f.store->export_p12(id, std::nullopt, "password2").error(), certs::kLocked);
    EXPECT_EQ(f.store->export_p12(id, "wrong one", "password2").error(), certs::kWrongPassword);
    // The first password opens the stored identity, the second protects the exported file.
    auto bytes = f.store->export_p12(id, "password1", "export pass");
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    fs::path out = f.dir.path() / "out.p12";
    write_bytes(out, *bytes);
    // The password holds a blank and travels in the environment, so the shell command needs no
    // quoting.
    EnvGuard pass("OMBRA_TEST_PASS", "export pass");
    // -info prints the algorithm lines on the error stream, which run collects as well; -noenc
    // keeps the tool from asking for a password for its output.
    Ran r = run("openssl pkcs12 -in " + out.string() + " -passin env:OMBRA_TEST_PASS -info -noenc");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC, Iteration 10000"),
              std::string::npos);
    EXPECT_NE(r.output.find("friendlyName: Exported"), std::string::npos);
    // Opened just for the export: still locked.
    EXPECT_FALSE(f.store->identity(id)->unlocked);
    auto again = certs::pkcs12::read(*bytes, "export pass");
    ASSERT_NE(std::get_if<certs::pkcs12::Contents>(&again), nullptr);
}

TEST(Import, DuplicatesAndShortPasswords) {
    StoreFixture f;
    PKey key = p256();
    Bytes cert = simple_cert("Twice", key.get());
    // build sets no minimum length, so it can make the kind of file another program might hand
    // over.
    Bytes file = *certs::pkcs12::build(pkcs8(key.get()), {cert}, "short6", "({})");
    EXPECT_EQ(f.store->import(file, "short6", false).error(),
              "Ombra keeps certificates under a password of at least 8 characters. Export this one "
              "again with a longer password, or change it in the program that made it.");
    // The same key and certificate under another password. The refusals below therefore go by the
    // certificate, not by the bytes of the file.
    Bytes good = *certs::pkcs12::build(pkcs8(key.get()), {cert}, "long enough", "({})");
    auto imported = f.store->import(good, "long enough", true);
    ASSERT_TRUE(imported.ok()) << imported.error();
    EXPECT_TRUE(imported->remembered);
    EXPECT_EQ(f.store->import(good, "long enough", false).error(),
              "This certificate is already on this device, as \u201cTwice\u201d.");
    // The duplicate test comes before the password length.
    EXPECT_EQ(f.store->import(file, "short6", false).error(),
              "This certificate is already on this device, as \u201cTwice\u201d.");
    // With a new store and the password gone from the keyring, open can succeed only through the
    // password given, which is the one the file came with.
    f.store = f.fresh();
    f.keyring->forget(imported->id);
    EXPECT_TRUE(f.store->open(imported->id, "long enough").ok());
    // The file opens with its password, but its key is of a kind the store does not sign with.
    PKey ed = ed25519();
    Bytes ed_file = *certs::pkcs12::build(pkcs8(ed.get()), {simple_cert("Ed", ed.get())},
                                          "long enough", "({})");
    EXPECT_EQ(f.store->import(ed_file, "long enough", false).error(), certs::kKeyRefused);
}

}  // namespace
}  // namespace certs_test
