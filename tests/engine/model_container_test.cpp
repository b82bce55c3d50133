/*
 * Tests readModelContainer, which strips a 16-byte header and unscrambles the body with an
 * xorshift128 keystream seeded from the header, and readModelDocument, which parses the plain
 * bytes into a picojson object. referenceKeystream and header rebuild the format by hand, so the
 * expected bytes come from outside the code under test. The tests cover short and unknown-magic
 * inputs, bad arguments, word and tail handling, header bytes that are ignored, parser error text,
 * string escapes and very deep nesting.
 */
#include "core/model_container.h"
#include "core/model_format.h"
#include "model_writer/document_writer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kestrane;
using kestrane::test::bytesOf;

namespace {

// Independent keystream: the xorshift128 step written out as the format gives it.
std::vector<u32> referenceKeystream(u32 seed, std::size_t steps)
{
    // The seed replaces only the first state word. The other three start from the format
    // constants, and each step emits the new w.
    u32 x = seed, y = format::keystreamY, z = format::keystreamZ, w = format::keystreamW;
    std::vector<u32> out;
    for (std::size_t i = 0; i < steps; ++i) {
        const u32 t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        out.push_back(w);
    }
    return out;
}

// Builds a 16-byte header: four magic bytes, eight filler bytes of 0xEE and the seed little-endian
// in bytes 12 to 15. For example, seed 0x12345679 becomes 79 56 34 12.
std::vector<u8> header(const char* magic, u32 seed)
{
    std::vector<u8> h(16, 0xEE);
    std::memcpy(h.data(), magic, 4);
    for (int i = 0; i < 4; ++i)
        h[12 + i] = u8(seed >> (8 * i));
    return h;
}

} // namespace

TEST(ModelContainer, ShortAndPlainFiles)
{
    // Fifteen bytes are shorter than a header and give nothing, and sixteen bytes with a known
    // magic are a header with an empty body. An unknown magic returns the input unchanged.
    EXPECT_TRUE(readModelContainer(bytesOf("QPNV01234567890").data(), 15).empty());
    EXPECT_TRUE(readModelContainer(bytesOf("QPNV012345678901").data(), 16).empty());
    const auto plain = bytesOf("QPNW012345678901");
    EXPECT_EQ(readModelContainer(plain.data(), plain.size()), plain);
    EXPECT_TRUE(readModelContainer(nullptr, 0).empty());
}

TEST(ModelContainer, RefusesNegativeCountAndNullBeforeReading)
{
    // A negative 32-bit count widened with its sign; the pointer is never read.
    const i32 negative = -5;
    // Converted this way, -5 becomes 2^64 - 5 as a u64, and the call must throw
    // std::invalid_argument without reading address 8.
    EXPECT_THROW(readModelContainer(reinterpret_cast<const u8*>(8), u64(i64(negative))), std::invalid_argument);
    EXPECT_THROW(readModelContainer(nullptr, 100), std::invalid_argument);
}

TEST(ModelContainer, UnscramblesWordsAndTailWithTheKeystream)
{
    // The sizes cover a lone partial word, whole words and partial tails; 5 bytes need (5+3)/4 = 2
    // keystream words.
    for (std::size_t bodySize : {1u, 2u, 3u, 4u, 5u, 8u, 11u, 64u}) {
        SCOPED_TRACE(bodySize);
        const u32 seed = 0x12345678u + u32(bodySize);
        std::vector<u8> file = header("QTMG", seed);
        std::vector<u8> body(bodySize);
        for (std::size_t i = 0; i < bodySize; ++i)
            body[i] = u8(i * 37 + 1);
        file.insert(file.end(), body.begin(), body.end());

        const auto key = referenceKeystream(seed, (bodySize + 3) / 4);
        std::vector<u8> expected(body);
        for (std::size_t i = 0; i < bodySize; ++i)
            expected[i] ^= u8(key[i / 4] >> (8 * (i % 4)));
        EXPECT_EQ(readModelContainer(file.data(), file.size()), expected);
    }
}

