#include "plugin/processor/conversion_latency.h"

#include <cmath>

int conversionLatencySamples(const ConversionDelays& d)
{
    const auto hostRateInt = std::uint32_t(d.hostRate);
    const bool passThrough = hostRateInt == d.engineRate;
    const double engineRate = double(d.engineRate);
    const double inputTerm = double((d.inputTaps >> 1) + 3) / (8.0 * double(hostRateInt));
    const double outputTerm = passThrough ? 0.0 : double((d.outputTaps >> 1) + 3) / (8.0 * engineRate);
    const double engineTerm = double(d.engineLatency) / engineRate;
    const double filterSamples = (engineTerm + (inputTerm + outputTerm)) * d.hostRate;
    // Not folded into the line below: just under a half, filterSamples + 4
    // can round up to the half and then away from it.
    if (d.hostRate == engineRate)
        return int(std::round(filterSamples)) + int(fifoLookBack);
    return int(std::round(filterSamples + double(fifoLookBack) * d.hostRate / engineRate));
}
