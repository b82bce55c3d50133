// Cost and quality of the sample-rate converters beside libsamplerate and
// soxr, in the directions the processor runs: host rate to the 32 kHz engine
// (push) and back (pull). Each benchmark reports the time per input sample
// ("s_per_in", e.g. 12.3n for 12.3 ns) and its converter's measured passband ripple, gain at 90 %
// of the lower Nyquist frequency and strongest unwanted component.

#include "resampler/conversion_quality.h"
#include "resampler/hybrid_resampler.h"
#include "resampler/kaiser_design.h"
#include "resampler/pull_hybrid_resampler.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint32_t engineRate = 32000;
constexpr std::size_t blockSize = 512;

// The names from peerName form both the benchmark names and the quality cache keys.
enum class Peer { ferro, srcFastest, srcMedium, soxr };

const char* peerName(Peer p)
{
    switch (p) {
    case Peer::ferro: return "Ferro";
    case Peer::srcFastest: return "SRC_SINC_FASTEST";
    case Peer::srcMedium: return "SRC_SINC_MEDIUM";
    case Peer::soxr: return "soxr_15bit";
    }
    return "";
}

// The filter request depends only on the engine rate, so every host rate gets the same spec; with
// 32000 it holds 16000, 40 and 3200.
Ferro::KaiserSpec processorSpec() { return {0.5f * engineRate, 40.0f, 0.1f * engineRate}; }

std::vector<float> noise(std::size_t n)
{
    // The seed is fixed, so every call of a given length returns the same samples, uniform in
    // [-0.5, 0.5).
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(rng);
    return v;
}

// soxr as close to the converters' own request as it goes: the same band
// edges (passband to 90 %, stop band from 110 % of the lower Nyquist
// frequency) at its lowest precision, 15 bits (soxr refuses fewer; the
// request is 40 dB, about 7 bits).
soxr_quality_spec_t soxrQuality()
{
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_LQ, 0);
    q.precision = 15;
    q.passband_end = 0.9;
    q.stopband_begin = 1.1;
    return q;
}

// A supplier that hands out a signal in a loop (or once, then zeros).
class LoopSupplier : public Ferro::PullHybridResampler<float>::ISupplier {
public:
    LoopSupplier(const std::vector<float>& signal, bool loop) : signal_(signal), loop_(loop) {}
    // Writes count samples per call. With loop set, the read position returns to 0 at the end, so
    // a 3-sample signal asked for 5 gives indices 0, 1, 2, 0, 1; otherwise zeros follow the
    // signal. supplied counts every sample written, zeros included.
    void supply(Ferro::PullHybridResampler<float>&, uint32_t count, float* dest) override
    {
        for (uint32_t i = 0; i < count; ++i, ++next_) {
            if (next_ == signal_.size() && loop_)
                next_ = 0;
            dest[i] = next_ < signal_.size() ? signal_[next_] : 0.0f;
        }
        supplied += count;
    }
    uint64_t supplied = 0;

private:
    // Held by reference, so the signal vector must outlive the supplier.
    const std::vector<float>& signal_;
    bool loop_;
    std::size_t next_ = 0;
};

struct FerroPush {
    Ferro::HybridResampler<float> r;
    FerroPush(uint32_t inRate, uint32_t outRate)
    {
        const std::vector<float> h = Ferro::designKaiserLowpass(inRate, processorSpec());
        // The filter is designed at the input rate, and a refused rate pair throws.
        if (!r.init(inRate, outRate, h.data(), uint32_t(h.size())))
            throw std::runtime_error("rates refused");
    }
    // Converts n inputs into out; returns the outputs made.
    std::size_t process(const float* in, std::size_t n, float* out)
    {
        std::size_t made = 0;
        for (std::size_t i = 0; i < n; ++i)
            made += r.takeOutput(out + made, r.pushSample(in[i]));
        return made;
    }
};

struct FerroPull {
    Ferro::PullHybridResampler<float> r;
    LoopSupplier supplier;
    // supplier is built in the initializer list, so its address is valid when configure receives
    // it in the body.
    FerroPull(uint32_t inRate, uint32_t outRate, const std::vector<float>& signal, bool loop) : supplier(signal, loop)
    {
        const std::vector<float> h = Ferro::designKaiserLowpass(inRate, processorSpec());
        if (!r.configure(inRate, outRate, h.data(), uint32_t(h.size()), &supplier))
            throw std::runtime_error("rates refused");
    }
};

