/*
 * Replaces the global operator new and delete so tests can count heap allocations on the current
 * thread. AllocationCounter turns counting on for its lifetime and remembers the earlier state, so
 * counters can nest. Its count() returns the allocations made since it was built. Every form of
 * new goes through countedAllocate, and every form of delete through std::free.
 */
#include "test_support.h"

#include <cstdlib>
#include <new>

namespace {

// thread_local, so allocations on other threads never reach a counter.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

void* countedAllocate(std::size_t size, std::size_t alignment)
{
    // Counted before allocating, so a failing request still counts.
    if (counting)
        ++allocations;
    // A zero-size request still gets a distinct non-null block, as operator new requires.
    if (size == 0)
        size = 1;
    void* p = nullptr;
    // Over-aligned requests go to posix_memalign; memory from it and from malloc can both be
    // released with std::free, so one delete serves all.
    if (alignment <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else if (posix_memalign(&p, alignment, size) != 0) {
        p = nullptr;
    }
    return p;
}

} // namespace

void* operator new(std::size_t size)
{
    if (void* p = countedAllocate(size, 0))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    if (void* p = countedAllocate(size, 0))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    if (void* p = countedAllocate(size, std::size_t(alignment)))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    if (void* p = countedAllocate(size, std::size_t(alignment)))
        return p;
    throw std::bad_alloc();
}
// The nothrow forms return null on failure instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAllocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAllocate(size, 0); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace kestrane::test {

AllocationCounter::AllocationCounter() : start_(allocations), wasCounting_(counting) { counting = true; }
// Restores the earlier state rather than switching counting off, so an enclosing counter keeps
// counting.
AllocationCounter::~AllocationCounter() { counting = wasCounting_; }
std::size_t AllocationCounter::count() const { return allocations - start_; }

} // namespace kestrane::test