TEST(ModelContainer, AllMagicsAlikeAndHeaderMiddleIgnored)
{
    const std::string text = "{\"a\":[1,2,3]}";
    std::vector<u8> reference;
    for (const auto& magic : format::containerMagics) {
        auto file = writer::packContainer(text, magic, 77);
        // Bytes 4 to 11 are overwritten after packing, and decoding must give the same text
        // regardless.
        for (int i = 4; i < 12; ++i)
            file[i] = u8(i * 13);
        const auto plain = readModelContainer(file.data(), file.size());
        EXPECT_EQ(std::string(plain.begin(), plain.end()), text) << magic;
    }
    const auto a = writer::packContainer(text, "QPNV", 1);
    const auto b = writer::packContainer(text, "QPNV", 2);
    // Byte 16 is the first body byte, scrambled by the first keystream word, which the seed
    // already changes.
    EXPECT_NE(a[16], b[16]) << "the seed word changes the keystream from the first step";
}

TEST(ModelDocument, ParsesObjectsAndReportsParserErrors)
{
    // Leading whitespace and text after the closing brace are both accepted.
    const auto ok = bytesOf("  {\"k\": 1} trailing text is ignored");
    EXPECT_TRUE(readModelDocument(ok.data(), ok.size()).is<picojson::object>());

    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"", "syntax error at line 1 near: "},
        {"[1, 2, 3, 4, 5, 6, 7, 8]", test::typeMismatchText("object")},
        {"{\"a\":\n tru }   ", "syntax error at line 2 near:  }    "},
        {"{\"a\": 1e999, \"b\": 2}", "Number out of range."},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        // Nonempty texts shorter than 16 bytes are padded with spaces to 16, and the padding
        // appears in the expected near text. The 15-byte second-line case gains one space.
        if (text.size() < 16 && !text.empty())
            text.append(16 - text.size(), ' ');
        const auto bytes = bytesOf(text);
        try {
            readModelDocument(bytes.data(), bytes.size());
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.text;
        }
    }
}

// Long string values with escapes decode as written, and a bad character in
// a string is reported at its own line and place.
TEST(ModelDocument, StringValuesReadAsWritten)
{
    // Runs of 5000 characters around the escapes exercise long strings; the u0041 escape must
    // decode to A and the escaped slash to a plain slash.
    const std::string run(5000, 'Q');
    const auto ok = bytesOf("{\"s\": \"" + run + "\\\"x\\\\y\\u0041\\n" + run + "\", \"t\": [\"\", \"e\\/\"]}");
    const picojson::value document = readModelDocument(ok.data(), ok.size());
    const picojson::object& o = document.get<picojson::object>();
    EXPECT_EQ(o.at("s").get<std::string>(), run + "\"x\\yA\n" + run);
    EXPECT_EQ(o.at("t").get<picojson::array>()[0].get<std::string>(), "");
    EXPECT_EQ(o.at("t").get<picojson::array>()[1].get<std::string>(), "e/");
    // A raw tab inside a string, a string left open to the end of input and an unknown escape are
    // each syntax errors, and the near text starts just past the offending character.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"{\"a\":\n\"xy\tz\"}       ", "syntax error at line 2 near: z\"}       "},
        {"{\"a\": \"open to the end", "syntax error at line 1 near: "},
        {"{\"a\": \"bad \\q escape\"}", "syntax error at line 1 near:  escape\"}"},
    };
    for (const auto& c : cases) {
        const auto bytes = bytesOf(c.text);
        try {
            readModelDocument(bytes.data(), bytes.size());
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.text;
        }
    }
}

TEST(ModelDocument, DeepNestingFailsCleanly)
{
    // 200000 unclosed arrays, or objects whose member opens another, must end in
    // std::runtime_error from the reader.
    for (const char* open : {"[", "{\"a\":"}) {
        std::string text;
        for (int i = 0; i < 200000; ++i)
            text += open;
        const auto bytes = bytesOf(text);
        EXPECT_THROW(readModelDocument(bytes.data(), bytes.size()), std::runtime_error) << open;
    }
}