struct SrcStream {
    SRC_STATE* state;
    double ratio;
    // ratio is output rate over input rate: 0.6667 for 48000 to 32000.
    SrcStream(int type, uint32_t inRate, uint32_t outRate) : ratio(double(outRate) / inRate)
    {
        int error = 0;
        state = src_new(type, 1, &error);
        if (state == nullptr)
            throw std::runtime_error(src_strerror(error));
    }
    ~SrcStream() { src_delete(state); }
    std::size_t process(const float* in, std::size_t n, float* out, std::size_t capacity, bool last = false)
    {
        SRC_DATA d{};
        d.data_in = in;
        d.input_frames = long(n);
        d.data_out = out;
        d.output_frames = long(capacity);
        d.src_ratio = ratio;
        // end_of_input is set only for a whole-signal conversion, so the converter flushes its
        // tail there; streaming blocks leave it clear.
        d.end_of_input = last ? 1 : 0;
        if (src_process(state, &d) != 0)
            throw std::runtime_error("src_process failed");
        return std::size_t(d.output_frames_gen);
    }
};

struct SoxrStream {
    soxr_t state;
    SoxrStream(uint32_t inRate, uint32_t outRate)
    {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t q = soxrQuality();
        // soxr runs on one thread.
        const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
        state = soxr_create(inRate, outRate, 1, &error, &io, &q, &rt);
        if (error != nullptr)
            throw std::runtime_error(error);
    }
    ~SoxrStream() { soxr_delete(state); }
    std::size_t process(const float* in, std::size_t n, float* out, std::size_t capacity)
    {
        std::size_t used = 0, made = 0;
        soxr_process(state, in, n, &used, out, capacity, &made);
        return made;
    }
};

// Converts a whole signal from a fresh state (for the quality measurement).
std::vector<float> convertWhole(Peer peer, bool pull, uint32_t inRate, uint32_t outRate, const std::vector<float>& in)
{
    // Adds 64 samples of slack over the exact output count: 48000 inputs converted from 48000 to
    // 32000 give 32064.
    const std::size_t capacity = std::size_t(double(in.size()) * outRate / inRate) + 64;
    std::vector<float> out(capacity);
    std::size_t made = 0;
    switch (peer) {
    case Peer::ferro:
        if (pull) {
            FerroPull r(inRate, outRate, in, false);
            // The pulled converter is asked for exactly the rounded-down output count, and its
            // supplier gives zeros once the signal ends.
            made = capacity - 64;
            r.r.pull(out.data(), uint32_t(made));
        } else {
            made = FerroPush(inRate, outRate).process(in.data(), in.size(), out.data());
        }
        break;
    case Peer::srcFastest:
    case Peer::srcMedium:
        made = SrcStream(peer == Peer::srcFastest ? SRC_SINC_FASTEST : SRC_SINC_MEDIUM_QUALITY, inRate, outRate)
                   .process(in.data(), in.size(), out.data(), capacity, true);
        break;
    case Peer::soxr: {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t q = soxrQuality();
        const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
        std::size_t used = 0;
        soxr_oneshot(inRate, outRate, 1, in.data(), in.size(), &used, out.data(), capacity, &made, &io, &q, &rt);
        break;
    }
    }
    // The result is trimmed to what the converter actually produced.
    out.resize(made);
    return out;
}

const Ferro::ConversionQuality& qualityOf(Peer peer, bool pull, uint32_t inRate, uint32_t outRate)
{
    // Quality is measured once per peer, direction and rate pair (for example the key
    // Ferropush48000:32000), however often a benchmark function runs. Map nodes never move, so the
    // returned reference stays valid.
    static std::map<std::string, Ferro::ConversionQuality> cache;
    const std::string key = std::string(peerName(peer)) + (pull ? "pull" : "push") + std::to_string(inRate) + ":" +
                            std::to_string(outRate);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, Ferro::measureConversionQuality(inRate, outRate, [&](const std::vector<float>& in) {
                 return convertWhole(peer, pull, inRate, outRate, in);
             })).first;
    return it->second;
}

