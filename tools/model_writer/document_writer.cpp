/*
 * Converts model documents between a readable form, in which key texts appear as "@name" or
 * "@md5:param", and the hashed form the engine reads. It then packs the serialised text into a
 * model file, either plain or scrambled behind a container header. Fixed key names come from
 * format::fixedKeyNames. Computed keys are named only for parameters registered through
 * addKnownParamName, which are held in a process-wide map behind a mutex. Helpers set members by
 * key, and modelConfigObject writes every ModelConfig field as a configuration object.
 */
#include "model_writer/document_writer.h"

#include "core/model_container.h"
#include "core/model_format.h"

#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

namespace kestrane::writer {
namespace {

constexpr char computedPrefix[] = "@md5:";

// Maps a computed key's text back to the parameter name it was computed from. The mutex guards it
// because registration and lookup may come from different threads.
struct KnownParams {
    std::mutex lock;
    std::map<std::string, std::string> byKeyText;
};

KnownParams& knownParams()
{
    static KnownParams params;
    return params;
}

const std::map<std::string, std::string>& fixedKeyTextToName()
{
    // Built once, on first use, as the reverse of fixedKeyNames. emplace keeps the first name when
    // two entries share a key text.
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> t;
        for (const auto& named : format::fixedKeyNames)
            t.emplace(keyText(named.key), named.name);
        return t;
    }();
    return table;
}

} // namespace

// A linear scan in which the first matching name wins.
std::optional<KeyDigest> fixedKeyByName(const std::string& name)
{
    for (const auto& named : format::fixedKeyNames)
        if (name == named.name)
            return named.key;
    return std::nullopt;
}

// The "@@" check comes before the prefix check, so "@@md5:x" becomes the literal "@md5:x" rather
// than a computed key.
std::string hashReadableText(const std::string& text)
{
    if (text.empty() || text[0] != '@')
        return text;
    if (text.size() > 1 && text[1] == '@')
        return text.substr(1);
    // For example, "@md5:pitch" becomes the computed key text of "pitch".
    if (text.rfind(computedPrefix, 0) == 0)
        return computedKeyText(text.substr(std::strlen(computedPrefix)));
    // What is left after "@" must be a fixed key name; otherwise the text falls through to the
    // throw.
    if (const auto key = fixedKeyByName(text.substr(1)))
        return keyText(*key);
    throw std::runtime_error("Unknown key name " + text + ".");
}

void addKnownParamName(const std::string& paramName)
{
    auto& params = knownParams();
    std::lock_guard<std::mutex> guard(params.lock);
    // Registering the same name again rewrites the same entry. If two names share a key text, the
    // later registration names it.
    params.byKeyText[computedKeyText(paramName)] = paramName;
}

// Mirrors hashReadableText step by step: a literal "@" is escaped first, so it can never be read
// back as a key name, and fixed keys are tried before known parameters.
std::string readableText(const std::string& text)
{
    if (!text.empty() && text[0] == '@')
        return "@" + text;
    const auto& fixed = fixedKeyTextToName();
    if (const auto it = fixed.find(text); it != fixed.end())
        return "@" + it->second;
    auto& params = knownParams();
    std::lock_guard<std::mutex> guard(params.lock);
    if (const auto it = params.byKeyText.find(text); it != params.byKeyText.end())
        return computedPrefix + it->second;
    return text;
}

namespace {

// Recurses through arrays and objects, mapping member names as well as string values. Numbers,
// booleans and null come back unchanged. If two member names map to the same text, the later one
// in the object's order overwrites the earlier.
template <typename Map>
picojson::value transform(const picojson::value& value, Map map)
{
    if (value.is<std::string>())
        return picojson::value(map(value.get<std::string>()));
    if (value.is<picojson::array>()) {
        picojson::array out;
        for (const auto& element : value.get<picojson::array>())
            out.push_back(transform(element, map));
        return picojson::value(out);
    }
    if (value.is<picojson::object>()) {
        picojson::object out;
        for (const auto& [name, member] : value.get<picojson::object>())
            out[map(name)] = transform(member, map);
        return picojson::value(out);
    }
    return value;
}

} // namespace

picojson::value hashDocument(const picojson::value& readable) { return transform(readable, hashReadableText); }
picojson::value readableDocument(const picojson::value& hashed) { return transform(hashed, readableText); }

std::string serialize(const picojson::value& value) { return value.serialize(); }

// Text at least a header long is kept byte for byte; shorter text gets spaces appended up to the
// header size.
std::vector<u8> packContainer(const std::string& text)
{
    std::vector<u8> file(text.begin(), text.end());
    if (file.size() < format::containerHeaderSize)
        file.resize(format::containerHeaderSize, u8(' '));
    return file;
}

