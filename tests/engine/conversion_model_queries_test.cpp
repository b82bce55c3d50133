/*
 * These tests query a tiny voice model that is built with a singer name table and JSON metadata.
 * Func_b8d5dd29 and Func_e7f8fafc give the size of one element of a named metadata array and copy
 * it. Func_31c06042 and Func_3be9b737 do the same for a singer name chosen by id. Every copy goes
 * into a Buffer whose canary bytes past the capacity must stay untouched.
 */
#include "model_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace kestrane;

namespace {

// Canary bytes fill the buffer past the caller's capacity, so any write beyond it shows up.
constexpr u8 canary = 0xA5;
constexpr std::size_t canaryBytes = 16;

// Two singers share id 0 and one has id -1. Passing nullopt builds a model with no singer table at
// all.
test::VoiceModelHandle queryModel(std::optional<NameTable> singers = NameTable{{"bob", 0}, {"alice", 0}, {"carol", 2}, {"dave", -1}})
{
    writer::VoiceModelParts parts = writer::voiceModelPreset(writer::ModelSize::tiny, 2);
    parts.singers = std::move(singers);
    picojson::value metadata;
    // "Value" mixes a number, a string, a bool, null, an array, an object and an empty string.
    // "value" is a separate key, and the other keys hold non-array values.
    const std::string text = R"({"Value": [1.5, "abc", true, null, [1], {}, ""],
                                 "Object": {"a": [1]}, "Number": 3, "String": "s", "value": [2.5]})";
    EXPECT_EQ(picojson::parse(metadata, text), "");
    parts.metadata = metadata.get<picojson::object>();
    return test::createVoiceModel(test::voiceModelBytes(parts));
}

// The caller's buffer of `capacity` bytes followed by a canary.
struct Buffer {
    std::vector<u8> bytes;
    // A negative capacity leaves only the canary bytes.
    explicit Buffer(i32 capacity) : bytes(std::size_t(std::max(capacity, 0)) + canaryBytes, canary) {}
    bool canaryIntact(i32 capacity) const
    {
        for (std::size_t i = std::size_t(std::max(capacity, 0)); i < bytes.size(); ++i)
            if (bytes[i] != canary)
                return false;
        return true;
    }
};

TEST(ConversionModelQueries, MetadataTable)
{
    const auto model = queryModel();
    ASSERT_NE(model, nullptr);
    const double number = 1.5;
    // A number element is expected as the 8 bytes of the double 1.5 in host byte order.
    std::string numberBytes(8, '\0');
    std::memcpy(numberBytes.data(), &number, 8);
    struct Case {
        const char* name;
        i32 index;
        i32 capacity;
        i32 size;                // Func_b8d5dd29
        i32 result;              // Func_e7f8fafc
        std::string written;     // the buffer's first `capacity` bytes after a successful copy
        i32 lengthAfter;
    };
    // A number's size is 8 and a string's size is its length with no terminator. A capacity below
    // the size fails. On success, length becomes 8 for a number and the capacity for a string,
    // which is zero-filled. On failure, length keeps the capacity passed in.
    const Case cases[] = {
        {"Value", 0, 8, 8, 0, numberBytes, 8},
        {"Value", 0, 64, 8, 0, numberBytes, 8},
        {"Value", 0, 7, 8, -1, "", 7},
        {"Value", 1, 3, 3, 0, "abc", 3},                       // no terminator
        {"Value", 1, 5, 3, 0, std::string("abc\0\0", 5), 5},   // zero-filled to the capacity
        {"Value", 1, 2, 3, -1, "", 2},
        {"Value", 1, 0, 3, -1, "", 0},
        {"Value", 1, -1, 3, -1, "", -1},
        {"Value", 0, -8, 8, -1, "", -8},
        {"Value", 0, std::numeric_limits<i32>::min(), 8, -1, "", std::numeric_limits<i32>::min()},
        {"Value", 6, 0, 0, 0, "", 0},                          // empty string into an empty buffer
        {"Value", 6, 2, 0, 0, std::string("\0\0", 2), 2},
        {"Value", 2, 8, -1, -1, "", 8},                        // true
        {"Value", 3, 8, -1, -1, "", 8},                        // null
        {"Value", 4, 8, -1, -1, "", 8},                        // array
        {"Value", 5, 8, -1, -1, "", 8},                        // object
        {"Value", 7, 8, -1, -1, "", 8},                        // past the end
        {"Value", -1, 8, -1, -1, "", 8},
        {"Value", std::numeric_limits<i32>::min(), 8, -1, -1, "", 8},
        {"VALUE", 0, 8, -1, -1, "", 8},                        // names match exactly
        {"value", 0, 8, 8, 0, "", 8},
        {"Object", 0, 8, -1, -1, "", 8},
        {"Number", 0, 8, -1, -1, "", 8},
        {"String", 0, 8, -1, -1, "", 8},
        {"Absent", 0, 8, -1, -1, "", 8},
    };
    for (const Case& c : cases) {
        const MetadataQuery query{c.name, c.index};
        EXPECT_EQ(Func_b8d5dd29(model.get(), &query), c.size) << c.name << "[" << c.index << "]";
        Buffer buffer(c.capacity);
        MetadataBuffer io{buffer.bytes.data(), c.capacity};
        EXPECT_EQ(Func_e7f8fafc(model.get(), &query, &io), c.result) << c.name << "[" << c.index << "] capacity " << c.capacity;
        EXPECT_EQ(io.length, c.lengthAfter) << c.name << "[" << c.index << "]";
        EXPECT_TRUE(buffer.canaryIntact(c.capacity)) << c.name << "[" << c.index << "] capacity " << c.capacity;
        // Rows with an empty written string, such as "value", are not compared byte by byte.
        if (c.result == 0 && !c.written.empty()) {
            EXPECT_EQ(std::string(buffer.bytes.begin(), buffer.bytes.begin() + std::ptrdiff_t(c.written.size())), c.written) << c.name;
        }
        // A failed copy must leave every byte as canary, even those within the capacity.
        if (c.result != 0) {
            EXPECT_TRUE(buffer.canaryIntact(0)) << c.name << ": nothing is written on failure";
        }
    }
    // A query with no name, or no query at all, gives -1.
    const MetadataQuery unnamed{nullptr, 0};
    EXPECT_EQ(Func_b8d5dd29(model.get(), &unnamed), -1);
    EXPECT_EQ(Func_b8d5dd29(model.get(), nullptr), -1);
    EXPECT_EQ(Func_e7f8fafc(model.get(), &unnamed, nullptr), -1);
}

