// Any bytes through the property-list reader, then every value of the parsed
// list read in every form the plug-in reads it.

#include "platform/property_list.h"

#include <cstddef>
#include <cstdint>

namespace {

void walk(const kestrane::platform::PropertyValue& value, int depth)
{
    (void)value.isNumber();
    (void)value.utf8();
    (void)value.wideString();
    (void)value.unsignedNumber();
    if (depth > 32 || !value.isDictionary())
        return;
    (void)value.member("Path");
    for (const auto& [key, member] : value.members())
        walk(member, depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (const auto list = kestrane::platform::PropertyList::parse(data, size))
        walk(list->root(), 0);
    return 0;
}
