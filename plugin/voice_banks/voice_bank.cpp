/*
 * Implements the voice bank records and their owning list. Voice keeps the installer's fields as
 * const members that are set once in the constructor and never change. makeVoice builds one record
 * from a counted run of ID characters. VoiceList owns its records through unique_ptr, makes deep
 * copies on copy and assignment, and hands out non-owning pointers through getVoice and findVoice.
 * Those pointers stay valid until the record is popped or the list is destroyed.
 */
#include "plugin/voice_banks/voice_bank.h"

#include "plugin/voice_banks/qassert.h"

#include <cwchar>
#include <stdexcept>
#include <utility>

namespace component {

// Every field is const, so initialisation is the only chance to set it. Taking the strings by
// value and moving them in means callers that pass temporaries pay for no second copy.
Voice::Voice(std::wstring componentId_, std::wstring bankName_, std::wstring drp_, std::wstring date_,
             std::wstring groupName_, std::wstring name_, std::uint32_t npIdx_, std::wstring path_,
             VersionTriple version_)
    : componentId(std::move(componentId_)),
      bankName(std::move(bankName_)),
      drp(std::move(drp_)),
      date(std::move(date_)),
      groupName(std::move(groupName_)),
      name(std::move(name_)),
      npIdx(npIdx_),
      path(std::move(path_)),
      versionTriple(version_)
{
}

// Copies the stored triple into the three out-parameters. The caller must pass three writable
// pointers, because none of them is checked.
void Voice::getVersion(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* revision) const
{
    *major = versionTriple.major;
    *minor = versionTriple.minor;
    *revision = versionTriple.revision;
}

// Voice is final and must define every pure virtual of IVoiceBank to be instantiable, so each
// reserved slot gets a body that only throws.
void Voice::reserved01() { throw qassert::DoNotCallThis(); }
void Voice::reserved02() { throw qassert::DoNotCallThis(); }
void Voice::reserved10() { throw qassert::DoNotCallThis(); }
void Voice::reserved11() { throw qassert::DoNotCallThis(); }
void Voice::reserved12() { throw qassert::DoNotCallThis(); }
void Voice::reserved13() { throw qassert::DoNotCallThis(); }
void Voice::reserved15() { throw qassert::DoNotCallThis(); }
void Voice::reserved16() { throw qassert::DoNotCallThis(); }
void Voice::reserved17() { throw qassert::DoNotCallThis(); }
void Voice::reserved19() { throw qassert::DoNotCallThis(); }

std::unique_ptr<Voice> makeVoice(const wchar_t* id, std::size_t idLength, const std::wstring& bankName,
                                 const std::wstring& drp, const std::wstring& date, const std::wstring& groupName,
                                 const std::wstring& name, std::uint32_t npIdx, const std::wstring& path,
                                 const VersionTriple& version)
{
    // std::wstring(id, idLength) takes exactly idLength characters. id needs no terminating NUL,
    // and any NUL inside the run is kept. readEntry passes a key that is already cut at its first
    // NUL.
    return std::make_unique<Voice>(std::wstring(id, idLength), bankName, drp, date, groupName, name, npIdx, path,
                                   version);
}

// The member vector starts empty, so delegating to assignment builds the copy. The swap then
// leaves an empty vector behind for the cleanup loop.
VoiceList::VoiceList(const VoiceList& other) { *this = other; }

VoiceList& VoiceList::operator=(const VoiceList& other)
{
    if (this == &other)
        return *this;
    // Copies first, so an exhausted allocation leaves this list as it was.
    std::vector<std::unique_ptr<Voice>> copies;
    // Reserving first keeps push_back from reallocating partway through. Each make_unique uses
    // Voice's defaulted copy constructor, so no record is shared with other. If an allocation
    // throws, only the partial copies are destroyed.
    copies.reserve(other.voices.size());
    for (const auto& voice : other.voices)
        copies.push_back(std::make_unique<Voice>(*voice));
    // After the swap, voices holds the new records and copies holds the old ones.
    std::swap(voices, copies);
    // Popping from the back releases the old records last-appended first, one at a time.
    while (!copies.empty())
        copies.pop_back();
    return *this;
}

VoiceList::~VoiceList()
{
    // Same last-to-first release as in assignment, instead of relying on the vector's own
    // destruction order.
    while (!voices.empty())
        voices.pop_back();
}

void VoiceList::append(std::unique_ptr<Voice> voice)
{
    // Refusing null keeps the invariant that findVoice and the sorting code can dereference every
    // element without a check.
    if (voice == nullptr)
        throw std::invalid_argument("A voice list holds no null record.");
    voices.push_back(std::move(voice));
}

Voice* VoiceList::getVoice(const std::size_t& index) const
{
    // Out-of-range gives null rather than throwing. For example, with 3 records, index 3 returns
    // nullptr.
    return index < voices.size() ? voices[index].get() : nullptr;
}

Voice* VoiceList::findVoice(const wchar_t* id) const
{
    if (id == nullptr)
        return nullptr;
    // This is a linear scan in append order, so with repeated IDs the earliest one wins. wcscmp
    // stops at NUL, so only the text before any NUL inside an ID takes part.
    for (const auto& voice : voices)
        if (std::wcscmp(voice->getComponentId(), id) == 0)
            return voice.get();
    return nullptr;
}

// As with Voice, these bodies make VoiceList concrete, and each one only throws.
void VoiceList::reserved01() { throw qassert::DoNotCallThis(); }
void VoiceList::reserved02() { throw qassert::DoNotCallThis(); }
void VoiceList::reserved04() { throw qassert::DoNotCallThis(); }
void VoiceList::reserved07() { throw qassert::DoNotCallThis(); }
void VoiceList::reserved08() { throw qassert::DoNotCallThis(); }
void VoiceList::reserved09() { throw qassert::DoNotCallThis(); }
void VoiceList::reserved10() { throw qassert::DoNotCallThis(); }
void VoiceList::reserved11() { throw qassert::DoNotCallThis(); }
void VoiceList::reserved12() { throw qassert::DoNotCallThis(); }
void VoiceList::reserved13() { throw qassert::DoNotCallThis(); }
void VoiceList::reserved14() { throw qassert::DoNotCallThis(); }
void VoiceList::reserved15() { throw qassert::DoNotCallThis(); }
void VoiceList::reserved16() { throw qassert::DoNotCallThis(); }
void VoiceList::reserved17() { throw qassert::DoNotCallThis(); }
void VoiceList::reserved18() { throw qassert::DoNotCallThis(); }

} // namespace component
