/*
 * Tests the editor-side ViewController against RecordingLoader, which stands in for the voice
 * loader. Each test writes preference entries into the fixture's library folder, builds a
 * controller on the loader, and then checks three things: which voice is current, which loads were
 * asked for, and which notification codes were queued. takeNotifications hands the codes back as a
 * min-heap, so inHandlingOrder pops them into ascending order before they are compared.
 * Controllers share the voice list read by the first one built. Table tests therefore call
 * juce::DeletedAtShutdown::deleteAll between cases so that each case reads its own freshly written
 * entries.
 */
#include "plugin_test_support.h"

#include "plugin/shared_state/singleton.h"
#include "plugin/controller/view_controller.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace {

// Records every load; fails the banks named in failing.
class RecordingLoader : public VoiceLoader {
public:
    // Counts calls in flight with an atomic counter. If another call was already inside when this
    // one entered, overlapped latches true; that is how ConcurrentSelectionsNeverOverlapTheirLoads
    // detects two loads running at once.
    VoiceLoadResult loadVoice(const std::unique_ptr<component::Voice>& voice) override
    {
        if (inFlight.fetch_add(1) != 0)
            overlapped = true;
        VoiceLoadResult result = VoiceLoadResult::NoVoice;
        {
            // Recording happens under the mutex so that takeLoads, called from the test thread,
            // never sees a half-updated vector.
            const std::lock_guard<std::mutex> guard(mutex);
            if (voice == nullptr) {
                loads.push_back(L"<none>");
            } else {
                loads.emplace_back(voice->getComponentId());
                result = failing.count(voice->getComponentId()) != 0 ? VoiceLoadResult::LoadFailed
                                                                     : VoiceLoadResult::Loaded;
            }
        }
        inFlight.fetch_sub(1);
        return result;
    }

    // Returns the loads recorded since the previous call and leaves the record empty, so each
    // expectation sees only the loads since the last take.
    std::vector<std::wstring> takeLoads()
    {
        const std::lock_guard<std::mutex> guard(mutex);
        return std::exchange(loads, {});
    }

    // Set this before the controller is constructed, because construction already loads the
    // default voice.
    std::set<std::wstring> failing;
    std::atomic<int> inFlight{0};
    std::atomic<bool> overlapped{false};

private:
    std::mutex mutex;
    std::vector<std::wstring> loads;
};

// Builds an entry with the given ID whose BankName is a plist string and whose Version is a
// dictionary of Major, Minor and Revision integers; {1, 2, 9} gives Major 1, Minor 2, Revision 9.
// All other fields keep EntryXml's defaults.
EntryXml bank(const std::string& id, const std::string& bankName, VersionTriple version = {1, 0, 0})
{
    EntryXml e;
    e.id = id;
    e.bankName = "<string>" + bankName + "</string>";
    e.version = "<dict><key>Major</key><integer>" + std::to_string(version.major) + "</integer><key>Minor</key><integer>"
                + std::to_string(version.minor) + "</integer><key>Revision</key><integer>"
                + std::to_string(version.revision) + "</integer></dict>";
    return e;
}

// The codes in the order the editor handles them: popping the heap.
std::vector<int> inHandlingOrder(std::vector<int> heap)
{
    std::vector<int> codes;
    while (!heap.empty()) {
        // With std::greater as the comparison, the vector is treated as a min-heap, so each pop
        // moves the smallest remaining code to the back. A heap {1, 3, 2} therefore yields 1, 2,
        // 3.
        std::pop_heap(heap.begin(), heap.end(), std::greater<int>());
        codes.push_back(heap.back());
        heap.pop_back();
    }
    return codes;
}

std::wstring currentId(ViewController& controller)
{
    const auto voice = controller.getCurrentVoice();
    return voice != nullptr ? std::wstring(voice->getComponentId()) : L"<none>";
}

} // namespace

using EditorController = LibraryFolderTest;

// With no entries written, there is no current voice and only ControllerReady is queued.
// selectDefaultVoice then returns false without queuing or loading anything.
TEST_F(EditorController, NoBankInstalled)
{
    RecordingLoader loader;
    ViewController controller(loader);
    EXPECT_EQ(controller.getCurrentVoice(), nullptr);
    EXPECT_EQ(controller.takeNotifications(), std::vector<int>{ControllerReady});
    EXPECT_FALSE(controller.selectDefaultVoice());
    EXPECT_TRUE(controller.takeNotifications().empty());
    EXPECT_TRUE(loader.takeLoads().empty());
    EXPECT_EQ(controller.getVoiceList().getCount(), 0u);
    EXPECT_EQ(controller.getPluginUpdateStatus(), (UpdateStatus{false, {1, 2, 3}}));
    EXPECT_TRUE(controller.getVoiceUpdateStatus().empty());
}

