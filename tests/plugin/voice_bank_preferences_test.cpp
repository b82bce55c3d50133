/*
 * Tests readVoiceBankPreferences along with the property-list and UTF-8 helpers it relies on. Each
 * reader case joins EntryXml fragments into a preference document with preferenceXml, writes it
 * with plistBytes in XML or binary form, and compares the IDs that come back. A bad entry is
 * dropped while its neighbours are still read. A document that cannot be parsed, or whose shape is
 * wrong, gives no voices at all. The parameterised suite runs each table in both forms, comparing
 * binary results as sorted sets. Further tables fix how plist numbers become 32-bit unsigned
 * values and which UTF-8 byte sequences decode.
 */
#include "plugin_test_support.h"

#include "platform/property_list.h"
#include "platform/utf8_text.h"
#include "plugin/voice_banks/voice_bank_preferences.h"

#include <cmath>
#include <string>
#include <vector>

using kestrane::platform::PropertyList;

namespace {

// Collects component IDs in list order, which lets order-sensitive cases compare them directly.
std::vector<std::wstring> idsOf(const component::VoiceList& voices)
{
    std::vector<std::wstring> ids;
    for (const auto& voice : voices)
        ids.emplace_back(voice->getComponentId());
    return ids;
}

// With only an ID, the entry keeps every default field, and the reader accepts it as good.
EntryXml entry(const std::string& id)
{
    EntryXml e;
    e.id = id;
    return e;
}

// Applies one edit to an otherwise valid entry, so each case differs from a good entry only in
// what its lambda changes.
template <typename Edit>
EntryXml entry(const std::string& id, Edit edit)
{
    EntryXml e = entry(id);
    edit(e);
    return e;
}

struct ReaderCase {
    const char* what;
    std::vector<EntryXml> entries;
    std::vector<std::wstring> expected; // IDs read, in order
};

// Entries named BAD each break one rule: a value of the wrong type, a missing field, a Version
// without Revision or with a non-number Major, invalid UTF-8 in a text, or an empty, ".", ".." or
// separator-holding ID. GroupName values that climb or contain separators are also rejected, as
// are empty or relative Paths. Empty string elements still count as texts and keep their entry.
std::vector<ReaderCase> readerCases()
{
    const std::string versionWithoutRevision =
        "<dict><key>Major</key><integer>1</integer><key>Minor</key><integer>0</integer></dict>";
    const std::string majorAsString = "<dict><key>Major</key><string>1</string><key>Minor</key><integer>0</integer>"
                                      "<key>Revision</key><integer>0</integer></dict>";
    return {
        {"good entries in stored order", {entry("B"), entry("A"), entry("C")}, {L"B", L"A", L"C"}},
        {"no entries", {}, {}},
        {"NPIdx as a string", {entry("A"), entry("BAD", [](auto& e) { e.npIdx = "<string>1</string>"; }), entry("C")},
         {L"A", L"C"}},
        {"Version without Revision", {entry("BAD", [&](auto& e) { e.version = versionWithoutRevision; }), entry("C")},
         {L"C"}},
        {"Major as a string", {entry("BAD", [&](auto& e) { e.version = majorAsString; })}, {}},
        {"Version not a dictionary", {entry("BAD", [](auto& e) { e.version = "<integer>1</integer>"; })}, {}},
        {"missing BankName", {entry("BAD", [](auto& e) { e.bankName = ""; }), entry("A")}, {L"A"}},
        {"missing DRP", {entry("BAD", [](auto& e) { e.drp = ""; })}, {}},
        {"missing Date", {entry("BAD", [](auto& e) { e.date = ""; })}, {}},
        {"missing Name", {entry("BAD", [](auto& e) { e.name = ""; })}, {}},
        {"missing Path", {entry("BAD", [](auto& e) { e.path = ""; })}, {}},
        {"Path as a number", {entry("BAD", [](auto& e) { e.path = "<integer>1</integer>"; })}, {}},
        {"BankName as a dictionary", {entry("BAD", [](auto& e) { e.bankName = "<dict/>"; })}, {}},
        {"empty strings are texts", {entry("A", [](auto& e) { e.drp = "<string></string>"; e.name = "<string/>"; })},
         {L"A"}},
        {"non-ASCII component ID", {entry("\xE5\xA3\xB0\xF0\x9F\x8E\xA4")}, {L"\u58F0\U0001F3A4"}},
        {"invalid UTF-8 in a text",
         {entry("BAD", [](auto& e) { e.name = "<string>a" + invalidUtf8Marker() + "</string>"; }), entry("A")},
         {L"A"}},
        {"encoded surrogate in the ID", {entry("\xED\xA0\x80"), entry("A")}, {L"A"}},
        {"ID with a separator", {entry("a/b"), entry("..\\b"), entry("A")}, {L"A"}},
        {"ID that climbs", {entry(".."), entry("."), entry("A")}, {L"A"}},
        {"empty ID", {entry(""), entry("A")}, {L"A"}},
        {"GroupName with a separator", {entry("BAD", [](auto& e) { e.groupName = "<string>../../etc/x</string>"; })},
         {}},
        {"GroupName that climbs", {entry("BAD", [](auto& e) { e.groupName = "<string>..</string>"; })}, {}},
        {"relative Path", {entry("BAD", [](auto& e) { e.path = "<string>voices/bank</string>"; })}, {}},
        {"empty Path", {entry("BAD", [](auto& e) { e.path = "<string></string>"; })}, {}},
    };
}

} // namespace

