// install-demo: a demo voice bank under a Library folder, so that a fresh
// machine has a voice to load. There are no trained voices: the demo's
// networks are fixed (a constant vowel-like envelope and a constant voiced
// pitch estimate of 220 Hz), so it sings a steady tone that follows the pitch
// controls.

#include "commands/command.h"

#include "model_writer/voice_model_writer.h"
#include "platform/property_list.h"
#include "platform/regular_file.h"

#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

namespace kestrane::tool {
namespace {

namespace fs = std::filesystem;

// The demo bank as the preference list names it.
const char* const demoComponentId = "COM.OSTREL.KESTRANE.DEMO";
const char* const demoGroupName = "Demo";
// The plug-in reads a bank's voice from GroupName followed by this.
const char* const voiceFileSuffix = ".qpv2";
// Every model file the plug-in reads ends in a trailer of this many bytes.
const std::size_t trailerBytes = 128;
// The estimator's pitch position for 220 Hz: -1 .. 1 spans -3600 .. 2400
// cents re 440 Hz, so -1200 cents lies at -0.2.
const float demoPitchPosition = -0.2f;
const float demoVoicingLogit = 8.0f;

std::string xmlEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string preferenceList(const fs::path& voicePath)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n<key>Voice</key>\n<dict>\n<key>Components</key>\n<dict>\n"
           "<key>" + std::string(demoComponentId) + "</key>\n<dict>\n"
           "<key>BankName</key><string>Demo</string>\n"
           "<key>DRP</key><string>demo</string>\n"
           "<key>Date</key><string>2026-01-01</string>\n"
           "<key>GroupName</key><string>" + std::string(demoGroupName) + "</string>\n"
           "<key>Name</key><string>KESTRANE Demo</string>\n"
           "<key>NPIdx</key><integer>0</integer>\n"
           "<key>Path</key><string>" + xmlEscaped(voicePath.string()) + "</string>\n"
           "<key>Version</key><dict><key>Major</key><integer>1</integer><key>Minor</key><integer>0</integer>"
           "<key>Revision</key><integer>0</integer></dict>\n"
           "</dict>\n</dict>\n</dict>\n</dict>\n</plist>\n";
}

struct FreePlist {
    void operator()(plist_t node) const { plist_free(node); }
};
using OwnedPlist = std::unique_ptr<void, FreePlist>;

struct FreeText {
    void operator()(char* text) const { std::free(text); }
};

// The dictionary member key of dictionary, added empty when missing; null
// when it is there and no dictionary.
plist_t dictionaryMember(plist_t dictionary, const char* key)
{
    plist_t member = plist_dict_get_item(dictionary, key);
    if (member == nullptr) {
        member = plist_new_dict();
        plist_dict_set_item(dictionary, key, member);
    }
    return plist_get_node_type(member) == PLIST_DICT ? member : nullptr;
}

// Whether dictionary holds one member, named key.
bool onlyMember(plist_t dictionary, const char* key)
{
    return plist_dict_get_size(dictionary) == 1 && plist_dict_get_item(dictionary, key) != nullptr;
}

// The preference list to write: the demo's alone (preferenceList) when file
// is missing; else the list file holds with the demo's entry added or put in
// place of the one there and every other member kept, written back in the
// form it was in, XML or binary (an XML list that names the demo alone is
// written as a new one). Throws std::runtime_error, before anything is
// written, for a list the plug-in would not read (no regular file of at most
// PropertyList::maxFileBytes bytes, no property list) or whose root, "Voice"
// or "Components" is no dictionary, and for one that the plug-in would no
// longer read with the demo's entry (larger than that, or beyond the
// limits of what a list may hold).
std::string updatedPreferenceList(const fs::path& file, const fs::path& voiceFolder)
{
    const std::string fresh = preferenceList(voiceFolder);
    std::error_code error;
    if (!fs::exists(file, error) && !error)
        return fresh;
    const std::string refused = "the preference list " + file.string() + " ";
    const auto bytes = platform::readRegularFile(file, platform::PropertyList::maxFileBytes);
    if (!bytes)
        throw std::runtime_error(refused + "is no regular file of at most " +
                                 std::to_string(platform::PropertyList::maxFileBytes) + " bytes; it is left as it is");
    const char* text = reinterpret_cast<const char*>(bytes->data());
    const auto size = std::uint32_t(bytes->size());
    // The plug-in's own reader first: it refuses what libplist would not
    // survive.
    plist_t parsed = nullptr;
    if (platform::PropertyList::parse(bytes->data(), bytes->size()))
        plist_from_memory(text, size, &parsed);
    const OwnedPlist root(parsed);
    if (root == nullptr)
        throw std::runtime_error(refused + "is no property list; it is left as it is");
    plist_t components = nullptr;
    if (plist_get_node_type(root.get()) == PLIST_DICT)
        if (plist_t voice = dictionaryMember(root.get(), "Voice"))
            components = dictionaryMember(voice, "Components");
    if (components == nullptr)
        throw std::runtime_error(refused + "is not a dictionary whose Voice and Components are dictionaries; it is left "
                                           "as it is");

    plist_t demo = nullptr;
    plist_from_xml(fresh.data(), std::uint32_t(fresh.size()), &demo);
    const OwnedPlist demoList(demo);
    plist_dict_set_item(components, demoComponentId,
                        plist_copy(plist_dict_get_item(plist_dict_get_item(plist_dict_get_item(demo, "Voice"), "Components"),
                                                       demoComponentId)));

    const bool binary = plist_is_binary(text, size) != 0;
    if (!binary && onlyMember(root.get(), "Voice") && onlyMember(plist_dict_get_item(root.get(), "Voice"), "Components")
        && onlyMember(components, demoComponentId))
        return fresh;
    char* written = nullptr;
    std::uint32_t length = 0;
    if (binary)
        plist_to_bin(root.get(), &written, &length);
    else
        plist_to_xml(root.get(), &written, &length);
    const std::unique_ptr<char, FreeText> owned(written);
    if (written == nullptr)
        throw std::runtime_error(refused + "cannot be written back; it is left as it is");
    // The plug-in must still read the list it is given.
    if (length > platform::PropertyList::maxFileBytes)
        throw std::runtime_error(refused + "would grow to " + std::to_string(length) + " bytes with the demo's entry, "
                                 + "more than the " + std::to_string(platform::PropertyList::maxFileBytes)
                                 + " bytes the plug-in reads; it is left as it is");
    if (!platform::PropertyList::parse(written, length))
        throw std::runtime_error(refused + "would hold, with the demo's entry, more than the plug-in reads (nesting, "
                                           "objects or bytes beyond its limits); it is left as it is");
    return std::string(written, length);
}

// A model file as the plug-in reads it: the model, then the trailer.
void writeModelFile(const fs::path& file, std::vector<u8> bytes)
{
    bytes.insert(bytes.end(), trailerBytes, u8(0));
    fs::create_directories(file.parent_path());
    writeOutput(file.string(), bytes);
}

std::vector<u8> demoVoiceModel()
{
    writer::VoiceModelParts parts = writer::voiceModelPreset(writer::ModelSize::tiny, 1);
    const std::size_t width = std::size_t(parts.synthesisNetwork.shape.outputWidths[0]);
    const std::size_t envelope = std::size_t(parts.synthesis.envelopeBands);
    // Envelope bands rising to two formant-like peaks and falling off; no
    // noise bands; neutral phase controls.
    const std::vector<float> shape{0.35f, 0.55f, 0.45f, 0.5f, 0.3f, 0.2f, 0.1f, 0.0f};
    std::vector<float> row(width, -1.0f);
    for (std::size_t b = 0; b < envelope && b < width; ++b)
        row[b] = shape[b * shape.size() / envelope];
    for (std::size_t i = envelope + std::size_t(parts.synthesis.noiseBands); i < width; ++i)
        row[i] = 0.0f;
    writer::setConstantSynthesisRow(parts, row);
    return writer::modelFile(writer::voiceModelDocument(parts));
}

std::vector<u8> demoAnalysisModel()
{
    writer::AnalysisModelParts parts = writer::analysisModelPreset(writer::ModelSize::tiny, 1);
    writer::setConstantEstimator(parts, demoPitchPosition, demoVoicingLogit);
    return writer::modelFile(writer::analysisModelDocument(parts));
}

int runInstallDemo(std::vector<std::string> args)
{
    std::string library;
    if (!takeOption(args, "--library", library))
        throw std::runtime_error("usage: kestrane-model install-demo --library DIR");
    expectPositional(args, 0, "kestrane-model install-demo --library DIR");
    const fs::path root = fs::absolute(fs::path(library)).lexically_normal();
    const fs::path voiceFolder = root / "Voices" / "KESTRANE Demo";
    const fs::path voiceFile = voiceFolder / (std::string(demoGroupName) + voiceFileSuffix);
    const fs::path analysisFile = root / "Application Support" / "KESTRANE" / "Model" / "KESTRANE.qpn2";
    const fs::path listFile = root / "Preferences" / "com.ostrel.KESTRANE.plist";
    refuseOutputArguments({}, {{"the voice file", voiceFile.string()}, {"the analysis model", analysisFile.string()},
                                   {"the preference list", listFile.string()}});
    const std::string plist = updatedPreferenceList(listFile, voiceFolder);
    writeModelFile(voiceFile, demoVoiceModel());
    writeModelFile(analysisFile, demoAnalysisModel());
    fs::create_directories(listFile.parent_path());
    // The list may name other banks: a failed write leaves it as it was.
    replaceOutputFile({"the preference list", listFile.string()}, std::vector<u8>(plist.begin(), plist.end()));
    std::cout << "installed the demo voice bank " << demoComponentId << " under " << root.string() << "\n";
    return 0;
}

const CommandRegistrar installDemo{{"install-demo", "installs a demo voice bank under a Library folder",
    "usage: kestrane-model install-demo --library DIR\n\n"
    "Writes under the Library folder DIR (created when missing) the voice-bank\n"
    "preference list Preferences/com.ostrel.KESTRANE.plist with the demo bank's\n"
    "entry, that bank's voice file Voices/KESTRANE Demo/Demo.qpv2 and the shared\n"
    "analysis model Application Support/KESTRANE/Model/KESTRANE.qpn2, each model\n"
    "followed by the 128-byte trailer the plug-in skips. The demo's networks are\n"
    "fixed: it sings a steady 220 Hz vowel-like tone, moved by the pitch\n"
    "controls. Point the plug-in at DIR with KESTRANE_LIBRARY_FOLDER=DIR.\n\n"
    "A list that is there gets the demo's entry, added or put in place of its demo\n"
    "entry, with every other entry and member kept and the list written back in its\n"
    "form, XML or binary. Refused before anything is written (exit status 2), and\n"
    "left as it is: a list the plug-in would not read (no regular file of at most\n"
    + std::to_string(platform::PropertyList::maxFileBytes)
    + " bytes, no property list), one whose Voice or Components is no\n"
      "dictionary, and one the plug-in would no longer read with the demo's entry\n"
      "(grown past those bytes, or past what it reads of a list's nesting, objects\n"
      "or bytes).\n\n"
      "The voice file and the analysis model are written in place. The list is\n"
      "replaced whole: the new list is written beside it and renamed over it (through\n"
      "a link, over the file the link names), so that a failed write leaves it as it\n"
      "was, also when a signal ends the command. It keeps the old list's mode and,\n"
      "where the process may set them (as root), its owner and group; otherwise it\n"
      "belongs to the user who ran the command, with the old group where that user\n"
      "may set it. Where the file system or the process refuses such a change, the\n"
      "list is written all the same, made with the old permissions less the umask,\n"
      "and a warning names it where its mode is not the old one. A new list has the\n"
      "mode 0666 less the umask.\n",
    runInstallDemo}};

} // namespace
} // namespace kestrane::tool
