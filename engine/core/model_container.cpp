#include "core/model_container.h"

#include "core/json_access.h"
#include "core/model_format.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kestrane {
namespace {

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

// Moves the library's reader to a later position of its text (through the
// reader's own member, reached from a derived class).
struct ReaderPosition : picojson::input<const char*> {
    static void moveTo(picojson::input<const char*>& in, const char* to) { in.*(&ReaderPosition::cur_) = to; }
};

// The end of the run of characters a string holds verbatim from `from`: up to
// its closing quote, an escape or a control character, whichever comes first.
const char* endOfPlainRun(const char* from, const char* end) noexcept
{
    const void* quote = std::memchr(from, '"', std::size_t(end - from));
    const char* stop = quote != nullptr ? static_cast<const char*>(quote) : end;
    unsigned special = 0;
    for (const char* p = from; p < stop; ++p)
        special |= unsigned(u8(*p) < 0x20) | unsigned(*p == '\\');
    if (special == 0)
        return stop;
    const char* p = from;
    while (p < stop && u8(*p) >= 0x20 && *p != '\\')
        ++p;
    return p;
}

// A parse context like the library's default one, with a depth limit that
// holds for objects as well as arrays, and with numbers beyond the double
// range refused (the library would otherwise fail with an empty message).
// String values (the tensors' text, megabytes long) are copied in runs rather
// than character by character; what they read as is unchanged.
class BoundedParseContext {
public:
    BoundedParseContext(picojson::value* out, int depth, const char* end) : out_(out), depth_(depth), end_(end) {}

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
    bool parse_string(picojson::input<const char*>& in)
    {
        *out_ = picojson::value(picojson::string_type, false);
        std::string& text = out_->get<std::string>();
        const char* from = in.cur();
        const char* to = endOfPlainRun(from, end_);
        text.assign(from, to);
        ReaderPosition::moveTo(in, to);
        return picojson::_parse_string(text, in);
    }
    bool parse_array_start()
    {
        if (depth_ >= maxJsonDepth)
            return false;
        *out_ = picojson::value(picojson::array_type, false);
        return true;
    }
    template <typename Iter>
    bool parse_array_item(picojson::input<Iter>& in, std::size_t)
    {
        auto& a = out_->get<picojson::array>();
        a.emplace_back();
        BoundedParseContext inner(&a.back(), depth_ + 1, end_);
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
        BoundedParseContext inner(&o[key], depth_ + 1, end_);
        return picojson::_parse(inner, in);
    }
    bool parse_object_stop() { return true; }

private:
    picojson::value* out_;
    int depth_;
    const char* end_;
};

} // namespace

namespace {

// out[i] = in[i] XOR the keystream's byte i (in and out may be the same).
void keystreamCopy(const u8* in, u8* out, std::size_t size, u32 seedWord)
{
    Keystream stream(seedWord);
    const std::size_t words = size / 4;
    for (std::size_t i = 0; i < words; ++i) {
        const u32 k = stream.next();
        const u8* p = in + 4 * i;
        u8* q = out + 4 * i;
        q[0] = u8(p[0] ^ u8(k));
        q[1] = u8(p[1] ^ u8(k >> 8));
        q[2] = u8(p[2] ^ u8(k >> 16));
        q[3] = u8(p[3] ^ u8(k >> 24));
    }
    const std::size_t rest = size % 4;
    if (rest != 0) {
        const u32 k = stream.next();
        for (std::size_t j = 0; j < rest; ++j)
            out[4 * words + j] = u8(in[4 * words + j] ^ u8(k >> (8 * j)));
    }
}

} // namespace

void applyContainerKeystream(u8* data, std::size_t size, u32 seedWord) { keystreamCopy(data, data, size, seedWord); }

std::vector<u8> readModelContainer(const u8* bytes, u64 size)
{
    if (size > u64(INT64_MAX))
        throw std::invalid_argument("Model size is negative.");
    if (size != 0 && bytes == nullptr)
        throw std::invalid_argument("Model data is null.");
    if (size < format::containerHeaderSize)
        return {};
    if (!hasContainerMagic(bytes))
        return std::vector<u8>(bytes, bytes + size);

    const std::size_t bodySize = std::size_t(size - format::containerHeaderSize);
    // One pass: the body is unscrambled as it is copied.
    std::vector<u8> text;
    text.resize(bodySize);
    const u32 seed = u32(bytes[12]) | u32(bytes[13]) << 8 | u32(bytes[14]) << 16 | u32(bytes[15]) << 24;
    keystreamCopy(bytes + format::containerHeaderSize, text.data(), bodySize, seed);
    return text;
}

std::string parseJsonText(picojson::value& out, const char* begin, const char* end)
{
    std::string error;
    BoundedParseContext context(&out, 0, end);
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
    asObject(document); // the top level must be an object
    return document;
}

} // namespace kestrane