class VoiceBankPreferenceTables : public LibraryFolderTest, public ::testing::WithParamInterface<PlistForm> {};

TEST_P(VoiceBankPreferenceTables, EntriesAreReadOrSkipped)
{
    const std::filesystem::path file = library / "prefs.plist";
    for (const ReaderCase& c : readerCases()) {
        std::string xml;
        for (const EntryXml& e : c.entries)
            xml += e.xml();
        writeFile(file, plistBytes(preferenceXml(xml), GetParam()));
        // The reader is handed the file path, so each case rewrites the same file before reading.
        std::vector<std::wstring> ids = idsOf(readVoiceBankPreferences(file));
        if (GetParam() == PlistForm::Binary) {
            // Dictionary order is not kept by every form; compare as sets.
            std::sort(ids.begin(), ids.end());
        }
        std::vector<std::wstring> expected = c.expected;
        // The expected IDs are sorted the same way, so a binary result is checked for content
        // only.
        if (GetParam() == PlistForm::Binary)
            std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ids, expected) << c.what;
    }
}

// Checks every field of one entry and how Version members are coerced. The real 1.9 becomes 1,
// true becomes 1, and 4294967298 (2^32 + 2) wraps to 2. The extra key is ignored, and NPIdx -1
// reads as 4294967295. The remaining fields come from EntryXml's defaults.
TEST_P(VoiceBankPreferenceTables, FieldsAndNumbersReadAsFoundationDoes)
{
    EntryXml e = entry("ID1");
    e.bankName = "<string>\xE3\x81\x82 Bank</string>";
    e.npIdx = "<integer>-1</integer>";
    e.version = "<dict><key>Major</key><real>1.9</real><key>Minor</key><true/><key>Revision</key>"
                "<integer>4294967298</integer><key>Extra</key><string>x</string></dict>";
    const std::filesystem::path file = library / "prefs.plist";
    writeFile(file, plistBytes(preferenceXml(e.xml()), GetParam()));
    const component::VoiceList voices = readVoiceBankPreferences(file);
    ASSERT_EQ(voices.getCount(), 1u);
    const component::Voice& v = *voices.getVoice(0);
    EXPECT_STREQ(v.getBankName(), L"\u3042 Bank");
    EXPECT_STREQ(v.getDRP(), L"drp");
    EXPECT_STREQ(v.getDate(), L"2024-01-01");
    EXPECT_STREQ(v.getGroupName(), L"group");
    EXPECT_STREQ(v.getName(), L"name");
    EXPECT_STREQ(v.getPath(), L"/opt/voices/bank");
    EXPECT_EQ(v.getNPIdx(), 4294967295u) << "negative integers keep their low 32 bits";
    EXPECT_EQ(v.version(), (VersionTriple{1, 1, 2})) << "reals truncate, booleans are 0 or 1, integers wrap";
}

TEST_F(LibraryFolderTest, EmbeddedNulCutsTexts)
{
    // Only the binary form can hold a NUL inside a string; the reader sees
    // every text up to its first NUL.
    const std::string marker = nulMarker();
    const std::vector<EntryXml> entries = {
        entry("CUT", [&](auto& e) { e.drp = "<string>d" + marker + "</string>"; }),
        entry("GROUP", [&](auto& e) { e.groupName = "<string>g" + marker + "</string>"; }),
        entry("KEY" + marker),
    };
    std::string xml;
    for (const EntryXml& e : entries)
        xml += e.xml();
    const std::filesystem::path file = library / "prefs.plist";
    writeFile(file, plistBytes(preferenceXml(xml), PlistForm::Binary));
    const component::VoiceList voices = readVoiceBankPreferences(file);
    std::vector<std::wstring> ids = idsOf(voices);
    // Binary dictionaries do not keep stored order, so the IDs are sorted before comparing.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::wstring>{L"CUT", L"GROUP", L"KEYQQN"}));
    EXPECT_STREQ(voices.findVoice(L"CUT")->getDRP(), L"dQQN");
    EXPECT_STREQ(voices.findVoice(L"GROUP")->getGroupName(), L"gQQN");
}