void reportQuality(benchmark::State& state, const Ferro::ConversionQuality& q, uint64_t inputs)
{
    // Seconds per input sample: shown with its SI prefix (12.3n = 12.3 ns).
    state.counters["s_per_in"] = benchmark::Counter(double(inputs), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ripple_dB"] = q.passbandRippleDb;
    state.counters["edge_dB"] = q.edgeGainDb;
    state.counters["stop_dB"] = q.stopbandDb;
}

// Host rate to engine rate, pushed a block at a time.
void runDown(benchmark::State& state, Peer peer, uint32_t hostRate)
{
    const Ferro::ConversionQuality& q = qualityOf(peer, false, hostRate, engineRate);
    // One second of noise at the host rate, fed in block by block.
    const std::vector<float> in = noise(hostRate);
    std::vector<float> out(blockSize + 64);
    uint64_t inputs = 0;
    std::size_t at = 0;
    auto next = [&]() {
        const float* p = in.data() + at;
        // Resets once the block after this one would overrun. At 44100, blocks start at 0 through
        // 43520, 86 per cycle, and the last 68 samples are never used.
        at = at + 2 * blockSize > in.size() ? 0 : at + blockSize;
        inputs += blockSize;
        return p;
    };
    switch (peer) {
    case Peer::ferro: {
        // Each converter keeps its state across iterations, so it runs as one continuous stream.
        FerroPush r(hostRate, engineRate);
        for (auto _ : state)
            benchmark::DoNotOptimize(r.process(next(), blockSize, out.data()));
        break;
    }
    case Peer::srcFastest:
    case Peer::srcMedium: {
        SrcStream r(peer == Peer::srcFastest ? SRC_SINC_FASTEST : SRC_SINC_MEDIUM_QUALITY, hostRate, engineRate);
        for (auto _ : state)
            benchmark::DoNotOptimize(r.process(next(), blockSize, out.data(), out.size()));
        break;
    }
    case Peer::soxr: {
        SoxrStream r(hostRate, engineRate);
        for (auto _ : state)
            benchmark::DoNotOptimize(r.process(next(), blockSize, out.data(), out.size()));
        break;
    }
    }
    reportQuality(state, q, inputs);
}

// Engine rate to host rate: the converters pull host blocks of 512 samples
// from a supplier; the peers convert the engine samples a block needs.
void runUp(benchmark::State& state, Peer peer, uint32_t hostRate)
{
    // Only Ferro is measured pulling; the other peers' quality comes from their push conversion.
    const Ferro::ConversionQuality& q = qualityOf(peer, peer == Peer::ferro, engineRate, hostRate);
    const std::vector<float> in = noise(engineRate);
    uint64_t inputs = 0;
    if (peer == Peer::ferro) {
        FerroPull r(engineRate, hostRate, in, true);
        std::vector<float> out(blockSize);
        for (auto _ : state)
            r.r.pull(out.data(), blockSize);
        benchmark::DoNotOptimize(out.data());
        // Inputs are the engine samples the supplier actually handed out, not a fixed count per
        // block.
        reportQuality(state, q, r.supplier.supplied);
        return;
    }
    // Engine samples per 512-sample host block, plus one: 342 at 48000 (16384000 / 48000 is 341 in
    // integer division) and 86 at 192000.
    const std::size_t inBlock = blockSize * engineRate / hostRate + 1;
    // Room for twice the block plus slack, since one block's outputs can exceed 512.
    std::vector<float> out(blockSize * 2 + 64);
    std::size_t at = 0;
    auto next = [&]() {
        const float* p = in.data() + at;
        at = at + 2 * inBlock > in.size() ? 0 : at + inBlock;
        inputs += inBlock;
        return p;
    };
    if (peer == Peer::soxr) {
        SoxrStream r(engineRate, hostRate);
        for (auto _ : state)
            benchmark::DoNotOptimize(r.process(next(), inBlock, out.data(), out.size()));
    } else {
        SrcStream r(peer == Peer::srcFastest ? SRC_SINC_FASTEST : SRC_SINC_MEDIUM_QUALITY, engineRate, hostRate);
        for (auto _ : state)
            benchmark::DoNotOptimize(r.process(next(), inBlock, out.data(), out.size()));
    }
    reportQuality(state, q, inputs);
}

// Runs during static initialisation, registering 16 push and 16 pull benchmarks before main. peer
// and hostRate are captured by value because the loop variables are gone when the benchmarks run.
const bool registered = [] {
    for (uint32_t hostRate : {44100u, 48000u, 96000u, 192000u}) {
        for (Peer peer : {Peer::ferro, Peer::srcFastest, Peer::srcMedium, Peer::soxr}) {
            const std::string rates = std::to_string(hostRate) + "_to_" + std::to_string(engineRate);
            benchmark::RegisterBenchmark(("Resample_Push/" + std::string(peerName(peer)) + "/" + rates).c_str(),
                                         [=](benchmark::State& s) { runDown(s, peer, hostRate); });
        }
    }
    for (uint32_t hostRate : {44100u, 48000u, 96000u, 192000u}) {
        for (Peer peer : {Peer::ferro, Peer::srcFastest, Peer::srcMedium, Peer::soxr}) {
            const std::string rates = std::to_string(engineRate) + "_to_" + std::to_string(hostRate);
            benchmark::RegisterBenchmark(("Resample_Pull/" + std::string(peerName(peer)) + "/" + rates).c_str(),
                                         [=](benchmark::State& s) { runUp(s, peer, hostRate); });
        }
    }
    return true;
}();

} // namespace
