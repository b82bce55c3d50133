/*
 * Decodes UTF-8 one sequence at a time. The lead byte fixes how many continuation bytes follow,
 * the payload bits it carries and the smallest value that length may encode. Each continuation
 * byte adds six bits, and the first malformed step ends the whole decode with nothing.
 */
#include "platform/utf8_text.h"

#include <cstdint>

static_assert(sizeof(wchar_t) == 4, "wide strings hold one 32-bit code point per character");

namespace kestrane::platform {

std::optional<std::wstring> decodeUtf8(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned lead = *p++;
        if (lead < 0x80) {
            out.push_back(static_cast<wchar_t>(lead));
            continue;
        }
        int extra;
        std::uint32_t code;
        std::uint32_t minimum;
        // Leads 0xc0 and 0xc1 fall to the else branch because they could only start overlong
        // two-byte forms. Leads above 0xf4 would start values past U+10FFFF.
        if (lead >= 0xc2 && lead <= 0xdf) {
            extra = 1; code = lead & 0x1f; minimum = 0x80;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            extra = 2; code = lead & 0x0f; minimum = 0x800;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            extra = 3; code = lead & 0x07; minimum = 0x10000;
        } else {
            return std::nullopt;
        }
        // A sequence cut off by the end of the text is refused before any continuation byte is
        // read.
        if (end - p < extra)
            return std::nullopt;
        for (int i = 0; i < extra; ++i) {
            const unsigned next = *p++;
            if ((next & 0xc0) != 0x80)
                return std::nullopt;
            code = (code << 6) | (next & 0x3f);
        }
        // For example, E0 80 80 gives 0, below 0x800, so it is refused as overlong, and ED A0 80
        // gives 0xD800, a surrogate.
        if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return std::nullopt;
        out.push_back(static_cast<wchar_t>(code));
    }
    return out;
}

} // namespace kestrane::platform