TEST(ConversionModelQueries, SingerTable)
{
    const auto model = queryModel();
    ASSERT_NE(model, nullptr);
    struct Case {
        i32 id;
        i32 capacity;
        i32 length; // Func_31c06042
        i32 result; // Func_3be9b737
        std::string written;
    };
    // Unlike metadata, a short capacity cuts the name instead of failing. Capacity 0 succeeds and
    // writes nothing; a negative capacity fails. Ids 1 and 3 belong to no singer.
    const Case cases[] = {
        {0, 8, 5, 0, std::string("alice\0\0\0", 8)}, // first in name order of the two with id 0
        {0, 5, 5, 0, "alice"},                        // no terminator
        {0, 2, 5, 0, "al"},                           // cut to the capacity
        {0, 0, 5, 0, ""},
        {0, -1, 5, -1, ""},
        {0, std::numeric_limits<i32>::min(), 5, -1, ""},
        {2, 6, 5, 0, std::string("carol\0", 6)},
        {-1, 4, 4, 0, "dave"},
        {1, 8, -1, -1, ""},
        {3, 8, -1, -1, ""},
    };
    for (const Case& c : cases) {
        // The length query takes a u32 id, so id -1 arrives as 0xFFFFFFFF.
        EXPECT_EQ(Func_31c06042(model.get(), u32(c.id)), c.length) << c.id;
        Buffer buffer(c.capacity);
        EXPECT_EQ(Func_3be9b737(model.get(), c.id, reinterpret_cast<char*>(buffer.bytes.data()), c.capacity), c.result)
            << c.id << " capacity " << c.capacity;
        EXPECT_TRUE(buffer.canaryIntact(c.capacity)) << c.id << " capacity " << c.capacity;
        EXPECT_EQ(std::string(buffer.bytes.begin(), buffer.bytes.begin() + std::ptrdiff_t(c.written.size())), c.written) << c.id;
    }
    EXPECT_EQ(Func_31c06042(model.get(), 0xFFFFFFFFu), 4); // id -1 compared as 32 bits

    // Without a singer table, every id gives -1 from both queries.
    const auto noSingers = queryModel(std::nullopt);
    ASSERT_NE(noSingers, nullptr);
    char name[8];
    for (i32 id : {0, 1, -1}) {
        EXPECT_EQ(Func_31c06042(noSingers.get(), u32(id)), -1);
        EXPECT_EQ(Func_3be9b737(noSingers.get(), id, name, 8), -1);
    }
}

} // namespace
