#include "core/filterbank.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kestrane {
namespace {

constexpr f32 pi = 3.1415927f;
constexpr f32 twoPi = 6.2831855f;
// Slaney mel: 200/3 Hz per unit below 1 kHz, 1000 divided by that, ln(6.4)/27.
constexpr f32 slaneyHzPerUnit = 66.666664f;
constexpr f32 slaneyBreak = 15.000001f;
constexpr f32 slaneyLogStep = 0.068751775f;

constexpr i32 maxFftLength = 1 << 24;
constexpr i32 maxBandCount = 65536;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

void checkConfig(const FeatureConfig& c)
{
    if (!(c.sampleRate > 0.0f) || !std::isfinite(c.sampleRate))
        fail("Filterbank sample rate must be positive.");
    if (c.fftLength < 2 || c.fftLength > maxFftLength)
        fail("Filterbank transform length out of range.");
    if (c.bandCount < 0 || c.bandCount > maxBandCount)
        fail("Filterbank band count out of range.");
}

// A bin index from a bin position, clamped to -1 .. lastBin + 1 before the
// conversion (positions far outside the spectrum stay outside it).
i32 clampedBin(f32 position, i32 lastBin) noexcept { return i32(std::clamp(position, -1.0f, f32(lastBin) + 1.0f)); }

} // namespace

f32 filterbankScale(const FeatureConfig& c, f32 f) noexcept
{
    switch (c.scaleKind) {
    case scaleKindHtkMel:
        return 2595.0f * std::log10(1.0f + f / 700.0f);
    case scaleKindWarped: {
        const f32 alpha = c.warpCoefficient;
        const f32 w = (f * twoPi) / c.sampleRate;
        const f32 t = std::atan(alpha * std::sin(w) / (1.0f - alpha * std::cos(w)));
        return (t + t + w) / pi;
    }
    default:
        return f < 1000.0f ? f / slaneyHzPerUnit : slaneyBreak + std::log(f / 1000.0f) / slaneyLogStep;
    }
}

f32 filterbankScaleInverse(const FeatureConfig& c, f32 s) noexcept
{
    switch (c.scaleKind) {
    case scaleKindHtkMel:
        return (std::pow(10.0f, s / 2595.0f) - 1.0f) * 700.0f;
    case scaleKindWarped: {
        const f32 alpha = c.warpCoefficient;
        const f32 x = s * pi;
        return (2.0f * std::atan(-alpha * std::sin(x) / (alpha * std::cos(x) + 1.0f)) + x) * (c.sampleRate * 0.5f) / pi;
    }
    default:
        return s < slaneyBreak ? s * slaneyHzPerUnit : std::exp((s - slaneyBreak) * slaneyLogStep) * 1000.0f;
    }
}

f32 filterbankFloor(const FeatureConfig& c) noexcept
{
    return c.powerSpectrum ? std::pow(10.0f, c.floorDb / 10.0f) : std::pow(10.0f, c.floorDb / 20.0f);
}

void designFilterbankEdges(Filterbank* bank, const FeatureConfig* config)
{
    checkConfig(*config);
    const i32 count = config->bandCount + 2;
    const i32 steps = config->bandCount + 1;
    std::vector<f32> edges(std::size_t(count), 0.0f);
    const f32 smin = filterbankScale(*config, config->lowHz);
    const f32 smax = filterbankScale(*config, config->highHz);
    const f32 F = f32(config->fftLength);
    const f32 R = config->sampleRate;
    for (i32 i = 0; i < count; ++i) {
        const f32 s = (f32(i) * (smax - smin)) / f32(steps) + smin;
        edges[std::size_t(i)] = filterbankScaleInverse(*config, s);
        if (!std::isfinite(edges[std::size_t(i)]) || !std::isfinite((edges[std::size_t(i)] * F) / R))
            fail("Filterbank band edges are not finite.");
        // Below 0 Hz a triangle may reach bin 0 from outside (hi truncated
        // toward zero) or put an unbounded weight on it.
        if (edges[std::size_t(i)] < 0.0f)
            fail("Filterbank band edges lie below 0 Hz.");
    }
    const f32 floor = filterbankFloor(*config);
    if (!(floor > 0.0f) || !std::isfinite(floor))
        fail("Filterbank floor out of range.");

    // Each band's triangle on the bins it covers: rising up to the centre,
    // falling after it, scaled to unit area. The edges need not ascend: a
    // band that covers no bin of the spectrum has no weight and yields the
    // floor; bins outside the spectrum are not read. A weight that is not
    // finite (equal edges around a bin it covers) fails the design, and so
    // does a negative one (a scale that folds back puts a bin outside its
    // triangle): with the floor added its log would not be a number.
    const i32 lastBin = config->fftLength / 2;
    // Ascending edges put each bin in at most two bands; scales that fold
    // back on themselves could repeat bins far beyond that.
    const u64 weightLimit = 2 * u64(lastBin + 1) + u64(config->bandCount);
    std::vector<i32> firstBin;
    std::vector<u32> weightStart;
    std::vector<f32> weights;
    for (i32 b = 0; b < config->bandCount; ++b) {
        const f32 lo = (edges[std::size_t(b)] * F) / R;
        const f32 centre = (edges[std::size_t(b) + 1] * F) / R;
        const f32 hi = (edges[std::size_t(b) + 2] * F) / R;
        const f32 g = 2.0f / (edges[std::size_t(b) + 2] - edges[std::size_t(b)]);
        const i32 first = std::max(clampedBin(std::ceil(lo), lastBin), 0);
        const i32 last = std::min(clampedBin(std::trunc(hi), lastBin), lastBin);
        firstBin.push_back(first);
        weightStart.push_back(u32(weights.size()));
        if (last >= first && u64(weights.size()) + u64(last - first + 1) > weightLimit)
            fail("Filterbank bands overlap: the scale folds back on itself.");
        for (i32 k = first; k <= last; ++k) {
            const f32 kf = f32(k);
            const f32 w = std::min((kf - lo) / (centre - lo), 1.0f - (kf - centre) / (hi - centre)) * g;
            if (!std::isfinite(w))
                fail("Filterbank band edges coincide: a band's weights are not finite.");
            if (w < 0.0f)
                fail("Filterbank band weighs a bin outside its triangle: the scale folds back on itself.");
            weights.push_back(w);
        }
    }
    weightStart.push_back(u32(weights.size()));

    if (&bank->config != config)
        bank->config = *config;
    bank->edges = std::move(edges);
    bank->floor = floor;
    bank->firstBin = std::move(firstBin);
    bank->weightStart = std::move(weightStart);
    bank->weights = std::move(weights);
}

void filterbankLogEnergies(const Filterbank* bank, const float* spectrum, float* out, bool addFloor) noexcept
{
    const FeatureConfig& c = bank->config;
    const f32 L = c.powerSpectrum ? 10.0f : 20.0f;
    // A bank never designed has no triangles: it writes nothing.
    const i32 bands = std::min(c.bandCount, i32(bank->firstBin.size()));
    const u32* start = bank->weightStart.data();
    for (i32 b = 0; b < bands; ++b) {
        const f32* w = bank->weights.data() + start[b];
        const i32 first = bank->firstBin[std::size_t(b)];
        const u32 count = start[b + 1] - start[b];
        f32 sum = 0.0f;
        for (u32 i = 0; i < count; ++i)
            sum += w[i] * spectrum[first + i32(i)];
        out[b] = addFloor ? L * std::log10(sum + bank->floor) : L * std::log10(std::max(bank->floor, sum));
    }
}

} // namespace kestrane
