/*
 * Checks that encoding then decoding returns the original bytes for inputs of 0 to 39 bytes, that
 * encoding matches known padded strings, and that strict decoding rejects bad input by throwing
 * Base64Error with an exact message.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

using namespace kestrane;

TEST(Base64, RoundTripsEveryTailLength)
{
    std::vector<u8> bytes;
    // Lengths 0 to 39 cover each remainder mod 3 many times; the bytes come from n * 73 + 5
    // truncated to 8 bits.
    for (int n = 0; n < 40; ++n) {
        const std::string text = encodeBase64(bytes.data(), bytes.size());
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(decodeBase64(text), bytes) << text;
        bytes.push_back(u8(n * 73 + 5));
    }
    EXPECT_EQ(encodeBase64(reinterpret_cast<const u8*>("foobar"), 6), "Zm9vYmFy");
    // Two input bytes leave one padding character.
    EXPECT_EQ(encodeBase64(reinterpret_cast<const u8*>("fo"), 2), "Zm8=");
}

TEST(Base64, StrictDecodingErrors)
{
    // The rejected inputs are a newline, a character outside the alphabet, missing, inner or
    // misplaced padding, and a final block of one symbol.
    const std::pair<const char*, const char*> cases[] = {
        {"Zm9v\nYmFy", "parse error: character [10 '\n'] out of bounds"},
        {"Zm9-", "parse error: character [45 '-'] out of bounds"},
        {"Zm8", "parse error: codec expects padded input string but padding was invalid"},
        {"Zm8=Zm8=", "parse error: codec expects padded input string but padding was invalid"},
        {"Z=m8", "parse error: codec expects padded input string but padding was invalid"},
        {"Zm9vY===", "invalid number of symbols in last base64 block: found 1, expected 2 or 3"},
        {"Zm9vY", "invalid number of symbols in last base64 block: found 1, expected 2 or 3"},
        {"====", "parse error: codec expects padded input string but padding was invalid"},
    };
    for (const auto& [text, message] : cases) {
        try {
            decodeBase64(text);
            // This line is reached only when decoding returns; an exception of another type would
            // end the test as a failure.
            ADD_FAILURE() << "accepted " << text;
        } catch (const Base64Error& e) {
            EXPECT_EQ(std::string(e.what()), message) << text;
        }
    }
}
