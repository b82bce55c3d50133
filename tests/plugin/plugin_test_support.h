// Fixtures of the plug-in tests: a temporary system Library folder with a
// preference list, and property lists in both forms.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

// The forms a property list is stored in.
enum class PlistForm { Xml, Binary };

// A whole preference list whose "Voice"/"Components" dictionary holds the
// given XML entries ("<key>ID</key><dict>...</dict>...").
std::string preferenceXml(const std::string& componentEntries);

// One component entry with every member; override members by passing
// replacement XML for a member (an empty string leaves the member out).
struct EntryXml {
    std::string id = "BANK";
    std::string bankName = "<string>Bank</string>";
    std::string drp = "<string>drp</string>";
    std::string date = "<string>2024-01-01</string>";
    std::string groupName = "<string>group</string>";
    std::string name = "<string>name</string>";
    std::string npIdx = "<integer>0</integer>";
    std::string path = "<string>/opt/voices/bank</string>";
    std::string version = "<dict><key>Major</key><integer>1</integer><key>Minor</key><integer>1</integer>"
                          "<key>Revision</key><integer>0</integer></dict>";

    std::string xml() const;
};

// The property list in the given form. In both forms every occurrence of
// invalidUtf8Marker() gets the byte 0xFF in its middle; in the binary form
// every nulMarker() gets a NUL there (also inside UTF-16 strings), which
// the XML form cannot carry.
std::vector<char> plistBytes(const std::string& xml, PlistForm form);

std::string nulMarker();
std::string invalidUtf8Marker();

// A temporary system Library folder for one test: KESTRANE_LIBRARY_FOLDER
// points at it, the version service is switched off unless a test sets
// it, and the shared state is deleted after each test.
class LibraryFolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the preference list of the Library folder.
    void writePreferences(const std::string& xml, PlistForm form = PlistForm::Xml);
    void writePreferenceEntries(const std::vector<EntryXml>& entries);

    std::filesystem::path library;
};

void writeFile(const std::filesystem::path& file, const std::vector<char>& bytes);
