// The exception that interface operations a class does not support throw.
#pragma once

#include <stdexcept>

namespace qassert {

// Thrown by value, with an empty message, from every unsupported operation.
class DoNotCallThis : public std::logic_error {
public:
    DoNotCallThis() : std::logic_error("") {}
};

} // namespace qassert
