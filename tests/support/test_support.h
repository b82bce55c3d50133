// Shared helpers of the test programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrane::test {

// Counts heap allocations made on the calling thread while an instance is
// alive: operator new, and outside the sanitizer trees (whose runtimes own
// the allocator) the C functions malloc, calloc, realloc, posix_memalign,
// aligned_alloc and memalign as well, whoever calls them.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    std::size_t count() const;
    // Bytes of the largest single block asked for since construction.
    std::size_t largest() const;

private:
    std::size_t start_;
    std::size_t outerLargest_;
    bool wasCounting_;
};

// Counts the blocking lock calls (pthread mutexes and read-write locks,
// semaphore waits) made on the calling thread while an instance is alive.
// The sanitizer trees, whose runtimes own these functions, count none.
class LockCounter {
public:
    LockCounter();
    ~LockCounter();
    LockCounter(const LockCounter&) = delete;
    LockCounter& operator=(const LockCounter&) = delete;

    std::size_t count() const;

private:
    std::size_t start_;
    bool wasCounting_;
};

// The text with ASCII letters upper-cased.
inline std::string upperCase(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

// The parser's type-mismatch text for the expected type ("double", "bool",
// "std::string", "array", "object").
inline std::string typeMismatchText(const std::string& type)
{
    return "\"type mismatch! call is<type>() before get<type>()\" && is<" + type + ">()";
}

inline std::vector<std::uint8_t> bytesOf(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

} // namespace kestrane::test
