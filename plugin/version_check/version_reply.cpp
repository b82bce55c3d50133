/*
 * Extracts a version triple from a reply body. parseVersionReply refuses oversized or non-UTF-8
 * input, then ReplyReader walks the whole text as JSON by recursive descent. Each value is parsed
 * with a Role telling whether it is the root, the root's "version" member, or one of that member's
 * major, minor and revision; only those roles write versionIsObject and fields, and everything
 * else is checked for syntax and dropped. read succeeds only when the whole text is one object
 * whose version is an object holding all three admissible numbers.
 */
#include "plugin/version_check/version_reply.h"

#include "platform/utf8_text.h"

#include <array>
#include <cstdint>
#include <string>

namespace update {

namespace {

// Containers nested deeper than this are refused, which bounds the recursion through value, object
// and array.
constexpr int maxDepth = 64;

// What a value is to the reply: the root, the root's "version", one of the
// version's three numbers, or nothing of interest.
enum class Role { Root, Version, Field, Ignored };

// A strict JSON reader (RFC 8259) that keeps only the reply's version.
class ReplyReader {
public:
    explicit ReplyReader(std::string_view text) : text(text) {}

    std::optional<VersionTriple> read()
    {
        skipWhitespace();
        bool rootIsObject = false;
        if (!value(0, Role::Root, &rootIsObject, nullptr))
            return std::nullopt;
        skipWhitespace();
        // Trailing non-whitespace fails here, and so does {"version":{"major":1,"minor":2}}, since
        // fields[2] was never set.
        if (pos != text.size() || !rootIsObject || !versionIsObject || !fields[0] || !fields[1] || !fields[2])
            return std::nullopt;
        return VersionTriple{*fields[0], *fields[1], *fields[2]};
    }

private:
    bool atEnd() const { return pos >= text.size(); }
    char peek() const { return atEnd() ? '\0' : text[pos]; }