// The default voice is the first in natural order of bank names. Digit runs compare by value, so
// "voice 2" comes before "Voice 10", and letter case is ignored, so Alpha comes before beta. When
// names tie apart from case, the entry stored first wins. Construction loads exactly that one
// voice.
TEST_F(EditorController, DefaultIsFirstByNaturalOrderOfBankNames)
{
    struct Case {
        std::vector<EntryXml> banks;
        std::wstring expected;
    };
    const std::vector<Case> cases = {
        {{bank("TEN", "Voice 10"), bank("TWO", "voice 2")}, L"TWO"},
        {{bank("B", "beta"), bank("A", "Alpha"), bank("C", "gamma")}, L"A"},
        {{bank("FIRST", "Same"), bank("SECOND", "same")}, L"FIRST"},
    };
    for (const Case& c : cases) {
        writePreferenceEntries(c.banks);
        RecordingLoader loader;
        ViewController controller(loader);
        EXPECT_EQ(currentId(controller), c.expected);
        EXPECT_EQ(loader.takeLoads(), std::vector<std::wstring>{c.expected});
        EXPECT_EQ(inHandlingOrder(controller.takeNotifications()),
                  (std::vector<int>{ControllerReady, SelectedVoiceChanged}));
        // Drops the shared state so the next case's controller reads the entries written for it,
        // not the list cached for this case.
        juce::DeletedAtShutdown::deleteAll();
    }
}

TEST_F(EditorController, VersionGateDecidesWhetherABankLoads)
{
    struct Case {
        VersionTriple version;
        bool loads;
    };
    const Case cases[] = {
        {{1, 0, 0}, true}, {{1, 2, 9}, true}, {{1, 1, 0}, true},
        {{0, 9, 0}, false}, {{1, 3, 0}, false}, {{2, 0, 0}, false},
    };
    for (const Case& c : cases) {
        writePreferenceEntries({bank("V", "Bank", c.version)});
        RecordingLoader loader;
        ViewController controller(loader);
        EXPECT_EQ(loader.takeLoads(), std::vector<std::wstring>{c.loads ? L"V" : L"<none>"});
        EXPECT_EQ(currentId(controller), L"V") << "an unsupported bank is still the current one";
        const std::vector<int> expected = c.loads ? std::vector<int>{ControllerReady, SelectedVoiceChanged}
                                                  : std::vector<int>{VoiceUnsupported, ControllerReady,
                                                                     SelectedVoiceChanged};
        EXPECT_EQ(inHandlingOrder(controller.takeNotifications()), expected);
        juce::DeletedAtShutdown::deleteAll();
    }
}

// OLD is the default by bank name even though its version is too old. Selecting BROKEN still makes
// it current and queues VoiceLoadFailed along with SelectedVoiceChanged. Selecting GOOD twice
// loads it twice and queues SelectedVoiceChanged each time, so repeated codes are kept.
TEST_F(EditorController, SelectionsQueueTheirOutcomes)
{
    writePreferenceEntries({bank("OLD", "A old", {0, 1, 0}), bank("GOOD", "B good"), bank("BROKEN", "C broken")});
    RecordingLoader loader;
    loader.failing = {L"BROKEN"};
    ViewController controller(loader);
    EXPECT_EQ(currentId(controller), L"OLD") << "the first by name even when a later one would load";
    EXPECT_EQ(inHandlingOrder(controller.takeNotifications()),
              (std::vector<int>{VoiceUnsupported, ControllerReady, SelectedVoiceChanged}));

    EXPECT_TRUE(controller.selectVoice("BROKEN"));
    EXPECT_EQ(currentId(controller), L"BROKEN");
    EXPECT_TRUE(controller.selectVoice("GOOD"));
    EXPECT_TRUE(controller.selectVoice("GOOD"));
    EXPECT_EQ(inHandlingOrder(controller.takeNotifications()),
              (std::vector<int>{VoiceLoadFailed, SelectedVoiceChanged, SelectedVoiceChanged, SelectedVoiceChanged}));
    EXPECT_TRUE(controller.takeNotifications().empty());

    // selectVoice matches IDs exactly. A miss returns false, keeps the current voice, and neither
    // queues nor loads anything.
    EXPECT_FALSE(controller.selectVoice("good")) << "letter case counts";
    EXPECT_FALSE(controller.selectVoice("NONE"));
    EXPECT_EQ(currentId(controller), L"GOOD");
    EXPECT_TRUE(controller.takeNotifications().empty());
    EXPECT_EQ(loader.takeLoads(), (std::vector<std::wstring>{L"<none>", L"BROKEN", L"GOOD", L"GOOD"}));
}

