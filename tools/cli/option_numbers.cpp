/*
 * Turns command-line text into a bounded whole or decimal number, or throws a runtime_error
 * through refuse that names the source, the text and the reason. wholeNumber strips a minus sign
 * and any base prefix, reads an unsigned magnitude, then checks sign, long long limits and the
 * caller's range, in that order. decimalNumber skips a leading plus and needs a value finite as a
 * double and as a float before checking the range.
 */
#include "cli/option_numbers.h"

#include <charconv>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace kestrane::tool {
namespace {

[[noreturn]] void refuse(const std::string& what, const std::string& text, const std::string& why)
{
    throw std::runtime_error(what + ": '" + text + "' " + why);
}

template <typename T>
std::string rangeText(T lowest, T highest)
{
    std::ostringstream out;
    out << lowest << " .. " << highest;
    return out.str();
}

} // namespace

long long wholeNumber(const std::string& what, const std::string& text, long long lowest, long long highest,
                      WholeNumberBase base)
{
    const char* begin = text.data();
    const char* const end = text.data() + text.size();
    const bool negative = begin != end && *begin == '-';
    if (negative)
        ++begin;
    int radix = 10;
    // A lone "0" stays decimal, since a prefix needs two characters; "08" becomes octal, and its
    // '8' stops the parse, so it is refused.
    if (base == WholeNumberBase::prefixed && end - begin > 1 && begin[0] == '0') {
        if (begin[1] == 'x' || begin[1] == 'X') {
            radix = 16;
            begin += 2;
        } else {
            radix = 8;
            ++begin;
        }
    }
    unsigned long long magnitude = 0;
    const auto [stop, error] = std::from_chars(begin, end, magnitude, radix);
    // An overflowing magnitude gets past this check so that it is reported as outside the range,
    // not as no number; stop must reach end, so trailing characters are refused.
    if (begin == end || stop != end || (error != std::errc() && error != std::errc::result_out_of_range))
        refuse(what, text, "is no whole number");
    // "-0" passes when lowest is 0 or more and returns 0.
    if (negative && lowest >= 0 && (magnitude != 0 || error != std::errc()))
        refuse(what, text, "is negative");
    // Beyond every long long, the number is outside the range whatever it is.
    const unsigned long long limit = negative ? 1ull + (unsigned long long)(std::numeric_limits<long long>::max())
                                              : (unsigned long long)(std::numeric_limits<long long>::max());
    if (error == std::errc::result_out_of_range || magnitude > limit)
        refuse(what, text, "is outside " + rangeText(lowest, highest));
    // "-9223372036854775808" gives a magnitude equal to limit (2^63), which cannot be negated as a
    // long long, so the minimum is used directly.
    const long long value = negative ? (magnitude == limit ? std::numeric_limits<long long>::min() : -(long long)(magnitude))
                                     : (long long)(magnitude);
    if (value < lowest || value > highest)
        refuse(what, text, "is outside " + rangeText(lowest, highest));
    return value;
}

double decimalNumber(const std::string& what, const std::string& text, double lowest, double highest)
{
    const char* begin = text.data();
    const char* const end = text.data() + text.size();
    // from_chars takes no plus sign; "+-1" keeps its '+' and so fails.
    if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-')
        ++begin;
    double value = 0.0;
    const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
    // Finite also once rounded to a float: "3.4028235e38", the shortest text
    // of the largest float, lies above it as a double.
    if (begin == end || stop != end || error != std::errc() || !std::isfinite(value) || !std::isfinite(float(value)))
        refuse(what, text, "is no finite number");
    if (value < lowest || value > highest)
        refuse(what, text, "is outside " + rangeText(lowest, highest));
    return value;
}

} // namespace kestrane::tool
