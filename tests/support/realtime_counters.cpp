/*
 * Counts heap allocations and blocking lock calls on each thread by replacing global operator new
 * and delete and, outside sanitizer builds, the C allocation functions and four pthread and
 * semaphore wait functions, all of which forward to glibc's own code. Counting happens only while
 * a thread-local flag is set, and AllocationCounter and LockCounter set it for their lifetime.
 * Each counter records the running total at construction and restores the previous flag when
 * destroyed, so counters can nest on one thread. The totals are thread_local, so calls made on
 * other threads never show up in a counter.
 */
#include "test_support.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Where no sanitizer brings its own allocator and locks, the C allocation
// functions and the blocking lock functions are replaced as well, so that
// what C libraries (FFTW's, say) do is counted too. They forward to glibc.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRANE_COUNTS_C_CALLS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Under either sanitizer the runtime supplies malloc and the lock functions, so only operator new
// is counted there.
#define KESTRANE_COUNTS_C_CALLS 0
#endif
#endif
#ifndef KESTRANE_COUNTS_C_CALLS
#define KESTRANE_COUNTS_C_CALLS 1
#endif

namespace {

// Every counter and flag is per thread, so two tests counting on different threads never see each
// other's calls.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
thread_local std::size_t largestBlock = 0; // bytes, since the innermost AllocationCounter began
thread_local bool countingLocks = false;
thread_local std::size_t locks = 0;

// An allocation counts only while a counter is alive on this thread, and largestBlock keeps the
// maximum size asked for, e.g. 16 then 4096 then 32 leaves 4096.
void note(std::size_t bytes) noexcept
{
    if (counting) {
        ++allocations;
        largestBlock = bytes > largestBlock ? bytes : largestBlock;
    }
}

void noteLock() noexcept
{
    if (countingLocks)
        ++locks;
}

} // namespace

#if KESTRANE_COUNTS_C_CALLS
extern "C" {
// glibc's internal entry points: the replacements below forward to these, because forwarding to
// malloc itself would re-enter the replacement.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size)
{
    note(size);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    note(count * size);
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size)
{
    note(size);
    return __libc_realloc(block, size);
}
void* memalign(std::size_t alignment, std::size_t size)
{
    note(size);
    return __libc_memalign(alignment, size);
}
// aligned_alloc is served by glibc's memalign.
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    note(size);
    return __libc_memalign(alignment, size);
}
// Rejects alignments below pointer size or not a power of two before counting anything, e.g. 24
// gives 24 & 23 = 16, so 22 is returned. On failure *block is left untouched.
int posix_memalign(void** block, std::size_t alignment, std::size_t size)
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    note(size);
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *block = p;
    return 0;
}
}

namespace {

// glibc's own lock functions, looked up on first use (any thread may get
// there first; they all find the same address).
template <typename Function>
Function next(std::atomic<Function>& cached, const char* name) noexcept
{
    // Relaxed ordering is enough: threads that race here each store the same address, and a
    // repeated dlsym costs only time.
    Function f = cached.load(std::memory_order_relaxed);
    if (f == nullptr) {
        // RTLD_NEXT finds the next definition after this object, so this reaches the real function
        // and not the replacement.
        f = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
        cached.store(f, std::memory_order_relaxed);
    }
    return f;
}

using MutexFunction = int (*)(pthread_mutex_t*);
using RwlockFunction = int (*)(pthread_rwlock_t*);
using SemaphoreFunction = int (*)(sem_t*);
std::atomic<MutexFunction> nextMutexLock{nullptr};
std::atomic<RwlockFunction> nextReadLock{nullptr}, nextWriteLock{nullptr};
std::atomic<SemaphoreFunction> nextSemaphoreWait{nullptr};

} // namespace

extern "C" {
// Every call counts, whether or not it would actually block; trylock and timed variants are not
// replaced and so are not counted.
int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    noteLock();
    return next(nextMutexLock, "pthread_mutex_lock")(mutex);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
{
    noteLock();
    return next(nextReadLock, "pthread_rwlock_rdlock")(lock);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
{
    noteLock();
    return next(nextWriteLock, "pthread_rwlock_wrlock")(lock);
}
int sem_wait(sem_t* semaphore)
{
    noteLock();
    return next(nextSemaphoreWait, "sem_wait")(semaphore);
}
}
#endif

namespace {

// In sanitizer builds the count is taken here; otherwise the replaced malloc or posix_memalign
// counts it, so no allocation is counted twice. A zero size becomes 1, so plain new(0) still gets
// its own block. Alignment 0 from the plain forms goes to malloc, while 64 goes to posix_memalign.
void* countedAllocate(std::size_t size, std::size_t alignment)
{
#if !KESTRANE_COUNTS_C_CALLS
    note(size); // otherwise the C functions below count it
#endif
    if (size == 0)
        size = 1;
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t))
        p = std::malloc(size);
    else if (posix_memalign(&p, alignment, size) != 0)
        p = nullptr;
    return p;
}

} // namespace

// A null block becomes std::bad_alloc at once; the new_handler is not consulted.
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
// The nothrow forms return null instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAllocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAllocate(size, 0); }
// Every form of delete uses free, which releases blocks from both malloc and posix_memalign.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace kestrane::test {

// Resets largestBlock to 0 so that largest() reports only blocks seen while this counter is alive.
AllocationCounter::AllocationCounter() : start_(allocations), outerLargest_(largestBlock), wasCounting_(counting)
{
    counting = true;
    largestBlock = 0;
}
AllocationCounter::~AllocationCounter()
{
    counting = wasCounting_;
    // Merges the inner maximum into the outer one: if the outer counter had seen 100 bytes and the
    // inner one 200, the outer counter then reports 200.
    largestBlock = outerLargest_ > largestBlock ? outerLargest_ : largestBlock;
}
// The total is shared, so allocations made under a nested counter are also counted here.
std::size_t AllocationCounter::count() const { return allocations - start_; }
std::size_t AllocationCounter::largest() const { return largestBlock; }

// Same start-and-restore scheme as AllocationCounter, with no size tracking.
LockCounter::LockCounter() : start_(locks), wasCounting_(countingLocks) { countingLocks = true; }
LockCounter::~LockCounter() { countingLocks = wasCounting_; }
std::size_t LockCounter::count() const { return locks - start_; }

} // namespace kestrane::test
