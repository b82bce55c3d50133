#include "plugin/processor/conversion_latency.h"

#include <cmath>

int conversionLatencySamples(const ConversionDelays& d)
{
    const double engineRate = double(d.engineRate);
    const double inputTerm = double((d.inputTaps >> 1) + 3) / (8.0 * double(d.hostRateInt));
    const double outputTerm = d.passThrough ? 0.0 : double((d.outputTaps >> 1) + 3) / (8.0 * engineRate);
    const double engineTerm = double(d.engineLatency) / engineRate;
    const double filterSamples = (engineTerm + (inputTerm + outputTerm)) * d.hostRate;
    if (d.hostRate == engineRate)
        return int(std::round(filterSamples)) + int(fifoLookBack);
    return int(std::round(filterSamples + double(fifoLookBack) * d.hostRate / engineRate));
}
