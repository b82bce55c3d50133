// Any bytes through the model load sequence, the feature configuration reader
// and what is built on a record: the filterbank and the transforms of its
// length. Each input ends in a result or an exception, never a crash.

#include "convert/feature_config.h"
#include "core/filterbank.h"
#include "core/model_container.h"
#include "core/real_fft.h"
#include "core/split_radix_fft.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

namespace {

struct Transforms {
    kestrane::FftContext real;
    kestrane::SplitRadixFft split;
    Transforms()
    {
        kestrane::initFftContext(&real, 256, 2048);
        kestrane::initSplitRadixFft(&split, 256, 2048);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kestrane;
    static Transforms transforms;
    try {
        const picojson::value document = readModelDocument(data, size);
        FeatureConfig config;
        readFeatureConfig(&config, document.get<picojson::object>());

        Filterbank bank;
        designFilterbankEdges(&bank, &config);
        if (config.fftLength <= 1 << 16) {
            std::vector<float> spectrum(std::size_t(config.fftLength / 2 + 1), 1.0f);
            std::vector<float> bands(std::size_t(config.bandCount));
            filterbankLogEnergies(&bank, spectrum.data(), bands.data(), false);
        }

        requireFftLength(transforms.real, config.fftLength);
        realFft(transforms.real.setups, &transforms.real.scratch, u32(config.fftLength), 0);
        requireSplitRadixLength(transforms.split, config.fftLength);
        splitRadixRealForward(*splitRadixTablesFor(&transforms.split, u32(config.fftLength)), transforms.split.scratch);
    } catch (const std::exception&) {
    }
    return 0;
}
