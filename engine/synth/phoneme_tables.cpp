// The phoneme tables, built during static initialisation in one pass: the
// symbol map, the groups, then the three class lists, and the lookup indices
// derived from them.

#include "synth/phoneme_tables.h"

#include <initializer_list>
#include <iterator>
#include <unordered_map>

namespace kestrane {
namespace {

// Pairs a score symbol with the name looked up instead when the model's phoneme table lacks the
// symbol.
struct SymbolPair {
    const char* symbol;
    const char* model;
};

// The 33 Mandarin finals and vowels.
constexpr SymbolPair finals[] = {
    {"i_n", "ih"}, {"uei", "ey"}, {"iE_n", "eh"}, {"yE_r", "eh"}, {"@N", "aa"}, {"u@N", "aa"}, {"@U", "aa"},
    {"ia", "ih"}, {"i`", "iy"}, {"@`", "ae"}, {"i\\", "iy"}, {"i@U", "aa"}, {"aI", "ay"}, {"uaI", "ay"},
    {"y_n", "iy"}, {"7", "uw"}, {"iN", "ih"}, {"iE_r", "eh"}, {"ua_n", "aa"}, {"iUN", "uw"}, {"AN", "aa"},
    {"ei", "ey"}, {"AU", "aw"}, {"uAN", "aa"}, {"a_n", "aa"}, {"iAN", "aa"}, {"y{_n", "ii"}, {"u@_n", "ae"},
    {"@_n", "ae"}, {"uo", "wo"}, {"UN", "M"}, {"iAU", "aa"}, {"ua", "aa"},
};
// The 12 initials.
constexpr SymbolPair initials[] = {
    {"p_h", "p"}, {"ts\\", "ts"}, {"s\\", "sh"}, {"ts`", "ts"}, {"k_h", "k"}, {"z`", "z"},
    {"t_h", "th"}, {"ts_h", "ts"}, {"ts`_h", "ts"}, {"ts\\_h", "ts"}, {"x", "h"}, {"s`", "sh"},
};
// First halves of the split finals.
constexpr SymbolPair firstHalves[] = {
    {"ia+0", "y"}, {"iE_r+0", "y"}, {"yE_r+0", "y"}, {"ua+0", "w"}, {"uo+0", "w"}, {"iAU+0", "y"},
    {"i@U+0", "y"}, {"uaI+0", "w"}, {"uei+0", "w"}, {"iAN+0", "y"}, {"iUN+0", "y"}, {"iE_n+0", "y"},
    {"y{_n+0", "y"}, {"u@N+0", "w"}, {"u@_n+0", "w"}, {"ua_n+0", "w"}, {"uAN+0", "w"},
};
// Second halves of the split finals.
constexpr SymbolPair secondHalves[] = {
    {"ia+1", "ah"}, {"iE_r+1", "eh"}, {"yE_r+1", "y"}, {"ua+1", "ah"}, {"uo+1", "aa"}, {"iAU+1", "aw"},
    {"i@U+1", "ow"}, {"uaI+1", "ay"}, {"uei+1", "ay"}, {"iAN+1", "aw"}, {"iUN+1", "uw"}, {"iE_n+1", "aw"},
    {"y{_n+1", "aw"}, {"u@N+1", "ow"}, {"u@_n+1", "w"}, {"ua_n+1", "aw"}, {"uAN+1", "aw"},
};
// The forms with suffix "|CH".
constexpr SymbolPair chForms[] = {
    {"y|CH", "i"}, {"a|CH", "a"}, {"i|CH", "i"}, {"u|CH", "u"}, {"o|CH", "o"},
};

// Pins the table sizes, so a change to any table fails to compile until these counts are updated.
static_assert(std::size(finals) == 33 && std::size(initials) == 12 && std::size(firstHalves) == 17 &&
              std::size(secondHalves) == 17 && std::size(chForms) == 5);

// Appends only the symbol side of each pair to a group or class list.
template <std::size_t N>
void appendSymbols(std::vector<std::string>& list, const SymbolPair (&pairs)[N])
{
    for (const SymbolPair& pair : pairs)
        list.emplace_back(pair.symbol);
}

std::vector<std::string> symbols(std::initializer_list<const char*> fixed)
{
    return std::vector<std::string>(fixed.begin(), fixed.end());
}

std::map<std::string, std::string> buildSymbolMap()
{
    std::map<std::string, std::string> map;
    // emplace keeps the first entry for a repeated symbol, so the order of the add calls would
    // decide between duplicates.
    const auto add = [&map](const auto& pairs) {
        for (const SymbolPair& pair : pairs)
            map.emplace(pair.symbol, pair.model);
    };
    add(finals);
    add(initials);
    add(firstHalves);
    add(secondHalves);
    add(chForms);
    return map;
}

std::vector<std::vector<std::string>> buildGroups()
{
    // Group numbers are the positions in this vector, 0 to 13, and phonemeGroupOf returns them, so
    // reordering the groups renumbers every group.
    std::vector<std::vector<std::string>> groups(14);
    groups[0] = symbols({"sil"});
    groups[1] = symbols({"br"});
    groups[2] = symbols({"a", "i", "u", "e", "o", "wo", "ey", "aw", "ay", "ow", "oy", "aa", "uh", "iy", "ih", "ah", "uw",
                         "eh", "ae", "er", "ao"});
    appendSymbols(groups[2], finals);
    appendSymbols(groups[2], secondHalves);
    appendSymbols(groups[2], chForms);
    groups[3] = symbols({"n", "N", "m", "ny", "my", "ng"});
    groups[4] = symbols({"g", "d", "b", "gy", "dy", "by", "dh"});
    groups[5] = symbols({"z", "zh", "v", "z`"});
    groups[6] = symbols({"j", "jh"});
    groups[7] = symbols({"y", "w"});
    appendSymbols(groups[7], firstHalves);
    groups[8] = symbols({"r", "ry", "l"});
    groups[9] = symbols({"k", "t", "p", "ky", "ty", "py", "p_h", "k_h"});
    groups[10] = symbols({"s", "sh", "h", "C", "f", "hy", "hh", "th", "s\\"});
    groups[11] = symbols({"ch", "ts", "ts\\", "ts`", "t_h", "ts_h", "ts`_h", "ts\\_h"});
    groups[12] = symbols({"cl"});
    groups[13] = symbols({"junk"});
    return groups;
}

std::vector<std::string> buildVowels()
{
    std::vector<std::string> list = symbols({"ih", "eh", "ae", "aa", "ah", "uh", "ax", "iy", "uw", "ao", "er", "ey", "ay",
                                             "oy", "ow", "aw", "a", "i", "u", "e", "o", "wo", "N"});
    appendSymbols(list, finals);
    appendSymbols(list, secondHalves);
    appendSymbols(list, chForms);
    return list;
}

std::vector<std::string> buildVoicedConsonants()
{
    std::vector<std::string> list = symbols({"w", "y", "m", "m", "ng", "v", "z", "zh", "jh", "l", "n", "r", "cl"});
    appendSymbols(list, firstHalves);
    return list;
}

} // namespace

const std::map<std::string, std::string> phonemeSymbolMap = buildSymbolMap();
const std::vector<std::vector<std::string>> phonemeGroups = buildGroups();
const std::vector<std::string> vowelPhonemes = buildVowels();
const std::vector<std::string> voicedConsonantPhonemes = buildVoicedConsonants();
const std::vector<std::string> unvoicedFricativePhonemes = symbols({"f", "s", "th", "sh", "hh"});

namespace {

// Lookup indices over the lists above (defined after them in this file, so
// built after them).
struct PhonemeIndex {
    std::unordered_map<std::string_view, i32> groups;
    std::unordered_map<std::string_view, PhonemeClass> classes;

