/*
 * Tests of the process-wide shared state. Singleton::getInstance reads the preference entries once
 * and gives every later caller the same object until juce::DeletedAtShutdown::deleteAll discards
 * it. Missing preferences give an empty voice list and no version check, and eight threads racing
 * on the first call all get one object holding the full list.
 */
#include "plugin_test_support.h"

#include "plugin/shared_state/singleton.h"

#include <set>
#include <thread>

namespace {

// Only the ID is set; every other entry field keeps its default.
EntryXml bank(const std::string& id)
{
    EntryXml e;
    e.id = id;
    return e;
}

std::vector<std::wstring> sharedIds()
{
    std::vector<std::wstring> ids;
    for (const auto& voice : Singleton::getInstance()->copyVoices())
        ids.emplace_back(voice->getComponentId());
    return ids;
}

} // namespace

using SharedState = LibraryFolderTest;

TEST_F(SharedState, PreferencesAreReadOncePerProcessAndAgainAfterShutdown)
{
    writePreferenceEntries({bank("FIRST")});
    Singleton* shared = Singleton::getInstance();
    EXPECT_EQ(sharedIds(), std::vector<std::wstring>{L"FIRST"});

    writePreferenceEntries({bank("SECOND")});
    // The entries written after the first reading are not seen while the object lives.
    EXPECT_EQ(Singleton::getInstance(), shared);
    EXPECT_EQ(sharedIds(), std::vector<std::wstring>{L"FIRST"}) << "later instances share the first reading";

    juce::DeletedAtShutdown::deleteAll();
    EXPECT_EQ(sharedIds(), std::vector<std::wstring>{L"SECOND"}) << "a new reading after shutdown";
}

TEST_F(SharedState, MissingPreferencesGiveAnEmptyListAndNoCheck)
{
    Singleton* shared = Singleton::getInstance();
    EXPECT_EQ(shared->copyVoices().getCount(), 0u);
    EXPECT_FALSE(shared->versionCheckStarted());
    // With no check, the plugin's version is its own pluginVersion and no component version is
    // known.
    EXPECT_EQ(shared->copyVersionInfo().plugin, pluginVersion);
    EXPECT_TRUE(shared->copyVersionInfo().components.empty());
}

TEST_F(SharedState, ConcurrentFirstCallsCreateOneObject)
{
    writePreferenceEntries({bank("A"), bank("B")});
    constexpr int threadCount = 8;
    std::vector<Singleton*> seen(threadCount, nullptr);
    std::vector<std::size_t> counts(threadCount, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back([&, i] {
            seen[static_cast<std::size_t>(i)] = Singleton::getInstance();
            counts[static_cast<std::size_t>(i)] = seen[static_cast<std::size_t>(i)]->copyVoices().getCount();
        });
    for (auto& t : threads)
        t.join();
    // The set of pointers has one element only if every thread saw the same object.
    EXPECT_EQ(std::set<Singleton*>(seen.begin(), seen.end()).size(), 1u);
    for (std::size_t count : counts)
        EXPECT_EQ(count, 2u);
}
