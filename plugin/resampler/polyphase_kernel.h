// The 8-phase polyphase FIR kernel of the sample-rate converters, in a
// portable form and an AVX2/FMA form.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

// Marks a function that runs on the audio thread: it allocates nothing, takes
// no lock and never throws.
#ifndef KESTRANE_REALTIME
#define KESTRANE_REALTIME
#endif

namespace Ferro {

inline constexpr uint32_t polyphaseCount = 8;

// For every phase p in [0, 8): out[p] = sum over k in [0, length) of
// coefficients[k * 8 + p] * history[k]. `length` must be even;
// `coefficients` holds length * 8 floats and is 32-byte aligned; `history`
// holds `length` floats (no alignment needed); `out` holds 8 floats.
using PolyphaseKernel = void (*)(const float* coefficients, const float* history, uint32_t length, float* out) noexcept;

KESTRANE_REALTIME void polyphaseKernelPortable(const float* coefficients, const float* history, uint32_t length, float* out) noexcept;
KESTRANE_REALTIME void polyphaseKernelAvx2(const float* coefficients, const float* history, uint32_t length, float* out) noexcept;

// True when this processor and its operating system run AVX2 with FMA.
bool cpuHasAvx2Fma() noexcept;

enum class KernelChoice {
    fastest,  // AVX2/FMA when the processor has it, else portable
    portable, // the portable kernel on every processor
};

PolyphaseKernel choosePolyphaseKernel(KernelChoice choice) noexcept;

// A zeroed, 32-byte aligned array of floats owned by one converter.
class AlignedFloats {
public:
    AlignedFloats() = default;
    // Throws std::bad_alloc.
    explicit AlignedFloats(uint32_t count);

    float* data() noexcept { return data_.get(); }
    const float* data() const noexcept { return data_.get(); }
    uint32_t size() const noexcept { return size_; }
    float& operator[](uint32_t i) noexcept { return data_.get()[i]; }
    float operator[](uint32_t i) const noexcept { return data_.get()[i]; }

private:
    struct Free {
        void operator()(float* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<float[], Free> data_;
    uint32_t size_ = 0;
};

} // namespace Ferro
