// The real FFT layer on FFTW single precision. Plans are made with
// FFTW_ESTIMATE on 32-byte aligned buffers and executed with the new-array
// functions on the caller's buffers, which have the same alignment. The
// forward transform runs in place. The inverse runs out of place, from a copy
// of the spectrum in the scratch: FFTW's in-place inverse plans copy through a
// buffer that they allocate on every call for most lengths, and a transform
// on the audio thread must not allocate.
// FFTW's wisdom is process-wide, and an ESTIMATE plan follows any wisdom of
// higher rigour that another user of the library in the host has gathered
// (a plug-in planning with FFTW_MEASURE, say): the transforms' results would
// then depend on that, and the solvers it names may allocate on every call.
// Plans are therefore made with only our own plans' wisdom, and the process's
// is put back after, so they are the same in every process.
// FFTW's planner is not thread-safe: every plan creation and destruction
// holds plannerLock.

#include "core/real_fft.h"

#include "core/aligned_memory.h"
#include "core/dft_length.h"

#include <fftw3.h>
#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace kestrane {

struct FftSetup {
    fftwf_plan forward = nullptr; // n reals to n/2 + 1 complex, in place
    fftwf_plan inverse = nullptr; // n/2 + 1 complex to n reals, out of place
};

namespace {

std::mutex plannerLock;

// The wisdom of our own plans, kept apart from the process's.
char* ownWisdom = nullptr;

// For its lifetime (under plannerLock) FFTW holds only the wisdom of our own
// earlier plans: a plan is then what the ESTIMATE planner makes without
// anyone else's wisdom, and quickly made again. Afterwards our wisdom, with
// what the new plans added, is kept apart, and the process's is put back as
// it was (importing merges, so the planner's is forgotten first).
class OwnWisdom {
public:
    OwnWisdom() : process_(fftwf_export_wisdom_to_string())
    {
        if (process_ == nullptr)
            throw std::runtime_error("malloc failed.");
        fftwf_forget_wisdom();
        if (ownWisdom != nullptr)
            fftwf_import_wisdom_from_string(ownWisdom);
    }
    ~OwnWisdom()
    {
        if (char* gathered = fftwf_export_wisdom_to_string()) {
            std::free(ownWisdom);
            ownWisdom = gathered;
        }
        fftwf_forget_wisdom();
        fftwf_import_wisdom_from_string(process_);
        std::free(process_);
    }
    OwnWisdom(const OwnWisdom&) = delete;
    OwnWisdom& operator=(const OwnWisdom&) = delete;

private:
    char* process_;
};

// The caller holds plannerLock.
void destroySetupLocked(FftSetup* setup) noexcept
{
    if (setup == nullptr)
        return;
    if (setup->forward != nullptr)
        fftwf_destroy_plan(setup->forward);
    if (setup->inverse != nullptr)
        fftwf_destroy_plan(setup->inverse);
    delete setup;
}

void destroySetup(FftSetup* setup) noexcept
{
    std::lock_guard<std::mutex> lock(plannerLock);
    destroySetupLocked(setup);
}

struct SetupDeleteLocked {
    void operator()(FftSetup* setup) const noexcept { destroySetupLocked(setup); }
};

// Plans both directions of length n on aligned buffers of n + 2 floats; the
// buffers only fix the plans' alignment and in- or out-of-place form. The
// caller holds plannerLock and an OwnWisdom.
FftSetup* makeSetup(u32 n)
{
    const AlignedFloats buffer(allocZeroedArray<float>(std::size_t(n) + 2));
    const AlignedFloats copy(allocZeroedArray<float>(std::size_t(n) + 2));
    std::unique_ptr<FftSetup, SetupDeleteLocked> setup(new (std::nothrow) FftSetup);
    if (setup == nullptr)
        throw std::runtime_error("malloc failed.");
    setup->forward = fftwf_plan_dft_r2c_1d(int(n), buffer.get(), reinterpret_cast<fftwf_complex*>(buffer.get()), FFTW_ESTIMATE);
    setup->inverse = fftwf_plan_dft_c2r_1d(int(n), reinterpret_cast<fftwf_complex*>(copy.get()), buffer.get(), FFTW_ESTIMATE);
    if (setup->forward == nullptr || setup->inverse == nullptr)
        throw std::runtime_error("FFT plan for length " + std::to_string(n) + " could not be made.");
    return setup.release();
}

void dropSetups(FftContext* context) noexcept
{
    if (context->ownsSetups && context->setups != nullptr) {
        destroyFftSetups(context->setups);
        delete context->setups;
    }
    context->setups = nullptr;
    context->ownsSetups = false;
}

} // namespace

FftContext::~FftContext() { releaseFftContext(this); }

void allocFftScratch(FftScratch* scratch, u32 length)
{
    freeFftScratch(scratch);
    scratch->scratchLength = length;
    scratch->scratch = allocZeroedArray<float>(2 * std::size_t(length) + 2);
    try {
        scratch->spectrum = allocZeroedArray<float>(std::size_t(length) + 2);
    } catch (...) {
        freeFftScratch(scratch);
        throw;
    }
}

void freeFftScratch(FftScratch* scratch) noexcept
{
    freeAligned(scratch->scratch);
    freeAligned(scratch->spectrum);
    scratch->scratch = nullptr;
    scratch->spectrum = nullptr;
}