// In a binary list with a non-ASCII key, both entries read when the key ends in "B". When it ends
// in the NUL marker instead, the whole list is refused and reads as empty: A is lost too, and the
// process does not abort.
TEST_F(LibraryFolderTest, NulInUtf16KeyRefusesTheBinaryListWithoutAborting)
{
    const std::filesystem::path file = library / "prefs.plist";
    const std::string wideKey = "K\xE3\x81\x82"; // non-ASCII: stored as UTF-16
    writeFile(file, plistBytes(preferenceXml(entry("A").xml() + entry(wideKey + "B").xml()), PlistForm::Binary));
    EXPECT_EQ(readVoiceBankPreferences(file).getCount(), 2u);
    writeFile(file, plistBytes(preferenceXml(entry("A").xml() + entry(wideKey + nulMarker()).xml()), PlistForm::Binary));
    EXPECT_EQ(readVoiceBankPreferences(file).getCount(), 0u);
}

// Gives each instance a readable suffix, Xml or Binary, in test names.
INSTANTIATE_TEST_SUITE_P(BothForms, VoiceBankPreferenceTables, ::testing::Values(PlistForm::Xml, PlistForm::Binary),
                         [](const auto& info) { return info.param == PlistForm::Xml ? "Xml" : "Binary"; });

// Each of these gives an empty list rather than an error: a missing path, a folder, and empty or
// non-plist bytes. So do a bare binary header, a root that is not a dictionary, a Voice that is a
// string, an empty dict, or a dict whose Components is an array. The same holds for a document cut
// at 200 bytes and one with an XML character reference to code point 0.
TEST_F(LibraryFolderTest, MalformedOrMissingListsGiveNoVoices)
{
    const std::filesystem::path file = library / "prefs.plist";
    EXPECT_EQ(readVoiceBankPreferences(library / "missing.plist").getCount(), 0u);
    EXPECT_EQ(readVoiceBankPreferences(library).getCount(), 0u) << "a folder";

    const std::vector<std::string> documents = {
        "",
        "not a property list",
        "bplist00",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Voice</key><string>x</string></dict></plist>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Voice</key><dict/></dict></plist>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Voice</key><dict><key>Components</key>"
        "<array/></dict></dict></plist>",
        preferenceXml(entry("A").xml()).substr(0, 200), // truncated
        preferenceXml("<key>A</key><string>x&#0;y</string>"),
    };
    for (const std::string& document : documents) {
        // The bytes are written raw, without plistBytes, so the reader sees each document exactly
        // as listed.
        writeFile(file, std::vector<char>(document.begin(), document.end()));
        EXPECT_EQ(readVoiceBankPreferences(file).getCount(), 0u) << document;
    }
}

// unsignedNumber keeps the low 32 bits of integers, so -2 gives 4294967294 and 4294967301 gives 5.
// Reals truncate toward zero and then wrap: 3.99 gives 3, and -1.5 becomes -1, then 4294967295.
// Out-of-range reals and NaN give 0, and booleans give 0 or 1. Strings, dates and data give no
// value. Both plist forms must agree.
TEST(PropertyListNumbers, UnsignedNumbersFollowNsNumber)
{
    struct Case {
        const char* xml;
        std::optional<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"<integer>7</integer>", 7u},
        {"<integer>-2</integer>", 4294967294u},
        {"<integer>4294967301</integer>", 5u},
        {"<real>3.99</real>", 3u},
        {"<real>-1.5</real>", 4294967295u},
        {"<real>1e30</real>", 0u},
        {"<real>nan</real>", 0u},
        {"<true/>", 1u},
        {"<false/>", 0u},
        {"<string>7</string>", std::nullopt},
        {"<date>2024-01-01T00:00:00Z</date>", std::nullopt},
        {"<data>AAAA</data>", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string xml = std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>n</key>") + c.xml
                                + "</dict></plist>";
        for (PlistForm form : {PlistForm::Xml, PlistForm::Binary}) {
            const std::vector<char> bytes = plistBytes(xml, form);
            const auto list = PropertyList::parse(bytes.data(), bytes.size());
            ASSERT_TRUE(list) << c.xml;
            EXPECT_EQ(list->root().member("n").unsignedNumber(), c.expected) << c.xml;
        }
    }
}

// decodeUtf8 accepts well-formed input, including an embedded NUL and the highest code point. It
// returns no value for any sequence that is malformed rather than failing part way.
TEST(Utf8Decoding, StrictDecodingTable)
{
    struct Case {
        std::string bytes;
        std::optional<std::wstring> expected;
    };
    const Case cases[] = {
        {"abc", L"abc"},
        {"", L""},
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        {"\xC3\xA9", L"\u00E9"},
        {"\xE3\x81\x82", L"\u3042"},
        {"\xF0\x9F\x8E\xA4", L"\U0001F3A4"},
        {"\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
        {"\xC0\x80", std::nullopt},         // overlong NUL
        {"\xE0\x80\xAF", std::nullopt},     // overlong '/'
        {"\xED\xA0\x80", std::nullopt},     // surrogate
        {"\xF4\x90\x80\x80", std::nullopt}, // above U+10FFFF
        {"\xE3\x81", std::nullopt},         // truncated
        {"\x80", std::nullopt},             // stray continuation
        {"\xFF", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kestrane::platform::decodeUtf8(c.bytes), c.expected);
}
