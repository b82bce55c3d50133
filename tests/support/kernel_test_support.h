// Helpers for tests of the kernel sets: aligned buffers and one table per
// kernel mode this processor runs.
#pragma once

#include "core/kernel_table.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kestrane::test {

// A 64-byte-aligned array of count elements, filled with the given byte.
template <typename T>
class AlignedBuffer {
public:
    // Takes a block from aligned_alloc whose size is rounded to a multiple of 64 plus one more
    // 64-byte line, then sets every byte of it, including the tail beyond count elements.
    explicit AlignedBuffer(std::size_t count, unsigned char fill = 0)
        : count_(count), data_(static_cast<T*>(std::aligned_alloc(64, roundedBytes(count))))
    {
        // The fill is per byte, so fill 0xff gives each u32 element 0xffffffff.
        std::memset(static_cast<void*>(data_.get()), fill, roundedBytes(count));
    }
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    T& operator[](std::size_t i) { return data_.get()[i]; }
    const T& operator[](std::size_t i) const { return data_.get()[i]; }
    std::size_t size() const { return count_; }

private:
    // For 10 floats: 40 bytes round up to 64, and adding 64 gives 128. The result is always a
    // multiple of 64 and at least 64, even for count 0.
    static std::size_t roundedBytes(std::size_t count) { return (count * sizeof(T) + 63) / 64 * 64 + 64; }
    // The block came from aligned_alloc, so it is released with free rather than delete.
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::size_t count_;
    std::unique_ptr<T, Free> data_;
};

// Mode name for test names and skip messages; values outside the four cases give "Unknown".
inline const char* modeName(KernelMode mode)
{
    switch (mode) {
    case KernelMode::avx2: return "Avx2";
    case KernelMode::sse2: return "Sse2";
    case KernelMode::reserved: return "Reserved";
    case KernelMode::portable: return "Portable";
    }
    return "Unknown";
}

// The three modes tests iterate over; reserved is left out.
inline std::vector<KernelMode> allKernelModes() { return {KernelMode::avx2, KernelMode::sse2, KernelMode::portable}; }

// A fresh table filled for exactly this mode, returned by value.
inline KernelTable tableFor(KernelMode mode)
{
    KernelTable table;
    fillKernelTableForMode(table, mode);
    return table;
}

// memcpy moves the bit pattern without breaking aliasing rules; bitsOf below does the reverse.
inline float floatFromBits(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline std::uint32_t bitsOf(float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

} // namespace kestrane::test

// Skips the current test when the processor cannot run the mode.
#define KESTRANE_REQUIRE_MODE(mode)                                                                                    \
    do {                                                                                                               \
        if (!::kestrane::processorRuns(mode))                                                                          \
            GTEST_SKIP() << "processor cannot run the " << ::kestrane::test::modeName(mode) << " kernel set";          \
    } while (0)
