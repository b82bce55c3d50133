// Cost per input sample of the integer pitch event tracker at 32 kHz, beside
// two plain trackers that estimate once per millisecond hop from the
// autocorrelation of the newest 1024 samples over the lags of 60 .. 800 Hz:
// computed directly, and through FFTW (power spectrum and back).
//
// The counter s_per_sample is the time per input sample; f0 is the last
// estimate for the 220 Hz test voice, as a sanity check.

#include "convert/pitch_event_tracker.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <vector>

namespace {

constexpr double rate = 32000.0;
constexpr int hop = 32;          // 1 ms
constexpr int window = 1024;
constexpr int minLag = 40;       // 800 Hz
constexpr int maxLag = 533;      // 60 Hz

// A second of a voice-like 220 Hz tone with a light vibrato and six harmonics.
std::vector<float> testVoice()
{
    std::vector<float> x(32000);
    double phase = 0.0;
    for (size_t n = 0; n < x.size(); ++n) {
        const double f0 = 220.0 * (1.0 + 0.01 * std::sin(2.0 * M_PI * 5.0 * n / rate));
        phase += f0 / rate;
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            v += std::sin(2.0 * M_PI * h * phase) / h;
        x[n] = float(0.3 * v);
    }
    return x;
}

void reportPerSample(benchmark::State& state, size_t samplesPerIteration, double f0)
{
    state.counters["s_per_sample"] = benchmark::Counter(double(state.iterations()) * double(samplesPerIteration),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["f0"] = f0;
}

// Best lag of the normalised autocorrelation r[lag] / r[0].
double f0FromAutocorrelation(const float* r)
{
    if (r[0] <= 0.0f)
        return 0.0;
    int best = minLag;
    for (int lag = minLag + 1; lag <= maxLag; ++lag)
        if (r[lag] > r[best])
            best = lag;
    return r[best] / r[0] > 0.3f ? rate / best : 0.0;
}

void BM_PitchEventTracker(benchmark::State& state)
{
    const std::vector<float> x = testVoice();
    kestrane::PitchEventTracker* tracker = kestrane::createPitchEventTracker(float(rate), 60.0f, 800.0f, 0);
    double f0 = 0.0;
    for (auto _ : state) {
        for (float v : x)
            f0 = kestrane::stepPitchEventTracker(*tracker, v, 1.0f).f0;
        benchmark::DoNotOptimize(f0);
    }
    kestrane::destroyPitchEventTracker(tracker);
    reportPerSample(state, x.size(), f0);
}
BENCHMARK(BM_PitchEventTracker)->Unit(benchmark::kMillisecond);

void BM_DirectAutocorrelationPerHop(benchmark::State& state)
{
    const std::vector<float> x = testVoice();
    std::vector<float> r(maxLag + 1);
    double f0 = 0.0;
    for (auto _ : state) {
        for (size_t end = window; end <= x.size(); end += hop) {
            const float* w = x.data() + end - window;
            for (int lag = 0; lag <= maxLag; lag = lag == 0 ? minLag : lag + 1) {
                float sum = 0.0f;
                for (int n = 0; n + lag < window; ++n)
                    sum += w[n] * w[n + lag];
                r[lag] = sum;
            }
            f0 = f0FromAutocorrelation(r.data());
        }
        benchmark::DoNotOptimize(f0);
    }
    reportPerSample(state, ((x.size() - window) / hop + 1) * hop, f0);
}
BENCHMARK(BM_DirectAutocorrelationPerHop)->Unit(benchmark::kMillisecond);

void BM_FftwAutocorrelationPerHop(benchmark::State& state)
{
    const std::vector<float> x = testVoice();
    constexpr int n = 2 * window;
    float* time = fftwf_alloc_real(n);
    fftwf_complex* spectrum = fftwf_alloc_complex(n / 2 + 1);
    const fftwf_plan forward = fftwf_plan_dft_r2c_1d(n, time, spectrum, FFTW_MEASURE);
    const fftwf_plan inverse = fftwf_plan_dft_c2r_1d(n, spectrum, time, FFTW_MEASURE);
    double f0 = 0.0;
    for (auto _ : state) {
        for (size_t end = window; end <= x.size(); end += hop) {
            const float* w = x.data() + end - window;
            for (int i = 0; i < window; ++i)
                time[i] = w[i];
            for (int i = window; i < n; ++i)
                time[i] = 0.0f;
            fftwf_execute(forward);
            for (int k = 0; k <= n / 2; ++k) {
                spectrum[k][0] = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
                spectrum[k][1] = 0.0f;
            }
            fftwf_execute(inverse);
            f0 = f0FromAutocorrelation(time);
        }
        benchmark::DoNotOptimize(f0);
    }
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(time);
    fftwf_free(spectrum);
    reportPerSample(state, ((x.size() - window) / hop + 1) * hop, f0);
}
BENCHMARK(BM_FftwAutocorrelationPerHop)->Unit(benchmark::kMillisecond);

} // namespace
