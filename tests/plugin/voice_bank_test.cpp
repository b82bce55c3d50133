/*
 * Tests the voice-bank record and list types directly: how makeVoice copies fields, VoiceList
 * bounds, lookup, deep copying and ordering, natural-order comparison of bank names, and the
 * reserved interface slots that must throw. The helpers give every record the same fixed texts, so
 * only the ID, bank name and version vary between records.
 */
#include "plugin/voice_banks/qassert.h"
#include "plugin/voice_banks/voice_bank.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Passes the ID as pointer and length, the form makeVoice takes, using the whole string.
std::unique_ptr<component::Voice> voice(const std::wstring& id, const std::wstring& bankName = L"Bank",
                                        VersionTriple version = {1, 0, 0})
{
    return component::makeVoice(id.data(), id.size(), bankName, L"drp", L"date", L"group", L"name", 7, L"/opt/v",
                                version);
}

component::VoiceList listOf(std::initializer_list<const wchar_t*> ids)
{
    component::VoiceList list;
    for (const wchar_t* id : ids)
        list.append(voice(id));
    return list;
}

} // namespace

// makeVoice copies only the first length characters of the ID, so 3 of "ABCDEF" gives "ABC". The
// other texts are copied whole. A character outside the 16-bit range counts as one wide character,
// which makes the bank name 6 long.
TEST(VoiceBankRecord, MakeVoiceCopiesEveryFieldAndTakesIdByLength)
{
    const wchar_t id[] = L"ABCDEF";
    const auto record = component::makeVoice(id, 3, L"Bank \U0001F3A4", L"d", L"2024", L"grp", L"nm", 42, L"/p",
                                             VersionTriple{1, 2, 3});
    EXPECT_STREQ(record->getComponentId(), L"ABC");
    EXPECT_STREQ(record->getBankName(), L"Bank \U0001F3A4");
    EXPECT_EQ(std::wstring(record->getBankName()).size(), 6u) << "one character per code point";
    EXPECT_STREQ(record->getDRP(), L"d");
    EXPECT_STREQ(record->getDate(), L"2024");
    EXPECT_STREQ(record->getGroupName(), L"grp");
    EXPECT_STREQ(record->getName(), L"nm");
    EXPECT_STREQ(record->getPath(), L"/p");
    EXPECT_EQ(record->getNPIdx(), 42u);
    std::uint32_t major = 0, minor = 0, revision = 0;
    record->getVersion(&major, &minor, &revision);
    EXPECT_EQ((VersionTriple{major, minor, revision}), (VersionTriple{1, 2, 3}));
}

// A copied Voice owns separate ID storage: the pointers differ, and the text is still readable
// after the source list is destroyed.
TEST(VoiceBankRecord, CopyOutlivesItsSourceList)
{
    std::unique_ptr<component::Voice> copy;
    {
        const component::VoiceList list = listOf({L"\U0001F600ID"});
        copy = std::make_unique<component::Voice>(*list.getVoice(0));
        EXPECT_NE(copy->getComponentId(), list.getVoice(0)->getComponentId());
    }
    EXPECT_STREQ(copy->getComponentId(), L"\U0001F600ID");
}

// getVoice returns null for any index at or past the count, including the largest size_t value.
TEST(VoiceBankList, GetVoiceIsBoundedByCount)
{
    const component::VoiceList empty;
    EXPECT_EQ(empty.getCount(), 0u);
    EXPECT_EQ(empty.getVoice(0), nullptr);
    const component::VoiceList two = listOf({L"A", L"B"});
    EXPECT_STREQ(two.getVoice(1)->getComponentId(), L"B");
    EXPECT_EQ(two.getVoice(2), nullptr);
    EXPECT_EQ(two.getVoice(static_cast<std::size_t>(-1)), nullptr);
}

// findVoice compares IDs by text and is case sensitive. With duplicates it returns the first
// match, here index 1. A null ID finds nothing.
TEST(VoiceBankList, FindVoiceComparesTextsNotPointers)
{
    const component::VoiceList list = listOf({L"A", L"B", L"B"});
    const std::wstring equalText = L"B";
    EXPECT_EQ(list.findVoice(equalText.c_str()), list.getVoice(1)) << "the first record with that text";
    EXPECT_EQ(list.findVoice(list.getVoice(0)->getComponentId()), list.getVoice(0));
    EXPECT_EQ(list.findVoice(L"b"), nullptr);
    EXPECT_EQ(list.findVoice(nullptr), nullptr);
}