    void skipWhitespace()
    {
        while (!atEnd() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    }

    // substr stops at the text's end, so a word cut short compares unequal instead of reading past
    // the end.
    bool literal(std::string_view word)
    {
        if (text.substr(pos, word.size()) != word)
            return false;
        pos += word.size();
        return true;
    }

    // Parses one value. isObject tells whether it was an object; field, for
    // Role::Field, receives the number when it is an admissible integer.
    bool value(int depth, Role role, bool* isObject, std::optional<std::uint32_t>* field)
    {
        *isObject = false;
        // peek gives '\0' at the end, which falls through to number and fails there, as any other
        // character that cannot start a value does.
        switch (peek()) {
        case '{':
            *isObject = true;
            return object(depth + 1, role);
        case '[':
            return array(depth + 1);
        case '"': {
            std::string ignored;
            return string(&ignored);
        }
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            // Only a Field member passes its slot on; every other number is parsed and dropped.
            return number(role == Role::Field ? field : nullptr);
        }
    }

    bool object(int depth, Role role)
    {
        // An empty object returns true at once, with nothing set: {} ends as Closed.
        const Next first = open(depth, '}');
        if (first != Next::Item)
            return first == Next::Closed;
        for (;;) {
            std::string key;
            if (peek() != '"' || !string(&key))
                return false;
            skipWhitespace();
            if (peek() != ':')
                return false;
            ++pos;
            skipWhitespace();
            Role memberRole = Role::Ignored;
            std::optional<std::uint32_t>* field = nullptr;
            if (role == Role::Root && key == "version") {
                memberRole = Role::Version;
                // Each "version" key clears all three slots, so when the key repeats only the last
                // one counts.
                fields = {};
            } else if (role == Role::Version) {
                static constexpr std::array<std::string_view, 3> names{"major", "minor", "revision"};
                for (std::size_t i = 0; i < names.size(); ++i)
                    if (key == names[i]) {
                        memberRole = Role::Field;
                        // The slot is emptied before parsing, so a repeated name keeps only its
                        // last value, and an inadmissible number leaves the slot empty.
                        field = &fields[i];
                        *field = std::nullopt;
                    }
            }
            bool memberIsObject = false;
            if (!value(depth, memberRole, &memberIsObject, field))
                return false;
            // A version member that is not an object, such as "version": 3, leaves versionIsObject
            // false and read fails.
            if (memberRole == Role::Version)
                versionIsObject = memberIsObject;
            const Next next = afterItem('}');
            if (next != Next::Item)
                return next == Next::Closed;
        }
    }

    bool array(int depth)
    {
        const Next first = open(depth, ']');
        if (first != Next::Item)
            return first == Next::Closed;
        for (;;) {
            bool isObject = false;
            if (!value(depth, Role::Ignored, &isObject, nullptr))
                return false;
            const Next next = afterItem(']');
            if (next != Next::Item)
                return next == Next::Closed;
        }
    }

    enum class Next { Item, Closed, Error };

    // At an opening bracket: refuses nesting beyond maxDepth and sees
    // whether the container is empty.
    Next open(int depth, char closing)
    {
        // The root object has depth 1, so 64 nested containers pass and the 65th is refused.
        if (depth > maxDepth)
            return Next::Error;
        ++pos;
        skipWhitespace();
        if (peek() != closing)
            return Next::Item;
        ++pos;
        return Next::Closed;
    }

    // After a member or element: a comma (another item follows) or the
    // closing bracket.
    Next afterItem(char closing)
    {
        skipWhitespace();
        // A comma must be followed by an item; in [1,] the ']' then reaches value and fails as a
        // number.
        if (peek() == ',') {
            ++pos;
            skipWhitespace();
            return Next::Item;
        }
        if (peek() != closing)
            return Next::Error;
        ++pos;
        return Next::Closed;
    }

    bool hex4(std::uint32_t* out)
    {
        // Needs four characters left; pos stays at most text.size(), so the difference is never
        // negative.
        if (text.size() - pos < 4)
            return false;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[pos++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return false;
        }
        *out = v;
        return true;
    }

    static void appendUtf8(std::string* out, std::uint32_t code)
    {
        if (code < 0x80) {
            out->push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out->push_back(static_cast<char>(0xc0 | (code >> 6)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
        } else if (code < 0x10000) {
            out->push_back(static_cast<char>(0xe0 | (code >> 12)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
        } else {
            // Reached only for combined surrogate pairs, whose values lie in [0x10000, 0x10FFFF].
            out->push_back(static_cast<char>(0xf0 | (code >> 18)));
            out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
        }
    }

    // A string with its escapes decoded into UTF-8 (the text is already
    // known to be valid UTF-8). Lone surrogate escapes are refused.
    bool string(std::string* out)
    {
        ++pos; // '"'
        for (;;) {
            if (atEnd())
                return false;
            const auto c = static_cast<unsigned char>(text[pos++]);
            if (c == '"')
                return true;
            // Unescaped control characters are refused; bytes from 0x80 up are copied as they are,
            // since the body has passed the UTF-8 check.
            if (c < 0x20)
                return false;
            if (c != '\\') {
                out->push_back(static_cast<char>(c));
                continue;
            }
            if (atEnd())
                return false;
            const char e = text[pos++];
            switch (e) {
            case '"': case '\\': case '/': out->push_back(e); break;
            case 'b': out->push_back('\b'); break;
            case 'f': out->push_back('\f'); break;
            case 'n': out->push_back('\n'); break;
            case 'r': out->push_back('\r'); break;
            case 't': out->push_back('\t'); break;
            case 'u': {
                std::uint32_t code = 0;
                if (!hex4(&code))
                    return false;
                // A low surrogate with no high one before it is refused.
                if (code >= 0xdc00 && code <= 0xdfff)
                    return false;
                if (code >= 0xd800 && code <= 0xdbff) {
                    std::uint32_t low = 0;
                    if (!literal("\\u") || !hex4(&low) || low < 0xdc00 || low > 0xdfff)
                        return false;
                    code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                }
                appendUtf8(out, code);
                break;
            }
            default:
                return false;
            }
        }
    }

    bool digits()
    {
        const std::size_t start = pos;
        while (!atEnd() && text[pos] >= '0' && text[pos] <= '9')
            ++pos;
        return pos > start;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?; field receives the value
    // when it has no fraction or exponent and lies in [0, 2^31 - 1].
    bool number(std::optional<std::uint32_t>* field)
    {
        const bool negative = peek() == '-';
        if (negative)
            ++pos;
        const std::size_t intStart = pos;
        // A leading 0 is taken alone, so in 01 the 1 is left over and the caller fails on it.
        if (peek() == '0')
            ++pos;
        else if (!digits())
            return false;
        const std::size_t intEnd = pos;
        bool integral = true;
        if (peek() == '.') {
            ++pos;
            if (!digits())
                return false;
            integral = false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos;
            if (peek() == '+' || peek() == '-')
                ++pos;
            if (!digits())
                return false;
            integral = false;
        }
        // Fractions and exponents are valid JSON but never fill a field: 1.0 and 1e0 leave it
        // empty.
        if (field == nullptr || !integral)
            return true;
        std::uint64_t v = 0;
        for (std::size_t i = intStart; i < intEnd; ++i) {
            v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
            // Checked after each digit, so the 64-bit value cannot overflow however many digits
            // follow.
            if (v > 0x7fffffffu)
                return true; // too large: no value
        }
        // -0 yields 0; any other negative number leaves the slot empty.
        if (negative && v != 0)
            return true; // negative: no value
        *field = static_cast<std::uint32_t>(v);
        return true;
    }

    std::string_view text;
    std::size_t pos = 0;
    bool versionIsObject = false;
    std::array<std::optional<std::uint32_t>, 3> fields;
};

} // namespace

std::optional<VersionTriple> parseVersionReply(std::string_view body)
{
    // Both checks run before parsing, so ReplyReader only sees text within maxReplyBytes that
    // decodeUtf8 accepts.
    if (body.size() > maxReplyBytes || !kestrane::platform::decodeUtf8(body))
        return std::nullopt;
    return ReplyReader(body).read();
}

} // namespace update
