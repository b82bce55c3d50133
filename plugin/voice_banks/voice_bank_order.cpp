/*
 * Orders voice records by bank name with JUCE's natural comparison. sortedByBankName gathers the
 * list's record pointers and sorts them with bankNameBefore.
 */
#include "plugin/voice_banks/voice_bank.h"

#include <juce_core/juce_core.h>

#include <algorithm>

namespace component {

bool bankNameBefore(const Voice& a, const Voice& b)
{
    return juce::String(a.getBankName()).compareNatural(juce::String(b.getBankName())) < 0;
}

std::vector<const Voice*> sortedByBankName(const VoiceList& voices, bool ascending)
{
    std::vector<const Voice*> order;
    for (const auto& voice : voices)
        order.push_back(voice.get());
    if (ascending)
        std::sort(order.begin(), order.end(), [](const Voice* a, const Voice* b) { return bankNameBefore(*a, *b); });
    else
        std::sort(order.begin(), order.end(), [](const Voice* a, const Voice* b) { return bankNameBefore(*b, *a); });
    return order;
}

} // namespace component