// The header holds the magic in bytes 0..3 and the seed word in bytes 12..15; all other header
// bytes stay zero. The body follows the header.
std::vector<u8> packContainer(const std::string& text, const std::string& magic, u32 seedWord)
{
    bool known = false;
    for (const auto& m : format::containerMagics)
        known = known || magic == m;
    if (!known)
        throw std::runtime_error("Unknown container magic " + magic + ".");
    std::vector<u8> file(format::containerHeaderSize + text.size(), 0);
    std::memcpy(file.data(), magic.data(), 4);
    // Little-endian: a seed word of 0x01020304 gives bytes 12..15 = 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        file[12 + i] = u8(seedWord >> (8 * i));
    std::memcpy(file.data() + format::containerHeaderSize, text.data(), text.size());
    // Scrambles only the copied body, in place, with a keystream derived from the seed word; the
    // header stays readable.
    applyContainerKeystream(file.data() + format::containerHeaderSize, text.size(), seedWord);
    return file;
}

void setMember(picojson::object& object, const KeyDigest& key, picojson::value value) { object[keyText(key)] = std::move(value); }

picojson::value keyValue(const KeyDigest& key) { return picojson::value(keyText(key)); }

picojson::value number(double v) { return picojson::value(v); }

picojson::value numbers(const std::vector<double>& v)
{
    picojson::array out;
    for (double x : v)
        out.emplace_back(x);
    return picojson::value(out);
}

picojson::object modelConfigObject(const ModelConfig& c)
{
    using namespace format;
    picojson::object o;
    setMember(o, keyPitchLowCents, number(c.pitchLowCents));
    setMember(o, keyPitchHighCents, number(c.pitchHighCents));
    setMember(o, keyScoreDurationLow, number(c.scoreDurationLow));
    setMember(o, keyScoreDurationHigh, number(c.scoreDurationHigh));
    setMember(o, keyHopSize, number(c.hopSize));
    setMember(o, keySampleRate, number(c.sampleRate));
    // Kind 1 and kind 2 write key values, and only kind 2 adds the harmonic width. Any other kind
    // writes the plain string "none".
    switch (c.vocoderKind) {
    case 1:
        setMember(o, keyVocoderKind, keyValue(valueVocoder1));
        break;
    case 2:
        setMember(o, keyVocoderKind, keyValue(valueVocoder2b));
        setMember(o, keyHarmonicWidth, number(c.harmonicWidth));
        break;
    default:
        setMember(o, keyVocoderKind, picojson::value(std::string("none")));
        break;
    }
    // 0 writes valueVocoder2a; every other value writes valueVocoder1.
    setMember(o, keyExternalFeedback, c.externalFeedback == 0 ? keyValue(valueVocoder2a) : keyValue(valueVocoder1));
    setMember(o, keyExpressionInput, picojson::value(c.expressionInput));
    setMember(o, keyPhaseInput, picojson::value(c.phaseInput));
    const KeyDigest choices[] = {valueChoice0, valueChoice1, valueChoice2};
    // Modes are taken modulo 3 before indexing, so, for example, a pitchModeA of 4 writes
    // valueChoice1.
    setMember(o, keyPitchModeA, keyValue(choices[c.pitchModeA % 3]));
    setMember(o, keyPitchModeB, keyValue(choices[c.pitchModeB % 3]));
    setMember(o, keyReferenceCountA, number(c.referenceCountA));
    setMember(o, keyReferenceCountB, number(c.referenceCountB));
    setMember(o, keyFramesPerStep, number(c.framesPerStep));
    setMember(o, keyScoreContextBefore, number(c.scoreContextBefore));
    setMember(o, keyScoreContextAfter, number(c.scoreContextAfter));
    setMember(o, keyControlInputCount, number(c.controlInputCount));
    setMember(o, keyScoreItemFlagInputs, picojson::value(c.scoreItemFlagInputs));
    setMember(o, keyScoreAlternateLayout, picojson::value(c.scoreAlternateLayout));
    setMember(o, keyScoreFlagC, picojson::value(c.scoreFlagC));
    // The kernel is widened to doubles because numbers() takes a double vector.
    std::vector<double> kernel(c.deltaKernel.begin(), c.deltaKernel.end());
    setMember(o, keyDeltaKernel, numbers(kernel));
    setMember(o, keyDeltaScale, number(c.deltaScale));
    setMember(o, keyScoreExtraInputs, number(c.scoreExtraInputs));
    setMember(o, keyLeadFrames, number(c.leadFrames));
    setMember(o, keyContextFrames, number(c.contextFrames));
    return o;
}

} // namespace kestrane::writer