void destroyFftSetups(FftSetups* setups) noexcept
{
    for (std::size_t k = setups->setups.size(); k-- > 0;) {
        destroySetup(setups->setups[k]);
        setups->setups[k] = nullptr;
    }
    setups->setups.clear();
    setups->setups.shrink_to_fit();
}

void initFftContext(FftContext* context, u32 minLength, u32 maxLength)
{
    checkDftLengths(minLength, maxLength, 2, maxRealFftLength);

    allocFftScratch(&context->scratch, maxLength);
    dropSetups(context);

    FftSetups* fresh = new (std::nothrow) FftSetups;
    if (fresh == nullptr)
        throw std::runtime_error("malloc failed.");
    try {
        fresh->minLog2 = log2OfPowerOfTwo(minLength);
        fresh->maxLog2 = log2OfPowerOfTwo(maxLength);
        fresh->setups.assign(fresh->maxLog2 + 1, nullptr);
        std::lock_guard<std::mutex> lock(plannerLock);
        const OwnWisdom wisdom;
        for (u32 k = fresh->minLog2; k <= fresh->maxLog2; ++k)
            fresh->setups[k] = makeSetup(1u << k);
    } catch (...) {
        destroyFftSetups(fresh);
        delete fresh;
        throw;
    }
    context->setups = fresh;
    context->ownsSetups = true;
}

void releaseFftContext(FftContext* context) noexcept
{
    dropSetups(context);
    freeFftScratch(&context->scratch);
}

void shareFftSetups(FftContext* context, FftSetups* other)
{
    if (other == nullptr || other->setups.empty())
        throw std::invalid_argument("No FFT setups to share.");
    if (other == context->setups)
        throw std::invalid_argument("An FFT context cannot borrow its own setups.");
    dropSetups(context);
    context->setups = other;
    context->ownsSetups = false;
    allocFftScratch(&context->scratch, 1u << other->maxLog2);
}

bool fftSetupsSupport(const FftSetups* setups, u32 n) noexcept
{
    if (setups == nullptr || !isPowerOfTwo(n))
        return false;
    const u32 k = log2OfPowerOfTwo(n);
    return k >= setups->minLog2 && k < setups->setups.size() && setups->setups[k] != nullptr;
}

void requireFftLength(const FftContext& context, i64 n)
{
    const bool fits = n > 0 && n <= i64(context.scratch.scratchLength) && context.scratch.scratch != nullptr;
    if (!fits || !fftSetupsSupport(context.setups, u32(n)))
        throw std::runtime_error("Unsupported FFT length " + std::to_string(n) + ".");
}

bool realFftInPlace(const FftSetups* setups, FftScratch* scratch, float* data, u32 n, int inverse) noexcept
{
    // The plans were made for 32-byte aligned arrays; FFTW's vector code
    // may rely on that alignment.
    if (data == nullptr || reinterpret_cast<std::uintptr_t>(data) % 32 != 0 || !fftSetupsSupport(setups, n))
        return false;
    const FftSetup* setup = setups->setups[log2OfPowerOfTwo(n)];
    if (inverse == 0) {
        fftwf_execute_dft_r2c(setup->forward, data, reinterpret_cast<fftwf_complex*>(data));
        data[1] = 0.0f;
        data[n + 1] = 0.0f;
        return true;
    }
    if (scratch == nullptr || scratch->spectrum == nullptr || n > scratch->scratchLength)
        return false;
    // The imaginary parts of DC and Nyquist are ignored. The transform writes
    // n reals, so the two floats past the signal keep what they held.
    float* spectrum = scratch->spectrum;
    std::memcpy(spectrum, data, (std::size_t(n) + 2) * sizeof(float));
    spectrum[1] = 0.0f;
    spectrum[n + 1] = 0.0f;
    fftwf_execute_dft_c2r(setup->inverse, reinterpret_cast<fftwf_complex*>(spectrum), data);
    return true;
}

bool realFft(const FftSetups* setups, FftScratch* scratch, u32 n, int inverse) noexcept
{
    if (scratch == nullptr || n > scratch->scratchLength)
        return false;
    return realFftInPlace(setups, scratch, scratch->scratch, n, inverse);
}

void scaleVector(const float* in, float scale, float* out, u32 count) noexcept
{
    for (u32 i = 0; i < count; ++i)
        out[i] = in[i] * scale;
}

void binMagnitudes(const float* pairs, float* out, u32 count) noexcept
{
    u32 k = 0;
    for (; k + 2 <= count; k += 2) {
        const __m128 p = _mm_loadu_ps(pairs + 2 * k);
        const __m128d first = _mm_cvtps_pd(p);
        const __m128d second = _mm_cvtps_pd(_mm_movehl_ps(p, p));
        const __m128d a = _mm_mul_pd(first, first), b = _mm_mul_pd(second, second);
        const __m128d sums = _mm_add_pd(_mm_unpacklo_pd(a, b), _mm_unpackhi_pd(a, b));
        _mm_storel_pi(reinterpret_cast<__m64*>(out + k), _mm_cvtpd_ps(_mm_sqrt_pd(sums)));
    }
    for (; k < count; ++k) {
        const double re = pairs[2 * k], im = pairs[2 * k + 1];
        out[k] = float(std::sqrt(re * re + im * im));
    }
}

} // namespace kestrane