// restoreVoice finds the saved ID ignoring letter case. When nothing matches, including the empty
// string, it returns false and falls back to the default, lower-b, whose bank name "a" sorts
// first. Either way exactly one SelectedVoiceChanged is queued.
TEST_F(EditorController, RestoreFindsTheSavedIdInEitherLetterCase)
{
    writePreferenceEntries({bank("UPPER-A", "b"), bank("lower-b", "a")});
    struct Case {
        const char* saved;
        bool found;
        std::wstring selected;
    };
    const Case cases[] = {
        {"UPPER-A", true, L"UPPER-A"},
        {"upper-a", true, L"UPPER-A"},
        {"Upper-A", true, L"UPPER-A"},
        {"lower-b", true, L"lower-b"},
        {"unknown", false, L"lower-b"}, // falls back to the default
        {"", false, L"lower-b"},
    };
    RecordingLoader loader;
    ViewController controller(loader);
    controller.selectVoice("UPPER-A");
    for (const Case& c : cases) {
        // Each case starts from UPPER-A with an emptied queue, so only the restore's own
        // notifications are compared.
        controller.selectVoice("UPPER-A");
        controller.takeNotifications();
        EXPECT_EQ(controller.restoreVoice(c.saved), c.found) << c.saved;
        EXPECT_EQ(currentId(controller), c.selected) << c.saved;
        EXPECT_EQ(controller.takeNotifications(), std::vector<int>{SelectedVoiceChanged}) << c.saved;
    }
}

// OLD, at version 3.0.0, is unsupported, and with bank name "a" it is also the default. A thousand
// restores with nobody taking the queue would add many VoiceUnsupported and SelectedVoiceChanged
// codes. The queue must stay within maxQueuedNotifications, still hold both kinds of code, and
// remain a min-heap, the form inHandlingOrder expects.
TEST_F(EditorController, NotificationsComeOutSmallestFirstAndStayBounded)
{
    writePreferenceEntries({bank("OLD", "a", {3, 0, 0}), bank("NEW", "b")});
    RecordingLoader loader;
    ViewController controller(loader);
    EXPECT_EQ(inHandlingOrder(controller.takeNotifications()),
              (std::vector<int>{VoiceUnsupported, ControllerReady, SelectedVoiceChanged}));

    // Restores while no editor takes the queue.
    for (int i = 0; i < 1000; ++i) {
        controller.restoreVoice(i % 2 == 0 ? "OLD" : "NEW");
    }
    const std::vector<int> queued = controller.takeNotifications();
    EXPECT_LE(queued.size(), ViewController::maxQueuedNotifications);
    EXPECT_EQ(std::set<int>(queued.begin(), queued.end()), (std::set<int>{VoiceUnsupported, SelectedVoiceChanged}));
    EXPECT_TRUE(std::is_heap(queued.begin(), queued.end(), std::greater<int>()));
}

// Three threads each make 200 calls for their own ID, every third one a restoreVoice and the rest
// selectVoice, while an editor thread polls every getter. The loader must never see two loadVoice
// calls at once. Any of the three IDs may end up current, depending on which selection finished
// last.
TEST_F(EditorController, ConcurrentSelectionsNeverOverlapTheirLoads)
{
    writePreferenceEntries({bank("A", "a"), bank("B", "b"), bank("C", "c")});
    RecordingLoader loader;
    ViewController controller(loader);
    std::atomic<bool> done{false};
    std::thread editor([&] {
        while (!done.load()) {
            controller.takeNotifications();
            controller.getCurrentVoice();
            controller.getVoiceList();
            controller.getVoiceUpdateStatus();
            controller.getPluginUpdateStatus();
        }
    });
    std::vector<std::thread> selectors;
    for (const char* id : {"A", "B", "C"})
        selectors.emplace_back([&, id] {
            for (int i = 0; i < 200; ++i)
                i % 3 == 0 ? controller.restoreVoice(id) : controller.selectVoice(id);
        });
    for (auto& t : selectors)
        t.join();
    // The editor stops only after every selector has joined, so its polling covers the whole
    // selection period.
    done = true;
    editor.join();
    EXPECT_FALSE(loader.overlapped.load());
    const std::wstring current = currentId(controller);
    EXPECT_TRUE(current == L"A" || current == L"B" || current == L"C");
}

// The second controller is built after the entries are rewritten to hold only B. It still sees A,
// a list of one, and A's update status, because it uses the list read when the first controller
// was built.
TEST_F(EditorController, ControllersShareOneVoiceList)
{
    writePreferenceEntries({bank("A", "a")});
    RecordingLoader first, second;
    ViewController one(first);
    writePreferenceEntries({bank("B", "b")});
    ViewController two(second);
    EXPECT_EQ(currentId(two), L"A");
    EXPECT_EQ(two.getVoiceList().getCount(), 1u);
    EXPECT_EQ(two.getVoiceUpdateStatus().at("A"), (UpdateStatus{false, {1, 0, 0}}));
}
