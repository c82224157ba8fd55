// The strict URL-safe base64 of the records and the grouped base32 of recovery keys.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>

#include "support.hpp"
#include "tavo-vault/b32.hpp"
#include "tavo-vault/b64.hpp"
#include "tavo-vault/random.hpp"

using namespace tavo_vault;
using namespace vault_test;

namespace {

// OpenSSL's standard base64, turned into the URL-safe unpadded form.
std::string openssl_b64url(const tavo::Bytes& bytes) {
    // Room for four characters per three bytes begun, plus the NUL that EVP_EncodeBlock writes and
    // the resize drops.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    std::replace(out.begin(), out.end(), '+', '-');
    std::replace(out.begin(), out.end(), '/', '_');
    // For empty text the search gives npos, and npos + 1 wraps to 0, so the erase starts at the
    // beginning and removes nothing.
    out.erase(out.find_last_not_of('=') + 1);
    return out;
}

// The span has a fixed size and the vector's length is not checked, so `b` must hold at least
// kRecoveryBytes bytes.
b32::RecoveryBytes sixteen(const tavo::Bytes& b) {
    return b32::RecoveryBytes(
        std::span<const std::uint8_t, kRecoveryBytes>(b.data(), kRecoveryBytes));
}

}  // namespace

TEST(Base64Url, RoundTripsAndMatchesOpenSsl) {
    // Lengths 0 to 50 meet each remainder modulo 3 many times, so endings of two, three and four
    // characters are all compared.
    for (std::size_t len = 0; len <= 50; ++len) {
        tavo::Bytes bytes(len);
        ASSERT_TRUE(random::fill(bytes));
        const auto text = b64::encode(bytes);
        EXPECT_EQ(text, openssl_b64url(bytes)) << len;
        auto back = b64::decode(text);
        ASSERT_TRUE(back) << len;
        EXPECT_EQ(*back, bytes) << len;
    }
}

TEST(Base64Url, RefusesAllButTheOneCanonicalText) {
    const char* refused[] = {
        "AA==",    // padding
        "AAA=",    // padding
        "=",       // padding alone
        "A",       // a lone last character
        "AAAAA",   // likewise after a full quantum
        "AB",      // spare bits 0001
        "AAB",     // spare bits 01
        "AA+/",    // standard alphabet
        "AA A",    // white space
        "AAAA\n",  // a line break
        "AA\xC3\xA9",
    };
    for (const char* text : refused) EXPECT_FALSE(b64::decode(text)) << text;
    EXPECT_EQ(b64::decode(""), tavo::Bytes{});
    // "AQ" is 000000 010000: the first eight bits make 1 and the four spare bits are zero, as they
    // must be. "-_8" is 62, 63, 60, which gives fb ff and two zero spare bits.
    EXPECT_EQ(b64::decode("AQ"), tavo::Bytes{1});
    EXPECT_EQ(b64::decode("-_8"), (tavo::Bytes{0xfb, 0xff}));
}

TEST(Base32Grouped, EncodesRfc4648InGroupsOfFour) {
    struct Case {
        tavo::Bytes bytes;
        const char* text;
    };
    tavo::Bytes counting(16);
    for (int i = 0; i < 16; ++i) counting[i] = static_cast<std::uint8_t>(i);
    // Sixteen bytes are 128 bits, so 26 characters with two spare bits. In the all-ones case the
    // last character holds 111 followed by two zeros, which is 28, written "4".
    const Case cases[] = {
        {tavo::Bytes(16, 0x00), "AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AA"},
        {tavo::Bytes(16, 0xff), "7777-7777-7777-7777-7777-7777-74"},
        {counting, "AAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-B4"},
    };
    for (const auto& c : cases) {
        auto b = sixteen(c.bytes);
        EXPECT_EQ(b32::encode_grouped(b.span()).view(), c.text);
        auto back = b32::decode_grouped(c.text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(to_hex(back->span()), to_hex(c.bytes));
    }
}

TEST(Base32Grouped, RoundTripsRandomKeys) {
    for (int i = 0; i < 200; ++i) {
        b32::RecoveryBytes b;
        ASSERT_TRUE(random::fill(b.writable()));
        auto text = b32::encode_grouped(b.span());
        // 26 characters and 6 hyphens make 32.
        ASSERT_EQ(text.view().size(), 32u);
        auto back = b32::decode_grouped(text.view());
        ASSERT_TRUE(back);
        EXPECT_TRUE(std::equal(back->span().begin(), back->span().end(), b.span().begin()));
    }
}

TEST(Base32Grouped, ReadsTheWaysPeopleTypeIt) {
    const std::string canonical = "AAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-B4";
    // Case, hyphens and blanks must not matter wherever they stand, even inside a group or at the
    // end. Some literals are split because a hex escape takes in all hex digits after it: unsplit,
    // \xA0 would swallow the "EA" of "EAYE".
    const char* typed[] = {
        "aaaq-eaye-auda-ocaj-bifq-ydio-b4",
        "AAAQEAYEAUDAOCAJBIFQYDIOB4",
        "AAAQ EAYE AUDA OCAJ BIFQ YDIO B4",
        "  AAAQ-EAYE\nAUDA-OCAJ\r\nBIFQ-YDIO-B4\n",
        "AAAQ\tEAYE\vAUDA\fOCAJ-BIFQ-YDIO-B4",
        "AAAQ\xC2\xA0"
        "EAYE\xE3\x80\x80"
        "AUDA\xE2\x80\xA8OCAJ\xC2\x85"
        "BIFQ\xE1\x9A\x80YDIO\xE2\x80\xAF"
        "B4",  // no-break, ideographic, line separator, NEL, ogham, narrow no-break
        "A-a-A-q-EAYEAUDAOCAJBIFQYDIOB4--",
    };
    auto want = b32::decode_grouped(canonical);
    ASSERT_TRUE(want);
    for (const char* text : typed) {
        auto got = b32::decode_grouped(text);
        ASSERT_TRUE(got) << text;
        EXPECT_EQ(to_hex(got->span()), to_hex(want->span())) << text;
    }
}
