/*
 * Tests of the update check. They cover parsing of a reply body, the request path and how
 * statuses, sizes and a closed port are handled, and the rules that turn service and local
 * versions into an update status. They also cover the background pass the shared state starts. The
 * pass tests point the check at a LoopbackHttpServer through KESTRANE_VERSION_SERVER and write
 * bank entries before the first Singleton::getInstance, which reads them and starts the pass.
 * juce::DeletedAtShutdown::deleteAll ends that pass, and the next getInstance starts over.
 */
#include "loopback_http_server.h"
#include "plugin_test_support.h"

#include "plugin/shared_state/singleton.h"
#include "plugin/version_check/version_check.h"
#include "plugin/version_check/version_check_settings.h"
#include "plugin/version_check/version_reply.h"

#include <chrono>
#include <map>
#include <thread>

namespace {

std::string versionBody(const std::string& major, const std::string& minor, const std::string& revision)
{
    // The numbers are spliced in as raw JSON text, so tests can pass fractions, strings or
    // out-of-range values; versionBody("1", "2", "4") is 52 characters long.
    return "{\"version\": {\"major\": " + major + ", \"minor\": " + minor + ", \"revision\": " + revision + "}}";
}

// Waits for the shared version result; a guard against hangs only.
bool waitForVersionInfo(Singleton& shared)
{
    // Polls every 10 ms for at most 6000 rounds, about 60 seconds, then returns the flag as it
    // stands, so a hung pass fails the caller's assertion instead of blocking.
    for (int i = 0; i < 6000 && !shared.versionInfoReady(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return shared.versionInfoReady();
}

} // namespace

TEST(VersionReply, BodyTable)
{
    struct Case {
        std::string body;
        std::optional<VersionTriple> expected;
    };
    // A hundred nested arrays that are otherwise well-formed JSON, which the parser is expected to
    // refuse.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // Accepted bodies have surrounding whitespace, unrelated members, members in any order, an
    // escaped key, and 2147483647 as the largest number. Refused ones have fractions, exponents,
    // 2147483648 or more, negatives other than -0, leading zeros, strings or booleans for numbers,
    // a missing member, a version not at the top level, trailing text, a cut-off body, single
    // quotes, invalid UTF-8, a lone surrogate escape, or deep nesting.
    const Case cases[] = {
        {versionBody("1", "2", "4"), VersionTriple{1, 2, 4}},
        {" {\"x\":[1,{\"y\":null}],\"version\":{\"revision\":0,\"minor\":10,\"major\":1,\"extra\":\"\\u00e9\"}} \n",
         VersionTriple{1, 10, 0}},
        {versionBody("2147483647", "0", "0"), VersionTriple{2147483647u, 0, 0}},
        {versionBody("-0", "0", "0"), VersionTriple{0, 0, 0}},
        {"{\"ver\\u0073ion\": {\"major\": 1, \"minor\": 0, \"revision\": 0}}", VersionTriple{1, 0, 0}},
        {"{\"version\": {\"major\": 9, \"minor\": 9, \"revision\": 9}, \"version\": " + versionBody("1", "0", "0").substr(12),
         VersionTriple{1, 0, 0}}, // the last of repeated members counts
        {versionBody("1.0", "2", "4"), std::nullopt},
        {versionBody("1e0", "2", "4"), std::nullopt},
        {versionBody("2147483648", "0", "0"), std::nullopt},
        {versionBody("99999999999999999999999", "0", "0"), std::nullopt},
        {versionBody("-1", "0", "0"), std::nullopt},
        {versionBody("\"1\"", "0", "0"), std::nullopt},
        {versionBody("true", "0", "0"), std::nullopt},
        {versionBody("01", "0", "0"), std::nullopt},
        {"{\"version\": {\"major\": 1, \"minor\": 2}}", std::nullopt},
        {"{\"version\": [1, 2, 3]}", std::nullopt},
        {"{\"other\": {\"version\": {\"major\": 1, \"minor\": 2, \"revision\": 3}}}", std::nullopt},
        {"[" + versionBody("1", "2", "3") + "]", std::nullopt},
        {versionBody("1", "2", "3") + " trailing", std::nullopt},
        {versionBody("1", "2", "3").substr(0, 40), std::nullopt},
        {"{'version': {'major': 1, 'minor': 2, 'revision': 3}}", std::nullopt},
        {"{\"version\": {\"major\": 1, \"minor\": 2, \"revision\": 3}, \"x\": \"\xff\"}", std::nullopt},
        {"{\"version\": {\"major\": 1, \"minor\": 2, \"revision\": 3}, \"x\": \"\\ud800\"}", std::nullopt},
        {"{\"x\": " + deep + ", \"version\": {\"major\": 1, \"minor\": 2, \"revision\": 3}}", std::nullopt},
        {"", std::nullopt},
        {"null", std::nullopt},
    };
    // In the repeated-member case, substr(12) drops the 12 characters of the opening {"version":
    // of a second body. Its inner object and closing brace remain, so the text holds two version
    // members, and the later 1.0.0 wins over 9.9.9.
    for (const Case& c : cases)
        EXPECT_EQ(update::parseVersionReply(c.body), c.expected) << c.body;
}

TEST(VersionRequest, IdIsOnePercentEncodedPathSegment)
{
    LoopbackHttpServer server([](const std::string&) { return LoopbackHttpServer::Response{200, versionBody("1", "0", "0")}; });
    // Every path gets the same reply, so only the encoding of the ID is checked. A space becomes
    // %20, the slash becomes %2F so it cannot split the path, the UTF-8 bytes C3 A9 are escaped
    // one by one, and the unreserved ~ . _ - stay as they are.
    const VersionReply reply = update::requestVersion(server.baseAddress(), juce::String::fromUTF8("A B/C\xC3\xA9~._-"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.version, (VersionTriple{1, 0, 0}));
    EXPECT_EQ(server.requestedPaths(), std::vector<std::string>{"/api/v2/version_check/A%20B%2FC%C3%A9~._-"});
}

TEST(VersionRequest, ReplyTable)
{
    struct Case {
        const char* what;
        LoopbackHttpServer::Response response;
        int status;
        std::optional<VersionTriple> version;
    };
    // The 404 case shows that requestVersion parses the body whatever the status. The 200000
    // spaces of padding are expected to push the body past the cap, so it gives no version.
    const Case cases[] = {
        {"well-formed", {200, versionBody("1", "2", "4")}, 200, VersionTriple{1, 2, 4}},
        {"not found, body still read", {404, versionBody("1", "2", "4")}, 404, VersionTriple{1, 2, 4}},
        {"server error", {500, "oops"}, 500, std::nullopt},
        {"malformed", {200, "{\"version\": 5}"}, 200, std::nullopt},
        {"negative", {200, versionBody("-1", "0", "0")}, 200, std::nullopt},
        {"huge body", {200, versionBody("1", "2", "4") + std::string(200000, ' ')}, 200, std::nullopt},
        {"body at the cap", {200, versionBody("1", "2", "4") + std::string(update::maxReplyBytes - 52, ' ')}, 200,
         VersionTriple{1, 2, 4}},
    };
    for (const Case& c : cases) {
        // The cap case pads this 52-character body with maxReplyBytes minus 52 spaces, so the body
        // is exactly maxReplyBytes long and is still read.
        ASSERT_EQ(versionBody("1", "2", "4").size(), 52u);
        // The server captures the case by reference and lives only for this iteration, so each
        // case gets a fresh one.
        LoopbackHttpServer server([&](const std::string&) { return c.response; });
        const VersionReply reply = update::requestVersion(server.baseAddress(), "ID");
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.version, c.version) << c.what;
    }
}

TEST(VersionRequest, NoServerGivesStatusZero)
{
    int port = 0;
    {
        LoopbackHttpServer closed([](const std::string&) { return LoopbackHttpServer::Response{}; });
        port = std::stoi(closed.baseAddress().substr(17));
    }
    const VersionReply reply = update::requestVersion("http://127.0.0.1:" + juce::String(port), "ID");
    // A failed connection reports status 0 and no version.
    EXPECT_EQ(reply.status, 0);
    EXPECT_FALSE(reply.version);
}

TEST(UpdateStatusRules, PluginAndVoiceTables)
{
    struct PluginCase {
        std::optional<VersionTriple> service;
        UpdateStatus expected;
    };
    // These cases read as a plugin at 1.2.3. Only a strictly higher service version, in any field,
    // is an update and becomes the reported version; a lower one or none keeps 1.2.3.
    const PluginCase pluginCases[] = {
        {VersionTriple{1, 2, 3}, {false, {1, 2, 3}}},
        {VersionTriple{1, 2, 4}, {true, {1, 2, 4}}},
        {VersionTriple{1, 2, 2}, {false, {1, 2, 3}}},
        {VersionTriple{2, 0, 0}, {true, {2, 0, 0}}},
        {std::nullopt, {false, {1, 2, 3}}},
    };
    for (const PluginCase& c : pluginCases)
        EXPECT_EQ(pluginUpdateStatus(VersionInfo{c.service, {}}), c.expected);

    component::VoiceList voices;
    const auto add = [&](const wchar_t* id, VersionTriple local) {
        // makeVoice takes the ID, its length, and the local version last; the other fields play no
        // part in the status.
        voices.append(component::makeVoice(id, std::wcslen(id), L"b", L"", L"", L"g", L"", 0, L"/p", local));
    };
    add(L"NEWER", {1, 9, 9});
    add(L"EQUAL", {1, 2, 0});
    add(L"OLDER", {1, 2, 0});
    add(L"UNKNOWN", {1, 0, 0});
    add(L"NEWER", {0, 0, 1}); // the first record with an ID decides
    // Fields compare as numbers. NEWER's 1.10.0 beats its local 1.9.9 though "10" sorts before "9"
    // as text, OLDER's service 1.1.9 is below its local 1.2.0 so it keeps 1.2.0, and UNKNOWN,
    // absent from the service, keeps its local 1.0.0.
    const VersionInfo info{std::nullopt, {{"NEWER", {1, 10, 0}}, {"EQUAL", {1, 2, 0}}, {"OLDER", {1, 1, 9}}}};
    const auto statuses = voiceUpdateStatus(voices, info);
    const std::map<std::string, UpdateStatus> expected = {
        {"NEWER", {true, {1, 10, 0}}}, {"EQUAL", {false, {1, 2, 0}}},
        {"OLDER", {false, {1, 2, 0}}}, {"UNKNOWN", {false, {1, 0, 0}}}};
    // There is one status per distinct ID: four, from five records.
    ASSERT_EQ(statuses.size(), expected.size());
    for (const auto& [id, status] : expected)
        EXPECT_EQ(statuses.at(juce::String(id)), status) << id;
    EXPECT_TRUE(voiceUpdateStatus(component::VoiceList(), info).empty());
}

class VersionCheckPass : public LibraryFolderTest {
protected:
    void installBanks(const std::vector<std::string>& ids)
    {
        std::vector<EntryXml> entries;
        for (const std::string& id : ids) {
            EntryXml e;
            e.id = id;
            entries.push_back(e);
        }
        writePreferenceEntries(entries);
    }
};

TEST_F(VersionCheckPass, OnePassPublishesEveryAnsweredVersion)
{
    LoopbackHttpServer server([](const std::string& path) -> LoopbackHttpServer::Response {
        // A and the plugin's own ID ksplugin answer. B answers 404 with a higher version, and C
        // gets an empty object.
        if (path == "/api/v2/version_check/A")
            return {200, versionBody("1", "1", "1")};
        if (path == "/api/v2/version_check/B")
            return {404, versionBody("9", "9", "9")};
        if (path == "/api/v2/version_check/ksplugin")
            return {200, versionBody("1", "2", "4")};
        return {200, "{}"};
    });
    ::setenv("KESTRANE_VERSION_SERVER", (server.baseAddress() + "/").c_str(), 1);
    // The entries are written after the address is set and before the first getInstance, which
    // reads both.
    installBanks({"A", "B", "C"});

    Singleton* shared = Singleton::getInstance();
    ASSERT_TRUE(waitForVersionInfo(*shared));
    EXPECT_EQ(server.requestedPaths().size(), 4u);
    // There are three bank requests and then the plugin's, which comes last; despite the trailing
    // slash on the address, the paths have single slashes.
    EXPECT_EQ(server.requestedPaths().back(), "/api/v2/version_check/ksplugin");
    const VersionInfo info = shared->copyVersionInfo();
    EXPECT_EQ(info.plugin, (VersionTriple{1, 2, 4}));
    ASSERT_EQ(info.components.size(), 1u) << "404 and malformed replies count as no answer";
    EXPECT_EQ(info.components.at("A"), (VersionTriple{1, 1, 1}));
    const auto statuses = buildVoiceUpdateStatus(*shared);
    EXPECT_EQ(statuses.at("A"), (UpdateStatus{true, {1, 1, 1}}));
    // A's service 1.1.1 is above its local version, so it is an update. B's 404 answer was
    // dropped, so B falls back to its local 1.1.0 with no update.
    EXPECT_EQ(statuses.at("B"), (UpdateStatus{false, {1, 1, 0}}));
    EXPECT_EQ(pluginUpdateStatus(shared->copyVersionInfo()), (UpdateStatus{true, {1, 2, 4}}));
}

TEST_F(VersionCheckPass, ShutdownWhileTheServerStallsIsPromptAndStopsThePass)
{
    LoopbackHttpServer server([](const std::string&) {
        // Every request stalls, so the pass can never get past its first request.
        LoopbackHttpServer::Response stalled;
        stalled.stall = true;
        return stalled;
    });
    ::setenv("KESTRANE_VERSION_SERVER", server.baseAddress().c_str(), 1);
    installBanks({"A", "B", "C"});

    Singleton* shared = Singleton::getInstance();
    // Waits until the first request is in flight, so the shutdown really has a request to cancel.
    ASSERT_TRUE(server.waitForRequests(1));
    // The stop cancels the stalled request: shutdown does not wait for the
    // connection time-out (5 s).
    const auto start = std::chrono::steady_clock::now();
    juce::DeletedAtShutdown::deleteAll();
    // The 2-second bound sits well under the 5-second connection time-out.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    EXPECT_EQ(server.requestedPaths().size(), 1u) << "no request after the stop";
    EXPECT_NE(Singleton::getInstance(), nullptr) << "a new shared state after shutdown";
    (void)shared;
}

TEST_F(VersionCheckPass, NoRequestWithoutBanksAddressOrPermission)
{
    LoopbackHttpServer server([](const std::string&) { return LoopbackHttpServer::Response{200, "{}"}; });
    struct Case {
        const char* what;
        bool banks;
        const char* server;
        const char* environmentSwitch;
        bool programmaticSwitch;
    };
    const std::string address = server.baseAddress();
    // Each case removes one condition: no bank, an empty address, KESTRANE_VERSION_CHECK set to
    // off or 0, or the program switch turned off. Any one of them keeps the pass from starting and
    // leaves the plugin status at its own 1.2.3.
    const Case cases[] = {
        {"no bank installed", false, address.c_str(), nullptr, true},
        {"empty service address", true, "", nullptr, true},
        {"switched off by the environment", true, address.c_str(), "off", true},
        {"switched off by the environment (0)", true, address.c_str(), "0", true},
        {"switched off by the program", true, address.c_str(), nullptr, false},
    };
    for (const Case& c : cases) {
        installBanks(c.banks ? std::vector<std::string>{"A"} : std::vector<std::string>{});
        ::setenv("KESTRANE_VERSION_SERVER", c.server, 1);
        if (c.environmentSwitch != nullptr)
            ::setenv("KESTRANE_VERSION_CHECK", c.environmentSwitch, 1);
        else
            ::unsetenv("KESTRANE_VERSION_CHECK");
        update::setVersionCheckEnabled(c.programmaticSwitch);
        Singleton* shared = Singleton::getInstance();
        EXPECT_FALSE(shared->versionCheckStarted()) << c.what;
        EXPECT_EQ(pluginUpdateStatus(shared->copyVersionInfo()), (UpdateStatus{false, {1, 2, 3}})) << c.what;
        // Deleting the shared state makes the next case's getInstance read that case's entries and
        // environment afresh.
        juce::DeletedAtShutdown::deleteAll();
    }
    // Restores both switches so later tests in the same process can run the check.
    update::setVersionCheckEnabled(true);
    ::unsetenv("KESTRANE_VERSION_CHECK");
    EXPECT_TRUE(server.requestedPaths().empty());
}

TEST(VersionCheckSwitch, OffInsideJuceLv2ManifestHelper)
{
    ::unsetenv("KESTRANE_VERSION_CHECK");
    const juce::File self = juce::File::getSpecialLocation(juce::File::hostApplicationPath);
    // Inside the copy named like the helper, only this branch runs, and its result becomes the
    // copy's exit status.
    if (self.getFileName() == "juce_lv2_helper") {
        EXPECT_FALSE(update::versionCheckEnabled());
        return;
    }
    // Under its own name and with the variable unset, the check is on.
    EXPECT_TRUE(update::versionCheckEnabled());
    // The same test again in a copy of this program named like the helper.
    const juce::TemporaryFile folder;
    ASSERT_TRUE(folder.getFile().createDirectory());
    const juce::File helper = folder.getFile().getChildFile("juce_lv2_helper");
    ASSERT_TRUE(self.copyFileTo(helper));
    ASSERT_TRUE(helper.setExecutePermission(true));
    // Reruns only this test inside the copy with its output discarded; gtest exits with 0 only
    // when the test passes, which carries the copy's result back here.
    const juce::String command = helper.getFullPathName().quoted()
                                 + " --gtest_filter=VersionCheckSwitch.OffInsideJuceLv2ManifestHelper > /dev/null";
    EXPECT_EQ(std::system(command.toRawUTF8()), 0);
    folder.getFile().deleteRecursively();
}
