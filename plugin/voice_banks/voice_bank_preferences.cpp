/*
 * Builds the installed voice-bank list from a preference property list. readVoiceBankPreferences
 * loads the file, and readVoiceBanks walks the Components dictionary. readEntry checks each entry
 * and turns it into a record with makeVoice. A failed check drops only that entry; the rest of the
 * read goes on.
 */
#include "plugin/voice_banks/voice_bank_preferences.h"

#include "platform/property_list.h"
#include "platform/utf8_text.h"

#include <optional>

using kestrane::platform::PropertyList;
using kestrane::platform::PropertyValue;

namespace {

// Keeps the characters before the first NUL. For example, L"ab\0c" becomes L"ab", and text without
// a NUL is returned unchanged.
std::wstring cutAtNul(std::wstring text)
{
    if (const auto nul = text.find(L'\0'); nul != std::wstring::npos)
        text.resize(nul);
    return text;
}

// A string member cut at its first NUL; empty when absent, not a string or
// not valid UTF-8.
std::optional<std::wstring> textMember(const PropertyValue& dictionary, const char* key)
{
    std::optional<std::wstring> text = dictionary.member(key).wideString();
    if (text)
        *text = cutAtNul(std::move(*text));
    return text;
}

std::optional<std::uint32_t> numberMember(const PropertyValue& dictionary, const char* key)
{
    // An empty result here makes readEntry drop the whole entry.
    return dictionary.member(key).unsignedNumber();
}

std::unique_ptr<component::Voice> readEntry(const std::string& key, const PropertyValue& entry)
{
    // A component that is not a dictionary is skipped.
    if (!entry.isDictionary())
        return nullptr;
    // The dictionary key is the component ID. It is decoded from UTF-8 and cut at its first NUL
    // before the plain-name test, so a key like "ab\0/" is accepted as "ab".
    std::optional<std::wstring> id = kestrane::platform::decodeUtf8(key);
    if (!id)
        return nullptr;
    *id = cutAtNul(std::move(*id));
    if (!isPlainName(*id))
        return nullptr;

    const auto bankName = textMember(entry, "BankName");
    const auto drp = textMember(entry, "DRP");
    const auto date = textMember(entry, "Date");
    // GroupName is deliberately not cut at NUL, so a NUL inside it reaches isPlainName and causes
    // the entry to be rejected.
    const auto groupName = entry.member("GroupName").wideString();
    const auto name = textMember(entry, "Name");
    // Only presence is required here, so an empty BankName, DRP, Date or Name is accepted.
    if (!bankName || !drp || !date || !groupName || !name || !isPlainName(*groupName))
        return nullptr;

    const auto npIdx = numberMember(entry, "NPIdx");
    if (!npIdx)
        return nullptr;

    const auto path = textMember(entry, "Path");
    // Path must be absolute. Both an empty path and a relative one such as "voices/x" drop the
    // entry.
    if (!path || path->empty() || path->front() != L'/')
        return nullptr;

    // All three version numbers come from the nested Version member, and each one is required.
    const PropertyValue version = entry.member("Version");
    const auto major = numberMember(version, "Major");
    const auto minor = numberMember(version, "Minor");
    const auto revision = numberMember(version, "Revision");
    if (!major || !minor || !revision)
        return nullptr;

    // The pointer and size of the cut ID are passed, so makeVoice copies exactly the kept
    // characters.
    return component::makeVoice(id->data(), id->size(), *bankName, *drp, *date, *groupName, *name, *npIdx, *path,
                                VersionTriple{*major, *minor, *revision});
}

} // namespace

bool isPlainName(const std::wstring& text)
{
    // The length-3 constructor is needed because a plain literal would end at its NUL, leaving NUL
    // out of the forbidden set. For example, "a.b" and "..." pass, while "." and "a/b" fail.
    return !text.empty() && text != L"." && text != L".." && text.find_first_of(std::wstring(L"/\\\0", 3)) == std::wstring::npos;
}

component::VoiceList readVoiceBanks(const PropertyValue& root)
{
    component::VoiceList voices;
    const PropertyValue components = root.member("Voice").member("Components");
    // Anything other than a dictionary at that place yields an empty list.
    if (!components.isDictionary())
        return voices;
    // No check for repeated component IDs is made here. If IDs repeat, findVoice returns the first
    // one.
    for (const auto& [key, entry] : components.members())
        if (auto voice = readEntry(key, entry))
            voices.append(std::move(voice));
    return voices;
}

component::VoiceList readVoiceBankPreferences(const std::filesystem::path& file)
{
    const std::optional<PropertyList> list = PropertyList::readFile(file);
    // A file that cannot be read or parsed gives an empty list rather than an error.
    if (!list)
        return {};
    return readVoiceBanks(list->root());
}
