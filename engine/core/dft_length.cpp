/*
 * Checks each DFT bound in the same way (power of two, at least lowest, at most highest) and then
 * their order. It throws std::runtime_error with the message of the first check that fails.
 */
#include "core/dft_length.h"

#include <stdexcept>
#include <string>

namespace kestrane {
namespace {

void checkOne(u32 length, u32 lowest, u32 highest)
{
    // isPowerOfTwo is false for 0, so a length of 0 fails here first.
    if (!isPowerOfTwo(length))
        throw std::runtime_error("DFT length must be power of two.");
    if (length < lowest)
        throw std::runtime_error("DFT length must be at least " + std::to_string(lowest) + ".");
    if (length > highest)
        throw std::runtime_error("DFT length exceeds the largest supported length.");
}

} // namespace

void checkDftLengths(u32 minLength, u32 maxLength, u32 lowest, u32 highest)
{
    checkOne(minLength, lowest, highest);
    checkOne(maxLength, lowest, highest);
    // The order is checked only after both lengths pass alone; min 512 with max 256 fails here.
    if (minLength > maxLength)
        throw std::runtime_error("Minimum DFT length exceeds the maximum.");
}

} // namespace kestrane
