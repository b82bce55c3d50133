/*
 * Writes a FeatureConfig as a configuration object holding one hashed-key member per field. The
 * two enumerated fields, the scale kind and the window shape, are mapped to the values the format
 * knows. A value the format cannot express throws instead of being written.
 */
#include "model_writer/feature_config_writer.h"

#include "core/model_format.h"
#include "model_writer/document_writer.h"

#include <stdexcept>
#include <string>

namespace kestrane::writer {

picojson::object featureConfigObject(const FeatureConfig& c)
{
    using namespace format;
    picojson::object o;
    setMember(o, keySampleRate, number(c.sampleRate));
    setMember(o, keyFloorDb, number(c.floorDb));
    setMember(o, keyHopSize, number(c.hopSize));
    setMember(o, keyLowHz, number(c.lowHz));
    setMember(o, keyHighHz, number(c.highHz));
    setMember(o, keyFftLength, number(c.fftLength));
    setMember(o, keyWindowLength, number(c.windowLength));
    setMember(o, keyBandCount, number(c.bandCount));
    // The scale kind has no member of its own. Kind 0 is written as a null warp coefficient and
    // kind 2 as the coefficient's number, so a reader tells the two apart by that member.
    switch (c.scaleKind) {
    case 0:
        setMember(o, keyWarpCoefficient, picojson::value());
        break;
    case 2:
        setMember(o, keyWarpCoefficient, number(c.warpCoefficient));
        break;
    default:
        throw std::runtime_error("Feature scale kind " + std::to_string(c.scaleKind) + " cannot be written.");
    }
    // Each accepted window shape is written as its value key rather than as a number.
    switch (c.windowShape) {
    case windowShapeHann:
        setMember(o, keyWindowShape, keyValue(valueHann));
        break;
    case windowShapeBlackmanNuttall:
        setMember(o, keyWindowShape, keyValue(valueBlackmanNuttall));
        break;
    case windowShapeRectangular:
        setMember(o, keyWindowShape, keyValue(valueRectangular));
        break;
    default:
        throw std::runtime_error("Window shape " + std::to_string(c.windowShape) + " cannot be written.");
    }
    setMember(o, keyPowerSpectrum, picojson::value(c.powerSpectrum));
    // The taps are widened to doubles for numbers().
    setMember(o, keyTaps, numbers(std::vector<double>(c.taps.begin(), c.taps.end())));
    setMember(o, keyWindowSplit, number(c.windowSplit));
    return o;
}

} // namespace kestrane::writer
