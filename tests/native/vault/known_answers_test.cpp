// Published vectors for the three primitives, and the argon2 program as an outside oracle.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "support.hpp"
#include "tavo-vault/gcm.hpp"
#include "tavo-vault/kdf.hpp"
#include "tavo-vault/vault.hpp"

using namespace tavo_vault;
using namespace vault_test;

namespace {

// `to` is not included, and both bounds are ints so that 0x100 can be given to end a range with
// the byte 0xff.
tavo::Bytes range(int from, int to) {
    tavo::Bytes b;
    for (int i = from; i < to; ++i) b.push_back(static_cast<std::uint8_t>(i));
    return b;
}

}  // namespace

TEST(KnownAnswers, HkdfSha256Rfc5869) {
    struct Case {
        const char* name;
        tavo::Bytes ikm, salt, info;
        std::string okm;
    };
    const Case cases[] = {
        {"A.1 basic", tavo::Bytes(22, 0x0b), range(0x00, 0x0d), range(0xf0, 0xfa),
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"A.2 long inputs", range(0x00, 0x50), range(0x60, 0xb0), range(0xb0, 0x100),
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb4"
         "1c65e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"A.3 empty salt and info",
         tavo::Bytes(22, 0x0b),
         {},
         {},
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        // The output's size tells the derivation how much to produce, so it is taken from the
        // expected hex at two digits a byte. The 84 digits of A.1 ask for 42 bytes.
        tavo::Bytes out(c.okm.size() / 2);
        ASSERT_TRUE(kdf::hkdf_sha256(c.ikm, c.salt, c.info, out)) << c.name;
        EXPECT_EQ(to_hex(out), c.okm) << c.name;
    }
}

// The AES-256 case with associated data from the GCM submission (McGrew and Viega, test 16).
TEST(KnownAnswers, Aes256GcmWithAad) {
    const auto key = from_hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const auto iv = from_hex("cafebabefacedbaddecaf888");
    const auto plain = from_hex(
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
        "49a6b525b16aedf5aa0de657ba637b39");
    const auto aad_bytes = from_hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    const std::string aad(aad_bytes.begin(), aad_bytes.end());
    // The 60 bytes of ciphertext come first and the 16-byte tag last, 76 bytes in all, which is
    // the layout encrypt must return.
    const std::string sealed =
        "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
        "56828838c5f61e6393ba7a0abcc9f662"
        "76fc6ece0f4e1768cddf8853bb2d551b";
    // Both spans point into `key` and `iv` without copying, so those vectors have to outlive them.
    std::span<const std::uint8_t, kKeySize> k(key.data(), kKeySize);
    std::span<const std::uint8_t, kNonceSize> n(iv.data(), kNonceSize);

    auto encrypted = gcm::encrypt(k, n, aad, plain);
    ASSERT_TRUE(encrypted);
    EXPECT_EQ(to_hex(*encrypted), sealed);

    // The published bytes, not the ones just encrypted, are wrapped in an envelope, so opening is
    // tested independently of encrypt.
    const Key vault_key(k);
    const auto envelope = Envelope::make(n, from_hex(sealed));
    auto opened = open(vault_key, aad, envelope);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plain);

    std::string other_aad = aad;
    // One changed bit in the associated data makes the tag fail, and that is reported with the
    // same error as a wrong key.
    other_aad.back() ^= 1;
    EXPECT_EQ(failure(open(vault_key, other_aad, envelope)), Error::WrongSecret);
}

TEST(KnownAnswers, Argon2idRfc9106) {
    // Each input has its own fill byte, so swapping two of them would change the tag. The costs
    // are 32 KiB of memory, 3 passes and 4 lanes.
    const tavo::Bytes password(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
    tavo::Bytes tag(32);
    ASSERT_TRUE(kdf::argon2id({password, salt, secret, ad, {32, 3, 4}}, tag));
    EXPECT_EQ(to_hex(tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// Debian's argon2 program, fed the same passphrase bytes (not normalised, not trimmed).
TEST(KnownAnswers, PassphraseKeyMatchesArgon2Program) {
    if (!std::filesystem::exists("/usr/bin/argon2")) GTEST_SKIP() << "argon2 program missing";
    const std::string passphrase = " pässwörd\xE2\x80\x83 ";  // with an em space, both ends blank
    const std::string salt = "sixteen-byte-slt";
    const KdfSettings cost{kdf::kMinMemoryKiB, 2, 2};
    // printf '%s' adds no line break, which would otherwise be hashed as part of the passphrase.
    // The passphrase stands in single quotes and so must not contain one. The 2 passes and 2 lanes
    // are written out here and have to be changed together with `cost`; -r prints just the hex.
    const std::string command = "printf '%s' '" + passphrase + "' | /usr/bin/argon2 " + salt +
                                " -id -t 2 -k " + std::to_string(cost.m) + " -p 2 -l 32 -r";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
    ASSERT_EQ(pclose(pipe), 0);
    std::string theirs(line);
    theirs.erase(theirs.find_last_not_of("\r\n") + 1);

    // The fixed-size span does not check the length, so the salt text must have at least kSaltSize
    // characters; it has 16.
    auto ours = kdf::passphrase_key(
        passphrase, std::span<const std::uint8_t, kSaltSize>(bytes_of(salt).data(), kSaltSize),
        cost);
    ASSERT_TRUE(ours);
    EXPECT_EQ(to_hex(ours->span()), theirs);
}