    // The keys are string_views into the strings of the namespace-scope const lists, which must
    // therefore stay alive and unchanged while the index is used.
    PhonemeIndex()
    {
        for (std::size_t g = 0; g < phonemeGroups.size(); ++g)
            for (const std::string& symbol : phonemeGroups[g])
                groups[symbol] = i32(g); // a later group overwrites an earlier one
        // Lowest class first, so a symbol in two lists keeps the higher class.
        for (const std::string& symbol : unvoicedFricativePhonemes)
            classes[symbol] = PhonemeClass::unvoicedFricative;
        for (const std::string& symbol : voicedConsonantPhonemes)
            classes[symbol] = PhonemeClass::voicedConsonant;
        for (const std::string& symbol : vowelPhonemes)
            classes[symbol] = PhonemeClass::vowel;
    }
};

const PhonemeIndex phonemeIndex;

// Only ASCII letters are kept, so characters such as '!', '+', '_', '\\', '`', '@' and '|' are
// stripped from unmapped symbols.
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

} // namespace

i32 phonemeGroupOf(std::string_view symbol)
{
    const auto found = phonemeIndex.groups.find(symbol);
    return found == phonemeIndex.groups.end() ? ungroupedPhoneme : found->second;
}

PhonemeClass phonemeClassOf(std::string_view symbol)
{
    const auto found = phonemeIndex.classes.find(symbol);
    return found == phonemeIndex.classes.end() ? PhonemeClass::other : found->second;
}

i32 phonemeSymbolIndex(const std::string& symbol, const NameTable& phonemeIds, bool* marked)
{
    // The marked flag comes from a leading '!' on every lookup path, before any mapping.
    if (marked != nullptr)
        *marked = !symbol.empty() && symbol[0] == '!';
    const std::string* name = &symbol;
    std::string letters;
    // A mapped symbol is looked up as itself when the model's table has it, and under its mapped
    // name otherwise. Example: "ts`_h" is looked up as "ts" unless the table lists "ts`_h".
    if (const auto mapped = phonemeSymbolMap.find(symbol); mapped != phonemeSymbolMap.end()) {
        if (phonemeIds.find(symbol) == phonemeIds.end())
            name = &mapped->second;
    } else {
        // An unmapped symbol is looked up with its non-letters removed. Example: "!a" sets marked
        // and looks up "a".
        for (char c : symbol)
            if (isAsciiLetter(c))
                letters.push_back(c);
        name = &letters;
    }
    const auto id = phonemeIds.find(*name);
    // An unknown name gives id 0 rather than failing, so a negative id can only come from a value
    // stored in the table.
    return id == phonemeIds.end() ? 0 : id->second;
}

} // namespace kestrane
