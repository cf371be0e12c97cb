/*
 * Pins fnv1a, sha256 and sha1 to known reference values and checks that a hash fed in pieces
 * equals the one made in a single call. The SHA digests are compared as lower-case hex, partly
 * through to_hex, so a fault in that encoder shows up here too.
 */
#include "base/hash.h"

#include "base/hex.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

using namespace std::string_view_literals;

TEST(Fnv1a, matches_the_reference_values_byte_by_byte) {
    // The sv suffix keeps a zero byte in the text. Without it the literal would end at the first
    // NUL, and "a\x00" would be hashed as "a".
    const struct {
        std::string_view bytes;
        std::uint64_t want;
    } cases[] = {
        {"", 0xcbf29ce484222325ULL},
        {"a", 0xaf63dc4c8601ec8cULL},
        {"foobar", 0x85944171f73967e8ULL},
        {"a\x00"sv, 0x089be207b544f1e4ULL},
        // A byte past 0x7F is taken unsigned, not sign-extended.
        {"\xff", 0xaf64724c8602eb6eULL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fnv1a(c.bytes), c.want) << c.bytes;
    // Keys of the UI framework are hashed while compiling.
    static_assert(fnv1a("") == 0xcbf29ce484222325ULL);
    static_assert(fnv1a("\xff") == 0xaf64724c8602eb6eULL);
    // The second argument is the state to go on from, so hashing "b" from the hash of "a" gives
    // the hash of "ab".
    static_assert(fnv1a("ab") == fnv1a("b", fnv1a("a")));
    static_assert(fnv1a("a") == fnv1a_mix(FNV1A_OFFSET, 'a'));
}

TEST(Sha256, one_shot_and_incremental_agree_with_the_reference) {
    const struct {
        std::string_view bytes;
        std::string_view want;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"a\x00"
         "b"sv,
         "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sha256_hex(c.bytes), c.want);
        EXPECT_EQ(to_hex(digest_bytes(sha256(c.bytes))), c.want);
        // One byte goes in at a time: "abc" takes three calls, and the empty text takes none, so
        // finish_hex must also work on an untouched object.
        Sha256 pieces;
        for (char byte : c.bytes)
            pieces.add(std::string_view(&byte, 1));
        EXPECT_EQ(pieces.finish_hex(), c.want);
    }
}

TEST(Sha256, add_u64_feeds_the_value_least_significant_byte_first) {
    Sha256 words;
    words.add_u64(0x0807060504030201ULL);
    EXPECT_EQ(words.finish_hex(), sha256_hex("\x01\x02\x03\x04\x05\x06\x07\x08"));
}

TEST(Sha1, matches_the_reference) {
    EXPECT_EQ(to_hex(digest_bytes(sha1("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

} // namespace
} // namespace kiv
