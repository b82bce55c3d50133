// Property lists crafted to exhaust the reader: shared, cyclic or deep
// containers, expansions far beyond the file, deep XML. Each is refused
// quickly and with little memory; lists of the same shapes within the
// limits still read.
#include "platform/property_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

using kestrane::platform::PropertyList;
namespace limits = kestrane::platform::propertyListLimits;

namespace {

// A binary list written object by object, references and offsets 4 bytes wide.
class BinaryList {
public:
    std::uint32_t string(const std::string& text) { return add(marked(0x50, text.size(), text)); }
    std::uint32_t array(const std::vector<std::uint32_t>& refs) { return add(marked(0xa0, refs.size(), words(refs))); }
    std::uint32_t dictionary(const std::vector<std::uint32_t>& keys, const std::vector<std::uint32_t>& values)
    {
        std::vector<std::uint32_t> refs = keys;
        refs.insert(refs.end(), values.begin(), values.end());
        return add(marked(0xd0, keys.size(), words(refs)));
    }
    // Reserves an object to fill in later (for references to itself).
    std::uint32_t reserve() { return add({}); }
    void set(std::uint32_t index, const std::vector<std::uint32_t>& arrayRefs) { objects[index] = marked(0xa0, arrayRefs.size(), words(arrayRefs)); }

    std::vector<char> bytes(std::uint32_t top) const
    {
        std::string out = "bplist00";
        std::vector<std::uint32_t> offsets;
        for (const std::string& o : objects) {
            offsets.push_back(std::uint32_t(out.size()));
            out += o;
        }
        const std::uint64_t table = out.size();
        out += words(offsets);
        out += std::string(6, '\0');
        out += char(4);
        out += char(4);
        out += bigEndian(objects.size(), 8) + bigEndian(top, 8) + bigEndian(table, 8);
        return std::vector<char>(out.begin(), out.end());
    }

private:
    std::vector<std::string> objects;

    std::uint32_t add(std::string object)
    {
        objects.push_back(std::move(object));
        return std::uint32_t(objects.size() - 1);
    }
    static std::string bigEndian(std::uint64_t v, int width)
    {
        std::string s;
        for (int i = width - 1; i >= 0; --i)
            s += char((v >> (8 * i)) & 0xff);
        return s;
    }
    static std::string words(const std::vector<std::uint32_t>& v)
    {
        std::string s;
        for (std::uint32_t x : v)
            s += bigEndian(x, 4);
        return s;
    }
    static std::string marked(unsigned kind, std::size_t count, const std::string& body)
    {
        if (count < 15)
            return std::string(1, char(kind | count)) + body;
        return std::string(1, char(kind | 0x0f)) + char(0x12) + bigEndian(count, 4) + body;
    }
};

struct Timed {
    bool parsed;
    double seconds;
};

Timed parseTimed(const std::vector<char>& bytes)
{
    const auto start = std::chrono::steady_clock::now();
    const bool parsed = PropertyList::parse(bytes.data(), bytes.size()).has_value();
    return {parsed, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

std::vector<char> textBytes(const std::string& s) { return std::vector<char>(s.begin(), s.end()); }

// Arrays nested `depth` deep around one string.
std::vector<char> nestedBinary(int depth)
{
    BinaryList list;
    std::uint32_t inner = list.string("x");
    for (int d = 0; d < depth; ++d)
        inner = list.array({inner});
    return list.bytes(inner);
}

std::string nestedXml(int depth, const std::string& open = "<array>", const std::string& close = "</array>")
{
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int d = 0; d < depth; ++d)
        xml += open;
    xml += "<string>x</string>";
    for (int d = 0; d < depth; ++d)
        xml += close;
    return xml + "</plist>";
}

} // namespace

TEST(PropertyListLimits, SharedOrCyclicContainersAreRefused)
{
    // 24 arrays, each holding the one before four times: 4^24 copies.
    BinaryList shared;
    std::uint32_t inner = shared.string("x");
    for (int level = 0; level < 24; ++level)
        inner = shared.array({inner, inner, inner, inner});
    const Timed s = parseTimed(shared.bytes(inner));
    EXPECT_FALSE(s.parsed);
    EXPECT_LT(s.seconds, 1.0);

    BinaryList cyclic;
    const std::uint32_t self = cyclic.reserve();
    cyclic.set(self, {self});
    EXPECT_FALSE(parseTimed(cyclic.bytes(self)).parsed);

    // Two arrays that hold each other.
    BinaryList pair;
    const std::uint32_t a = pair.reserve(), b = pair.reserve();
    pair.set(a, {b});
    pair.set(b, {a});
    EXPECT_FALSE(parseTimed(pair.bytes(a)).parsed);

    // Writers share repeated strings: a dictionary of 1000 keys whose values
    // are all one string reads.
    BinaryList strings;
    const std::uint32_t value = strings.string("same");
    std::vector<std::uint32_t> keys, values;
    for (int k = 0; k < 1000; ++k) {
        keys.push_back(strings.string("key" + std::to_string(k)));
        values.push_back(value);
    }
    const std::uint32_t dict = strings.dictionary(keys, values);
    const std::vector<char> bytes = strings.bytes(dict);
    const auto list = PropertyList::parse(bytes.data(), bytes.size());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->root().members().size(), 1000u);
    EXPECT_EQ(list->root().member("key999").utf8(), "same");
}

