// Installed voice banks: one immutable record per bank and the list of them.
#pragma once

#include "plugin/version_check/version_triple.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tordal {

// One voice bank. The reserved operations are not supported by the
// plug-in's records and throw qassert::DoNotCallThis.
class IVoiceBank {
public:
    virtual void reserved01() = 0;
    virtual void reserved02() = 0;
    virtual const wchar_t* getComponentId() const = 0;
    virtual const wchar_t* getDRP() const = 0;
    virtual void getVersion(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* revision) const = 0;
    virtual const wchar_t* getName() const = 0;
    virtual const wchar_t* getPath() const = 0;
    virtual const wchar_t* getDate() const = 0;
    virtual const wchar_t* getBankName() const = 0;
    virtual void reserved10() = 0;
    virtual void reserved11() = 0;
    virtual void reserved12() = 0;
    virtual void reserved13() = 0;
    virtual std::uint32_t getNPIdx() const = 0;
    virtual void reserved15() = 0;
    virtual void reserved16() = 0;
    virtual void reserved17() = 0;
    virtual const wchar_t* getGroupName() const = 0;
    virtual void reserved19() = 0;
    virtual ~IVoiceBank() = default;
};

} // namespace Tordal

namespace component {

class Voice;

} // namespace component

namespace Tordal {

// A list of voice banks. The reserved operations throw qassert::DoNotCallThis.
class IDatabaseManager {
public:
    virtual void reserved01() = 0;
    virtual void reserved02() = 0;
    virtual std::size_t getCount() const = 0;
    virtual void reserved04() = 0;
    virtual component::Voice* getVoice(const std::size_t& index) const = 0;
    virtual component::Voice* findVoice(const wchar_t* id) const = 0;
    virtual void reserved07() = 0;
    virtual void reserved08() = 0;
    virtual void reserved09() = 0;
    virtual void reserved10() = 0;
    virtual void reserved11() = 0;
    virtual void reserved12() = 0;
    virtual void reserved13() = 0;
    virtual void reserved14() = 0;
    virtual void reserved15() = 0;
    virtual void reserved16() = 0;
    virtual void reserved17() = 0;
    virtual void reserved18() = 0;
    virtual ~IDatabaseManager() = default;
};

} // namespace Tordal

namespace component {

// One installed voice bank as its installer listed it. Text getters return
// the record's own NUL-terminated characters (one code point each), valid
// while the record lives. Copies are deep.
class Voice final : public Tordal::IVoiceBank {
public:
    Voice(std::wstring componentId, std::wstring bankName, std::wstring drp, std::wstring date,
          std::wstring groupName, std::wstring name, std::uint32_t npIdx, std::wstring path,
          VersionTriple version);
    Voice(const Voice&) = default;
    Voice& operator=(const Voice&) = delete;

    void reserved01() override;
    void reserved02() override;
    const wchar_t* getComponentId() const override { return componentId.c_str(); }
    const wchar_t* getDRP() const override { return drp.c_str(); }
    void getVersion(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* revision) const override;
    const wchar_t* getName() const override { return name.c_str(); }
    const wchar_t* getPath() const override { return path.c_str(); }
    const wchar_t* getDate() const override { return date.c_str(); }
    const wchar_t* getBankName() const override { return bankName.c_str(); }
    void reserved10() override;
    void reserved11() override;
    void reserved12() override;
    void reserved13() override;
    std::uint32_t getNPIdx() const override { return npIdx; }
    void reserved15() override;
    void reserved16() override;
    void reserved17() override;
    const wchar_t* getGroupName() const override { return groupName.c_str(); }
    void reserved19() override;

    const VersionTriple& version() const { return versionTriple; }

private:
    const std::wstring componentId;
    const std::wstring bankName;
    const std::wstring drp;
    const std::wstring date;
    const std::wstring groupName;
    const std::wstring name;
    const std::uint32_t npIdx;
    const std::wstring path;
    const VersionTriple versionTriple;
};

// A record with the idLength characters at id as its component ID and the
// other arguments as its fields. Throws std::bad_alloc on exhaustion.
std::unique_ptr<Voice> makeVoice(const wchar_t* id, std::size_t idLength, const std::wstring& bankName,
                                 const std::wstring& drp, const std::wstring& date, const std::wstring& groupName,
                                 const std::wstring& name, std::uint32_t npIdx, const std::wstring& path,
                                 const VersionTriple& version);

// Voice banks in the order they were appended; never sorted, never null.
// Copies and assignments are deep: they share no record with their source.
class VoiceList final : public Tordal::IDatabaseManager {
public:
    VoiceList() = default;
    VoiceList(const VoiceList& other);
    VoiceList& operator=(const VoiceList& other);
    VoiceList(VoiceList&&) noexcept = default;
    VoiceList& operator=(VoiceList&&) noexcept = default;
    ~VoiceList() override;

    // Takes ownership; throws std::invalid_argument for null.
    void append(std::unique_ptr<Voice> voice);

    void reserved01() override;
    void reserved02() override;
    std::size_t getCount() const override { return voices.size(); }
    void reserved04() override;
    // Null when index is not below the count. The list keeps ownership.
    Voice* getVoice(const std::size_t& index) const override;
    // The first record whose component ID has the same text as id; null
    // when none has or id is null.
    Voice* findVoice(const wchar_t* id) const override;
    void reserved07() override;
    void reserved08() override;
    void reserved09() override;
    void reserved10() override;
    void reserved11() override;
    void reserved12() override;
    void reserved13() override;
    void reserved14() override;
    void reserved15() override;
    void reserved16() override;
    void reserved17() override;
    void reserved18() override;

    bool empty() const { return voices.empty(); }
    auto begin() const { return voices.begin(); }
    auto end() const { return voices.end(); }

private:
    std::vector<std::unique_ptr<Voice>> voices;
};

// Whether a's bank name comes before b's in natural order (JUCE's
// String::compareNatural: digit runs by value, letters without case).
// Defined beside the plug-in's JUCE code (voice_bank_order.cpp), not in the
// JUCE-free readers.
bool bankNameBefore(const Voice& a, const Voice& b);

// The list's records by natural order of bank names, ascending or
// descending, sorted with std::sort: records of equal names may come in any
// order. The pointers are the list's own records.
std::vector<const Voice*> sortedByBankName(const VoiceList& voices, bool ascending = true);

} // namespace component
