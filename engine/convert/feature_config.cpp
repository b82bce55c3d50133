/*
 * Reads one feature configuration from a JSON object. The output is reset to defaults, each key
 * present overrides its field, and absent keys keep the defaults.
 */
#include "convert/feature_config.h"

#include "core/json_access.h"
#include "core/model_format.h"

namespace kestrane {
namespace {

using namespace format;

// The field stays unchanged when the key is missing.
void optionalFloat(f32& field, const picojson::object& obj, const KeyDigest& key)
{
    if (const picojson::value* value = findMember(obj, key))
        field = toFloat32(asNumber(*value));
}

void optionalInt(i32& field, const picojson::object& obj, const KeyDigest& key)
{
    if (const picojson::value* value = findMember(obj, key))
        field = toInt32(asNumber(*value));
}

} // namespace

void readFeatureConfig(FeatureConfig* out, const picojson::object& obj)
{
    *out = FeatureConfig{};
    optionalFloat(out->sampleRate, obj, keySampleRate);
    optionalFloat(out->floorDb, obj, keyFloorDb);
    optionalInt(out->hopSize, obj, keyHopSize);
    optionalFloat(out->lowHz, obj, keyLowHz);
    optionalFloat(out->highHz, obj, keyHighHz);

    optionalInt(out->fftLength, obj, keyFftLength);
    // windowLength defaults to fftLength when that key is present and to 1024 otherwise; an
    // explicit windowLength key overrides both.
    out->windowLength = hasMember(obj, keyFftLength) ? out->fftLength : 1024;
    optionalInt(out->windowLength, obj, keyWindowLength);

    optionalInt(out->bandCount, obj, keyBandCount);

    // A null value turns the warp off (scaleKind 0) and a number sets it (scaleKind 2); a missing
    // key keeps the defaults.
    if (const picojson::value* warp = findMember(obj, keyWarpCoefficient)) {
        if (warp->is<picojson::null>()) {
            out->warpCoefficient = 0.0f;
            out->scaleKind = 0;
        } else {
            out->warpCoefficient = toFloat32(asNumber(*warp));
            out->scaleKind = 2;
        }
    }

    // Null or an unrecognised name keeps the default shape.
    if (const picojson::value* shape = findMember(obj, keyWindowShape); shape != nullptr && !shape->is<picojson::null>()) {
        const std::string& text = asString(*shape);
        if (text == keyText(valueHann))
            out->windowShape = windowShapeHann;
        else if (text == keyText(valueBlackmanNuttall))
            out->windowShape = windowShapeBlackmanNuttall;
        else if (text == keyText(valueRectangular))
            out->windowShape = windowShapeRectangular;
    }

    if (const picojson::value* power = findMember(obj, keyPowerSpectrum))
        out->powerSpectrum = asBool(*power);

    // taps is emptied first, so a missing key leaves no taps.
    out->taps.clear();
    if (const picojson::value* taps = findMember(obj, keyTaps)) {
        const picojson::array& values = asArray(*taps);
        out->taps.reserve(values.size());
        for (const picojson::value& v : values)
            out->taps.push_back(toFloat32(asNumber(v)));
    }

    optionalInt(out->windowSplit, obj, keyWindowSplit);
}

} // namespace kestrane
