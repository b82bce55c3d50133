/*
 * Builds preference property lists for library-folder tests and writes them into a temporary
 * Library. EntryXml::xml and preferenceXml assemble XML text and leave out any member whose value
 * is empty. plistBytes turns that text into file bytes: it converts to binary through libplist
 * when asked, then overwrites marker strings with bytes that hand-written XML cannot easily carry.
 * LibraryFolderTest gives each test a fresh folder through KESTRANE_LIBRARY_FOLDER and deletes it
 * afterwards, and writePreferences puts the file at preferencePlistFile().
 */
#include "plugin_test_support.h"

#include "plugin/shared_state/data_folder.h"
#include "plugin/version_check/version_check_settings.h"

#include <juce_events/juce_events.h>
#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include <unistd.h>

namespace {

std::string member(const char* key, const std::string& valueXml)
{
    // An empty value drops the key as well, so a test leaves out a member by leaving its string
    // empty.
    return valueXml.empty() ? std::string() : "<key>" + std::string(key) + "</key>" + valueXml;
}

} // namespace

// The marker is plain ASCII, so it survives XML parsing and binary conversion; plistBytes then
// sets byte 3 to NUL, turning QQNULQQ into QQN, NUL, LQQ.
std::string nulMarker() { return "QQNULQQ"; }

std::string invalidUtf8Marker() { return "QQXFFQQ"; }

namespace {

// Replaces the byte at position within every occurrence of marker.
void markBytes(std::vector<char>& bytes, const std::string& marker, std::size_t position, char replacement)
{
    // The search resumes one past each match, so every occurrence is changed, even one that
    // overlaps the last.
    for (auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end()); at != bytes.end();
         at = std::search(at + 1, bytes.end(), marker.begin(), marker.end()))
        at[static_cast<std::ptrdiff_t>(position)] = replacement;
}

} // namespace

std::string preferenceXml(const std::string& componentEntries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict><key>Voice</key><dict><key>Components</key><dict>"
           + componentEntries + "</dict></dict></dict></plist>\n";
}

std::string EntryXml::xml() const
{
    return "<key>" + id + "</key><dict>" + member("BankName", bankName) + member("DRP", drp) + member("Date", date)
           + member("GroupName", groupName) + member("Name", name) + member("NPIdx", npIdx) + member("Path", path)
           + member("Version", version) + "</dict>";
}

std::vector<char> plistBytes(const std::string& xml, PlistForm form)
{
    std::vector<char> bytes(xml.begin(), xml.end());
    if (form == PlistForm::Binary) {
        plist_t root = nullptr;
        plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
        if (root == nullptr)
            throw std::runtime_error("fixture is not a property list");
        char* binary = nullptr;
        uint32_t length = 0;
        plist_to_bin(root, &binary, &length);
        plist_free(root);
        // The buffer from plist_to_bin is copied out, then released with std::free.
        bytes.assign(binary, binary + length);
        std::free(binary);
        // Only the binary form gets the NUL; XML output keeps the marker text.
        markBytes(bytes, nulMarker(), 3, '\0');
        // The same marker in a UTF-16 string (big-endian code units).
        std::string wide;
        for (const char c : nulMarker())
            wide += std::string(1, '\0') + c;
        // In the UTF-16 copy each character takes two bytes, so the U at index 3 sits at byte 7.
        markBytes(bytes, wide, 7, '\0');
    }
    // Both forms get the 0xff byte in place of the U, which leaves the string invalid UTF-8 at
    // that point.
    markBytes(bytes, invalidUtf8Marker(), 3, '\xff');
    return bytes;
}

void writeFile(const std::filesystem::path& file, const std::vector<char>& bytes)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

void LibraryFolderTest::SetUp()
{
    std::random_device seed;
    // The process id plus a random number keep parallel and repeated runs out of each other's
    // folders.
    library = std::filesystem::temp_directory_path()
              / ("kestrane-library-" + std::to_string(::getpid()) + "-" + std::to_string(seed()));
    std::filesystem::create_directories(library);
    ::setenv("KESTRANE_LIBRARY_FOLDER", library.c_str(), 1);
    ::setenv("KESTRANE_VERSION_SERVER", "", 1);
    ::unsetenv("KESTRANE_VERSION_CHECK");
    update::setVersionCheckEnabled(true);
}

void LibraryFolderTest::TearDown()
{
    // Every DeletedAtShutdown object a test created is deleted here, so the next test starts
    // without them.
    juce::DeletedAtShutdown::deleteAll();
    std::error_code ignored;
    std::filesystem::remove_all(library, ignored);
}

void LibraryFolderTest::writePreferences(const std::string& xml, PlistForm form)
{
    writeFile(preferencePlistFile().getFullPathName().toStdString(), plistBytes(xml, form));
}

void LibraryFolderTest::writePreferenceEntries(const std::vector<EntryXml>& entries)
{
    std::string xml;
    for (const EntryXml& entry : entries)
        xml += entry.xml();
    writePreferences(preferenceXml(xml));
}