// Assignment and copy construction fill the target with separate records in source order.
// Self-assignment keeps all three records, and assigning an empty list empties the target. append
// refuses a null record with std::invalid_argument.
TEST(VoiceBankList, AssignmentIsDeepAndKeepsOrder)
{
    component::VoiceList target = listOf({L"X"});
    const component::VoiceList source = listOf({L"C", L"A", L"B"});
    target = source;
    ASSERT_EQ(target.getCount(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(target.getVoice(i)->getComponentId(), source.getVoice(i)->getComponentId());
        EXPECT_NE(target.getVoice(i), source.getVoice(i));
    }
    const component::VoiceList copied(source);
    EXPECT_STREQ(copied.getVoice(2)->getComponentId(), L"B");

    component::VoiceList& self = target;
    target = self;
    EXPECT_EQ(target.getCount(), 3u);

    target = component::VoiceList();
    EXPECT_EQ(target.getCount(), 0u);
    EXPECT_THROW(target.append(nullptr), std::invalid_argument);
}

TEST(VoiceBankInterfaces, UnsupportedOperationsThrowWithEmptyMessage)
{
    const auto record = voice(L"A");
    component::VoiceList list = listOf({L"A"});
    component::Voice& v = *record;
    const std::vector<std::function<void()>> calls = {
        [&] { v.reserved01(); }, [&] { v.reserved02(); }, [&] { v.reserved10(); }, [&] { v.reserved11(); },
        [&] { v.reserved12(); }, [&] { v.reserved13(); }, [&] { v.reserved15(); }, [&] { v.reserved16(); },
        [&] { v.reserved17(); }, [&] { v.reserved19(); },
        [&] { list.reserved01(); }, [&] { list.reserved02(); }, [&] { list.reserved04(); }, [&] { list.reserved07(); },
        [&] { list.reserved08(); }, [&] { list.reserved09(); }, [&] { list.reserved10(); }, [&] { list.reserved11(); },
        [&] { list.reserved12(); }, [&] { list.reserved13(); }, [&] { list.reserved14(); }, [&] { list.reserved15(); },
        [&] { list.reserved16(); }, [&] { list.reserved17(); }, [&] { list.reserved18(); },
    };
    // Each reserved slot on Voice and VoiceList must throw qassert::DoNotCallThis with an empty
    // message. Failures report the call's index in calls.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        try {
            calls[i]();
            ADD_FAILURE() << "operation " << i << " did not throw";
        } catch (const qassert::DoNotCallThis& e) {
            EXPECT_STREQ(e.what(), "") << "operation " << i;
        }
    }
}

// bankNameBefore compares digit runs by value, so B2 comes before b10, and ignores case, so
// neither of BANK and bank comes before the other.
TEST(VoiceBankOrder, BankNamesCompareByDigitValueAndWithoutCase)
{
    const auto b2 = voice(L"A", L"B2");
    const auto b10 = voice(L"B", L"b10");
    const auto upper = voice(L"C", L"BANK");
    const auto lower = voice(L"D", L"bank");
    EXPECT_TRUE(component::bankNameBefore(*b2, *b10));
    EXPECT_FALSE(component::bankNameBefore(*b10, *b2));
    EXPECT_FALSE(component::bankNameBefore(*upper, *lower));
    EXPECT_FALSE(component::bankNameBefore(*lower, *upper));
}

// sortedByBankName returns pointers to the list's own records, ascending by natural bank-name
// order (a1, B2, b10, c3) or descending when passed false. An empty list gives an empty vector.
TEST(VoiceBankOrder, SortedByBankNameInEitherDirection)
{
    component::VoiceList list;
    list.append(voice(L"ID10", L"b10"));
    list.append(voice(L"ID2", L"B2"));
    list.append(voice(L"ID3", L"c3"));
    list.append(voice(L"ID1", L"a1"));
    const auto ids = [](const std::vector<const component::Voice*>& order) {
        std::vector<std::wstring> taken;
        for (const auto* record : order)
            taken.emplace_back(record->getComponentId());
        return taken;
    };
    const auto ascending = component::sortedByBankName(list);
    EXPECT_EQ(ids(ascending), (std::vector<std::wstring>{L"ID1", L"ID2", L"ID10", L"ID3"}));
    EXPECT_EQ(ascending.front(), list.getVoice(3)) << "the list's own records";
    EXPECT_EQ(ids(component::sortedByBankName(list, false)),
              (std::vector<std::wstring>{L"ID3", L"ID10", L"ID2", L"ID1"}));
    EXPECT_TRUE(component::sortedByBankName(component::VoiceList()).empty());
}
