/*
 * Checks RIPEMD-160 against digests of known messages fed in pieces of many sizes, and the
 * comparison of a digest with hex text. The context carries the state from call to call, so the
 * order is fixed: init, any number of updates, final, and then the digest is read from the
 * context. digest_hex does this for one message and piece size.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/ripemd160.h"

static std::string digest_hex(const std::string &data, size_t piece) {
    Ripemd160Context context;
    ripemd160_init(&context);
    // An empty message skips the loop, so final must cope with no update before it.
    for (size_t at = 0; at < data.size(); at += piece) {
        // The last piece is what remains: 56 bytes in pieces of 55 go as 55 and 1.
        size_t n = data.size() - at < piece ? data.size() - at : piece;
        ripemd160_update(&context, data.data() + at, n);
    }
    ripemd160_final(&context);
    char hex[41];
    ripemd160_to_hex(context.digest, hex);
    return hex;
}

TEST(Ripemd160, PublishedVectorsInAnyPieces) {
    struct Case {
        std::string message;
        const char *digest;
    };
    const Case cases[] = {
        {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        {std::string(1000000, 'a'), "52783243c1697bdbe16d37f97f68f08325dc1528"},
    };
    // Sizes lie around the 64-byte block and around 56, where the padding's 8-byte length no
    // longer fits the same block. The largest passes each message in one call.
    const size_t pieces[] = {1, 3, 55, 56, 63, 64, 65, 1000, 1 << 20};
    for (const Case &c : cases) {
        for (size_t piece : pieces) {
            if (c.message.size() > 100000 && piece < 55) continue;  // slow and adds nothing
            SCOPED_TRACE(c.message.substr(0, 20) + " in pieces of " + std::to_string(piece));
            EXPECT_EQ(digest_hex(c.message, piece), c.digest);
        }
    }
}

TEST(Ripemd160, MatchesHexInEitherCase) {
    Ripemd160Context context;
    ripemd160_init(&context);
    ripemd160_update(&context, "abc", 3);
    ripemd160_final(&context);
    EXPECT_EQ(ripemd160_matches_hex("8eb208f7e05d987a9b044a8e98c6b087f15a0bfc", context.digest), 1);
    EXPECT_EQ(ripemd160_matches_hex("8EB208F7E05D987A9B044A8E98C6B087F15A0BFC", context.digest), 1);
    // Only the last digit differs, so a comparison that stops early would miss it.
    EXPECT_EQ(ripemd160_matches_hex("8eb208f7e05d987a9b044a8e98c6b087f15a0bfd", context.digest), 0);
    EXPECT_EQ(ripemd160_matches_hex("8eb208f7e05d987a9b04", context.digest), 0);  // short text
    EXPECT_EQ(ripemd160_matches_hex("8eb208f7e05d987a9b044a8e98c6b087f15a0bf", context.digest), 0);
    EXPECT_EQ(ripemd160_matches_hex("", context.digest), 0);
}
