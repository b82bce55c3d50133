/*
 * Turns raw model-file bytes into a parsed JSON document. readModelContainer checks its arguments,
 * returns short files as empty and passes unmarked files through unchanged. For a marked file, it
 * copies the body after the 16-byte header and unscrambles it with applyContainerKeystream, seeded
 * from header bytes 12..15 read little-endian. parseJsonText then parses the text through
 * BoundedParseContext, which builds picojson values like the default context but caps nesting and
 * rejects non-finite numbers. readModelDocument chains these steps and requires an object at the
 * top.
 */
#include "core/model_container.h"

#include "core/json_access.h"
#include "core/model_format.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kestrane {
namespace {

// An xorshift128 generator: each call shifts the four words along and returns the new w. The same
// seed always yields the same sequence, which is what lets one routine both scramble and
// unscramble.
struct Keystream {
    u32 x, y, z, w;

    explicit Keystream(u32 seed) : x(seed), y(format::keystreamY), z(format::keystreamZ), w(format::keystreamW) {}

    u32 next()
    {
        const u32 t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        return w;
    }
};

// Reads four bytes unconditionally; readModelContainer calls it only after checking that size is
// at least containerHeaderSize.
bool hasContainerMagic(const u8* bytes)
{
    for (const auto& magic : format::containerMagics)
        if (std::memcmp(bytes, magic, 4) == 0)
            return true;
    return false;
}

// Nesting depth beyond which a document is refused: model documents nest a
// handful of levels, and unbounded nesting would exhaust the stack.
constexpr int maxJsonDepth = 64;

// A parse context like the library's default one, with a depth limit that
// holds for objects as well as arrays, and with numbers beyond the double
// range refused (the library would otherwise fail with an empty message).
class BoundedParseContext {
public:
    BoundedParseContext(picojson::value* out, int depth) : out_(out), depth_(depth) {}

    bool set_null()
    {
        *out_ = picojson::value();
        return true;
    }
    bool set_bool(bool b)
    {
        *out_ = picojson::value(b);
        return true;
    }
    bool set_number(double f)
    {
        if (!std::isfinite(f))
            throw std::runtime_error("Number out of range.");
        *out_ = picojson::value(f);
        return true;
    }
    template <typename Iter>
    bool parse_string(picojson::input<Iter>& in)
    {
        *out_ = picojson::value(picojson::string_type, false);
        return picojson::_parse_string(out_->get<std::string>(), in);
    }
    bool parse_array_start()
    {
        // The top-level value sits at depth 0, and each nested context adds one, so a container
        // that would open at depth 64 is refused. Returning false stops the parse with the
        // library's error text.
        if (depth_ >= maxJsonDepth)
            return false;
        *out_ = picojson::value(picojson::array_type, false);
        return true;
    }
    template <typename Iter>
    bool parse_array_item(picojson::input<Iter>& in, std::size_t)
    {
        auto& a = out_->get<picojson::array>();
        // The element is appended first so that the nested context can write straight into it at
        // depth + 1.
        a.emplace_back();
        BoundedParseContext inner(&a.back(), depth_ + 1);
        return picojson::_parse(inner, in);
    }
    bool parse_array_stop(std::size_t) { return true; }
    bool parse_object_start()
    {
        if (depth_ >= maxJsonDepth)
            return false;
        *out_ = picojson::value(picojson::object_type, false);
        return true;
    }
    template <typename Iter>
    bool parse_object_item(picojson::input<Iter>& in, const std::string& key)
    {
        auto& o = out_->get<picojson::object>();
        // o[key] reuses an existing member, so a key that repeats in an object ends up holding the
        // last value parsed for it.
        BoundedParseContext inner(&o[key], depth_ + 1);
        return picojson::_parse(inner, in);
    }
    bool parse_object_stop() { return true; }

private:
    picojson::value* out_;
    int depth_;
};

} // namespace

void applyContainerKeystream(u8* data, std::size_t size, u32 seedWord)
{
    Keystream stream(seedWord);
    // Bytes are taken as little-endian 32-bit words, one keystream word per four bytes. For
    // example, size 10 uses one word each for bytes 0–3 and 4–7, then a third word whose low two
    // bytes cover bytes 8 and 9.
    const std::size_t words = size / 4;
    for (std::size_t i = 0; i < words; ++i) {
        const u32 k = stream.next();
        u8* p = data + 4 * i;
        p[0] ^= u8(k);
        p[1] ^= u8(k >> 8);
        p[2] ^= u8(k >> 16);
        p[3] ^= u8(k >> 24);
    }
    const std::size_t rest = size % 4;
    if (rest != 0) {
        const u32 k = stream.next();
        for (std::size_t j = 0; j < rest; ++j)
            data[4 * words + j] ^= u8(k >> (8 * j));
    }
}

std::vector<u8> readModelContainer(const u8* bytes, u64 size)
{
    // A u64 above INT64_MAX is what a negative signed count becomes when widened, so it is refused
    // before the pointer is looked at.
    if (size > u64(INT64_MAX))
        throw std::invalid_argument("Model size is negative.");
    if (size != 0 && bytes == nullptr)
        throw std::invalid_argument("Model data is null.");
    // Sizes 0 to 15 give empty text, which then fails in the parser inside readModelDocument
    // rather than here.
    if (size < format::containerHeaderSize)
        return {};
    if (!hasContainerMagic(bytes))
        return std::vector<u8>(bytes, bytes + size);

    // bodySize equals text.size(), so the whole copied body is unscrambled in place and the
    // caller's bytes are left untouched.
    const std::size_t bodySize = std::size_t(size - format::containerHeaderSize);
    std::vector<u8> text(bytes + format::containerHeaderSize, bytes + size);
    const u32 seed = u32(bytes[12]) | u32(bytes[13]) << 8 | u32(bytes[14]) << 16 | u32(bytes[15]) << 24;
    applyContainerKeystream(text.data(), bodySize, seed);
    return text;
}

std::string parseJsonText(picojson::value& out, const char* begin, const char* end)
{
    std::string error;
    // The library sets the error string only on failure. The exception thrown by set_number is not
    // caught here, so it propagates instead of being returned.
    BoundedParseContext context(&out, 0);
    picojson::_parse(context, begin, end, &error);
    return error;
}

picojson::value readModelDocument(const u8* bytes, u64 size)
{
    const std::vector<u8> text = readModelContainer(bytes, size);
    const char* begin = reinterpret_cast<const char*>(text.data());
    picojson::value document;
    const std::string error = parseJsonText(document, begin, begin + text.size());
    if (!error.empty())
        throw std::runtime_error(error);
    // asObject is called only for its type check; its result is discarded.
    asObject(document); // the top level must be an object
    return document;
}

} // namespace kestrane
