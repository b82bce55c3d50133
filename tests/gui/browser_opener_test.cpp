// The browser opener: replaceable for tests; the system one hands only web
// addresses to xdg-open, as one argument no shell expands.
#include "gui_test_support.h"

#include "platform/browser_opener.h"

#include <cstdlib>

namespace {

using kestrane::platform::openInBrowser;
using kestrane::platform::openWithSystemBrowser;
using kestrane::platform::setBrowserOpener;

// Every address given to openInBrowser goes to the installed replacement, and openInBrowser
// returns the replacement's result. The empty previous opener shows that nothing was installed
// before this test. Setting nullptr at the end removes the replacement, so a later test sees the
// same empty previous opener.
TEST(BrowserOpener, AReplacementRecordsInsteadOfLaunching)
{
    std::vector<std::string> opened;
    const auto previous = setBrowserOpener([&](const std::string& address) {
        opened.push_back(address);
        return true;
    });
    EXPECT_FALSE(previous) << "the system opener is the default";
    EXPECT_TRUE(openInBrowser("https://www.ostrel.example/manual.pdf"));
    EXPECT_EQ(opened, std::vector<std::string>{"https://www.ostrel.example/manual.pdf"});
    setBrowserOpener(nullptr);
}

// Each of these addresses is refused before anything is launched: empty, no scheme, non-web
// schemes, a scheme with no host, and a leading space or dash. A leading dash could be read as a
// command-line option.
TEST(BrowserOpener, SystemOpenerPassesOnlyWebAddressesAsOneArgument)
{
    for (const char* address : {"", "WebAddressManual", "javascript:alert(1)", "file:///etc/passwd", "https://",
                                "ftp://host/x", " https://host/", "-https://host/"})
        EXPECT_FALSE(openWithSystemBrowser(address)) << address;

    // A stand-in xdg-open that writes down what it was given.
    juce::TemporaryFile folder;
    ASSERT_TRUE(folder.getFile().createDirectory());
    const auto record = folder.getFile().getChildFile("record");
    const auto marker = folder.getFile().getChildFile("expanded");
    const auto fake = folder.getFile().getChildFile("xdg-open");
    // The script writes its argument count and its first argument to a temporary file, then
    // renames it. The record therefore appears whole, and the poll below never reads a
    // half-written file.
    ASSERT_TRUE(fake.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" + record.getFullPathName()
                                     + ".tmp\" && mv \"" + record.getFullPathName() + ".tmp\" \""
                                     + record.getFullPathName() + "\"\n",
                                     false, false, "\n"));
    ASSERT_TRUE(fake.setExecutePermission(true));
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The folder comes first on PATH, so the system opener finds this script instead of any
    // installed xdg-open. PATH is restored once the record has appeared.
    setenv("PATH", (folder.getFile().getFullPathName().toStdString() + ":/usr/bin:/bin").c_str(), 1);

    // The address holds an upper-case scheme, a space, quotes, command substitution, backticks and
    // a semicolon. Any shell parsing would create the marker or split the argument, and the record
    // would then not read "1" followed by the unchanged address.
    const std::string address = "HTTPS://host.example/a b?q=\"$(touch " + marker.getFullPathName().toStdString()
                                + ")\"&x=`id`;";
    EXPECT_TRUE(openWithSystemBrowser(address));
    // The script runs in a process of its own, so messages are pumped until the record exists,
    // with 5000 as the limit.
    EXPECT_TRUE(guitest::pumpUntil([&] { return record.existsAsFile(); }, 5000));
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(record.loadFileAsString().toStdString(), "1\n" + address + "\n");
    EXPECT_FALSE(marker.exists());
    folder.getFile().deleteRecursively();
}

} // namespace
