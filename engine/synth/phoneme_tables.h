// The engine's fixed phoneme vocabulary: five read-only tables built once when
// the library is loaded, and the lookup that turns a score's phoneme symbol
// into a voice model's phoneme id.
//
// Symbols are case-sensitive ASCII strings of 1 to 6 characters; besides
// letters and digits they use _ @ ` \ { + | as plain characters (Mandarin
// symbols in an X-SAMPA-like notation: "ts\_h" is t, s, backslash, _, h).
#pragma once

#include "core/model_config.h"
#include "core/types.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

// Model phoneme substituted for a Mandarin symbol a model does not know
// itself (84 entries). Only phonemeSymbolIndex reads it.
extern const std::map<std::string, std::string> phonemeSymbolMap;
// 14 lists; a list's position is its group index. 146 symbols, none in two.
extern const std::vector<std::vector<std::string>> phonemeGroups;
// Searched in this order for a note's nucleus (78, 30 and 5 entries).
extern const std::vector<std::string> vowelPhonemes;
extern const std::vector<std::string> voicedConsonantPhonemes;
extern const std::vector<std::string> unvoicedFricativePhonemes;

// Group index of a symbol that no group lists.
inline constexpr i32 ungroupedPhoneme = 14;

// The group whose list holds the symbol, or ungroupedPhoneme.
i32 phonemeGroupOf(std::string_view symbol);

enum class PhonemeClass : u8 { other, unvoicedFricative, voicedConsonant, vowel };
// The highest class whose list holds the symbol (a symbol listed as a vowel
// and as a voiced consonant is a vowel).
PhonemeClass phonemeClassOf(std::string_view symbol);

// The id of a score symbol in a model's phoneme-id map. marked (when given)
// is set exactly when the symbol begins with "!". A key of phonemeSymbolMap
// is looked up as it stands when the model lists it, else as its substitute;
// any other symbol is looked up with every character that is not an ASCII
// letter removed. A name the model lacks gives 0. Throws only on memory
// exhaustion.
i32 phonemeSymbolIndex(const std::string& symbol, const NameTable& phonemeIds, bool* marked);

} // namespace kestrane