TEST(PropertyListLimits, DeepNestingIsRefusedInBothForms)
{
    const int limit = int(limits::maxDepth);
    EXPECT_TRUE(parseTimed(nestedBinary(limit)).parsed);
    EXPECT_FALSE(parseTimed(nestedBinary(limit + 1)).parsed);
    // 100,000 levels: far beyond any stack, refused before libplist sees it.
    const Timed deepBinary = parseTimed(nestedBinary(60000));
    EXPECT_FALSE(deepBinary.parsed);
    EXPECT_LT(deepBinary.seconds, 1.0);

    // XML levels count every element, the plist element and the innermost
    // string included.
    EXPECT_TRUE(parseTimed(textBytes(nestedXml(limit - 2))).parsed);
    EXPECT_FALSE(parseTimed(textBytes(nestedXml(limit - 1))).parsed);
    const Timed deepXml = parseTimed(textBytes(nestedXml(60000)));
    EXPECT_FALSE(deepXml.parsed);
    EXPECT_LT(deepXml.seconds, 1.0);
    // Self-closing tags, comments, declarations and quoted ">" open no level;
    // a quoted "/>" does not close a start tag.
    EXPECT_TRUE(parseTimed(textBytes(nestedXml(limit - 2, "<!-- <array> --><array><dict/>", "</array>"))).parsed);
    EXPECT_FALSE(parseTimed(textBytes(nestedXml(limit, "<array a=\"/>\">", "</array>"))).parsed);
}

TEST(PropertyListLimits, ExpansionBeyondTheBoundIsRefused)
{
    // A 64 KiB string referenced 400 times: 25 MiB once expanded.
    BinaryList big;
    const std::uint32_t text = big.string(std::string(64 * 1024, 'a'));
    const std::uint32_t many = big.array(std::vector<std::uint32_t>(400, text));
    EXPECT_FALSE(parseTimed(big.bytes(many)).parsed);
    // 100 times (6.25 MiB) reads.
    BinaryList fits;
    const std::uint32_t t = fits.string(std::string(64 * 1024, 'a'));
    EXPECT_TRUE(parseTimed(fits.bytes(fits.array(std::vector<std::uint32_t>(100, t)))).parsed);
}

TEST(PropertyListLimits, ListsUpToTheFileCapReadQuickly)
{
    // The largest XML list accepted, of short entries (quadratic parsers
    // showed at many entries).
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
    const std::string tail = "</dict></plist>";
    for (int k = 0; xml.size() + tail.size() + 64 < PropertyList::maxFileBytes; ++k)
        xml += "<key>k" + std::to_string(k) + "</key><string>v</string>";
    xml += tail;
    ASSERT_LE(xml.size(), PropertyList::maxFileBytes);
    const Timed t = parseTimed(textBytes(xml));
    EXPECT_TRUE(t.parsed);
    EXPECT_LT(t.seconds, 10.0);
    xml.insert(xml.size() - tail.size(), std::string(PropertyList::maxFileBytes, ' '));
    EXPECT_FALSE(parseTimed(textBytes(xml)).parsed);
}
