// The phoneme vocabulary: table sizes and integrity, and symbol lookup with
// the substitution rules.

#include "synth/phoneme_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace kestrane {
namespace {

bool lists(const std::vector<std::string>& table, const std::string& symbol)
{
    return std::find(table.begin(), table.end(), symbol) != table.end();
}

TEST(PhonemeTables, CountsAndIntegrity)
{
    // The map of symbols to their substitutes holds 84 entries.
    EXPECT_EQ(phonemeSymbolMap.size(), 84u);
    ASSERT_EQ(phonemeGroups.size(), 14u);
    // Expected sizes of the 14 groups in order; they add up to 146, the total checked after the
    // loop.
    const std::size_t groupSizes[14] = {1, 1, 76, 6, 7, 4, 2, 19, 3, 8, 9, 8, 1, 1};
    std::set<std::string> grouped;
    std::size_t total = 0;
    for (std::size_t g = 0; g < 14; ++g) {
        EXPECT_EQ(phonemeGroups[g].size(), groupSizes[g]) << "group " << g;
        for (const std::string& symbol : phonemeGroups[g]) {
            // insert reports false for a repeat, so a symbol in two groups fails, and the lookup
            // must give the index of the group that lists it.
            EXPECT_TRUE(grouped.insert(symbol).second) << symbol << " is in two groups";
            EXPECT_EQ(phonemeGroupOf(symbol), i32(g)) << symbol;
        }
        total += phonemeGroups[g].size();
    }
    EXPECT_EQ(total, 146u);
    EXPECT_EQ(vowelPhonemes.size(), 78u);
    EXPECT_EQ(voicedConsonantPhonemes.size(), 30u);
    EXPECT_EQ(unvoicedFricativePhonemes.size(), 5u);
    // The voiced consonant table lists "m" twice, so its 30 entries are not 30 distinct symbols.
    EXPECT_EQ(std::count(voicedConsonantPhonemes.begin(), voicedConsonantPhonemes.end(), "m"), 2);

    for (const auto* table : {&vowelPhonemes, &voicedConsonantPhonemes, &unvoicedFricativePhonemes})
        for (const std::string& symbol : *table)
            EXPECT_TRUE(symbol.size() >= 1 && symbol.size() <= 6) << symbol;
    // Every mapped symbol is classified by its form: +0 forms are glides
    // (group 7, voiced), +1 and |CH forms and finals are vowels (group 2);
    // only the initials "x" and "s`" are in no group.
    for (const auto& [symbol, model] : phonemeSymbolMap) {
        EXPECT_TRUE(symbol.size() >= 1 && symbol.size() <= 6) << symbol;
        // The size check leaves a character before the "+0" suffix and keeps compare's start
        // position in range.
        if (symbol.size() > 2 && symbol.compare(symbol.size() - 2, 2, "+0") == 0) {
            EXPECT_EQ(phonemeGroupOf(symbol), 7) << symbol;
            EXPECT_TRUE(lists(voicedConsonantPhonemes, symbol)) << symbol;
        } else if (phonemeGroupOf(symbol) == 2) {
            EXPECT_TRUE(lists(vowelPhonemes, symbol)) << symbol;
        }
    }
    EXPECT_EQ(phonemeGroupOf("x"), ungroupedPhoneme);
    EXPECT_EQ(phonemeGroupOf("s`"), ungroupedPhoneme);
    EXPECT_EQ(phonemeGroupOf("s\\"), 10);
    EXPECT_EQ(phonemeGroupOf("ts\\_h"), 11);
    // "ax" is a vowel by its table yet in no group, so the vowel class and group 2 do not
    // coincide.
    EXPECT_EQ(phonemeGroupOf("ax"), ungroupedPhoneme);
    EXPECT_TRUE(lists(vowelPhonemes, "ax"));
    EXPECT_EQ(phonemeGroupOf("cl"), 12);
    EXPECT_TRUE(lists(voicedConsonantPhonemes, "cl"));
    EXPECT_EQ(phonemeSymbolMap.at("ts\\_h"), "ts");
    EXPECT_EQ(phonemeSymbolMap.at("UN"), "M");
    EXPECT_EQ(phonemeSymbolMap.at("y{_n"), "ii");
    // By these cases "N" counts as a vowel, and "k", in none of the three class tables, falls to
    // other.
    EXPECT_EQ(phonemeClassOf("a"), PhonemeClass::vowel);
    EXPECT_EQ(phonemeClassOf("N"), PhonemeClass::vowel);
    EXPECT_EQ(phonemeClassOf("n"), PhonemeClass::voicedConsonant);
    EXPECT_EQ(phonemeClassOf("s"), PhonemeClass::unvoicedFricative);
    EXPECT_EQ(phonemeClassOf("k"), PhonemeClass::other);
}

TEST(PhonemeTables, SymbolLookup)
{
    // The first table holds "i_n" itself, the second its substitute "ih" and the other targets,
    // the third only "a", so each lookup path shows in the id returned.
    const NameTable withFinal{{"i_n", 7}, {"ih", 3}, {"a", 5}};
    const NameTable withoutFinal{{"ih", 3}, {"uw", 11}, {"h", 12}, {"M", 13}, {"a", 5}, {"sil", 1}, {"N", 14}, {"ch", 15}};
    const NameTable neither{{"a", 5}};
    struct Case {
        const char* symbol;
        const NameTable* ids;
        i32 id;
        bool marked;
    };
    // An id of 0 means neither the symbol nor its substitute is a key.
    const Case cases[] = {
        {"i_n", &withFinal, 7, false},   // the model knows the symbol itself
        {"i_n", &withoutFinal, 3, false}, // its substitute
        {"i_n", &neither, 0, false},
        {"7", &withoutFinal, 11, false},
        {"x", &withoutFinal, 12, false},
        {"UN", &withoutFinal, 13, false}, // upper case kept
        {"!a", &withoutFinal, 5, true},
        {"!i_n", &withFinal, 0, true},    // no key: looked up as the letters "in"
        {"sil", &withoutFinal, 1, false},
        {"N", &withoutFinal, 14, false},
        {"ch", &withoutFinal, 15, false},
        {"", &withoutFinal, 0, false},
        {"y{_n", &withoutFinal, 0, false}, // substitute "ii" missing too
        {"a1", &neither, 5, false},        // digits drop out
    };
    for (const Case& c : cases) {
        // The flag starts at the opposite of the expected value, so the test proves the lookup
        // writes it.
        bool marked = !c.marked;
        EXPECT_EQ(phonemeSymbolIndex(c.symbol, *c.ids, &marked), c.id) << c.symbol;
        EXPECT_EQ(marked, c.marked) << c.symbol;
        EXPECT_EQ(phonemeSymbolIndex(c.symbol, *c.ids, nullptr), c.id) << c.symbol;
    }
    const NameTable withIn{{"in", 9}};
    // Here the "in" key exists, so the marked symbol finds id 9 instead of 0.
    EXPECT_EQ(phonemeSymbolIndex("!i_n", withIn, nullptr), 9);
    const NameTable withEmpty{{"", 4}};
    // An empty key is found like any other, so the empty symbol's 0 above comes from the missing
    // key, not from a rule for empty input.
    EXPECT_EQ(phonemeSymbolIndex("", withEmpty, nullptr), 4);
}

} // namespace
} // namespace kestrane
