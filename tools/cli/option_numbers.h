// Reading the numbers that command-line options and arguments give, for
// every tool: a text that is not wholly a number of the kind asked for, or
// that lies outside its range, is refused with a std::runtime_error that
// names what gave it (an option such as "--singer", or an argument such as
// "RATE") and the text itself.
#pragma once

#include <limits>
#include <string>

namespace kestrane::tool {

enum class WholeNumberBase {
    decimal,  // 123
    prefixed, // 123, 0x7b (hexadecimal) or 0173 (octal)
};

// The whole number that text is, from lowest to highest. Refused: an empty
// text, a sign, digit or letter that is not part of the number, a number
// outside the range (a negative one, where lowest is 0 or more, as
// negative).
long long wholeNumber(const std::string& what, const std::string& text, long long lowest, long long highest,
                      WholeNumberBase base = WholeNumberBase::decimal);

// The decimal number that text is (a leading + allowed, an exponent too),
// finite also as a float, from lowest to highest. Refused: anything else,
// "nan" and "inf" among it, and a number outside the range.
double decimalNumber(const std::string& what, const std::string& text,
                     double lowest = -std::numeric_limits<double>::max(),
                     double highest = std::numeric_limits<double>::max());

} // namespace kestrane::tool
