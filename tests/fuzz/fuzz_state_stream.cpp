// The saved-state check over arbitrary chunks. Whatever it accepts, a
// straightforward recursive reading of the same grammar (the way the
// ValueTree reader reads) must finish within a work, nesting and
// allocation budget linear in the chunk: that is what makes the reader
// safe behind the check.

#include "plugin/processor/state_stream_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Budget {
    std::size_t steps = 0;
    std::size_t largestRequest = 0;
    int deepest = 0;
};

class RecursiveReader {
public:
    RecursiveReader(const uint8_t* d, std::size_t n, Budget& b) : p(d), end(d + n), budget(b) {}

    bool tree(int depth)
    {
        if (!text())
            return false;
        note(depth);
        const int64_t properties = compressedInt();
        if (properties < 0)
            return true;
        for (int64_t i = 0; i < properties; ++i) {
            ++budget.steps;
            if (text())
                value(depth + 1);
        }
        const int64_t children = compressedInt();
        request(children);
        for (int64_t i = 0; i < children; ++i) {
            ++budget.steps;
            if (!tree(depth + 1))
                return true;
        }
        return true;
    }

private:
    void note(int depth)
    {
        if (depth > budget.deepest)
            budget.deepest = depth;
    }
    void request(int64_t count)
    {
        if (count > 0 && std::size_t(count) > budget.largestRequest)
            budget.largestRequest = std::size_t(count);
    }
    std::size_t left() const { return std::size_t(end - p); }
    uint8_t byte() { return p < end ? *p++ : 0; }
    void skip(int64_t n) { p += std::size_t(n) < left() ? std::size_t(n) : left(); }
    bool text()
    {
        ++budget.steps;
        if (byte() == 0)
            return false;
        while (p < end && *p++ != 0)
            ++budget.steps;
        return true;
    }
    int64_t compressedInt()
    {
        const uint8_t size = byte();
        const int count = size & 0x7f;
        if (size == 0 || count > 4)
            return 0;
        if (left() < std::size_t(count)) {
            skip(int64_t(left()));
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < count; ++i)
            v |= uint32_t(byte()) << (8 * i);
        const int64_t n = int32_t(v);
        return (size & 0x80) != 0 ? -n : n;
    }
    void value(int depth)
    {
        const int64_t length = compressedInt();
        if (length <= 0)
            return;
        switch (byte()) {
        case 1: skip(4); break;
        case 2:
        case 3: break;
        case 4:
        case 6: skip(8); break;
        case 7: {
            note(depth);
            const int64_t count = compressedInt();
            request(count);
            for (int64_t i = 0; i < count; ++i) {
                ++budget.steps;
                value(depth + 1);
            }
            break;
        }
        default:
            request(length - 1);
            skip(length - 1);
            break;
        }
    }

    const uint8_t* p;
    const uint8_t* end;
    Budget& budget;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!isReadableStateStream(data, size))
        return 0;
    Budget budget;
    RecursiveReader(data, size, budget).tree(1);
    // Steps: every step before the chunk runs out reads at least a byte, text
    // reads at most every byte once more, and once it has run out only the
    // levels still open (at most maxStateNesting) finish their counts, each
    // at most the chunk's size.
    const std::size_t stepLimit = std::size_t(maxStateNesting + 4) * size + 64;
    if (budget.deepest > maxStateNesting || budget.largestRequest > size || budget.steps > stepLimit)
        std::abort();
    return 0;
}
