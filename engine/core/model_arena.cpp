#include "core/model_arena.h"

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>
#include <utility>

namespace kestrane {
namespace {

[[noreturn]] void arenaFailure() { throw std::runtime_error("Failed to alloc memory."); }

constexpr std::size_t largePage = std::size_t(2) << 20;

// The bytes reserved for a capacity: at least one alignment unit.
std::size_t reservedBytes(i32 capacity) noexcept { return capacity == 0 ? std::size_t(arenaAlignment) : std::size_t(capacity); }

void release(u8* base, i32 capacity) noexcept
{
    if (base != nullptr)
        munmap(base, reservedBytes(capacity));
}

} // namespace

ModelArena::ModelArena(i32 capacityBytes)
{
    if (capacityBytes < 0)
        arenaFailure();
    // Fresh pages of the system (page-aligned, so 32-byte aligned), never
    // memory a heap handed back: untouched pages stay out of resident memory.
    const std::size_t bytes = reservedBytes(capacityBytes);
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        arenaFailure();
#ifdef MADV_HUGEPAGE
    // Large pages, where the system offers them, in a model-sized arena from
    // its second large page on: a model's weights are then written with a few
    // page faults instead of thousands, while an arena that uses little keeps
    // small pages and costs no more than it touches.
    if (bytes >= 8 * largePage) {
        u8* from = static_cast<u8*>(block) + largePage;
        from = reinterpret_cast<u8*>((reinterpret_cast<std::uintptr_t>(from) + largePage - 1) & ~std::uintptr_t(largePage - 1));
        madvise(from, bytes - std::size_t(from - static_cast<u8*>(block)), MADV_HUGEPAGE);
    }
#endif
    base = static_cast<u8*>(block);
    capacity = capacityBytes;
    used = 0;
}

ModelArena::~ModelArena() { release(base, capacity); }

ModelArena::ModelArena(ModelArena&& other) noexcept
    : capacity(std::exchange(other.capacity, 0)), used(std::exchange(other.used, 0u)), base(std::exchange(other.base, nullptr))
{
}

ModelArena& ModelArena::operator=(ModelArena&& other) noexcept
{
    if (this != &other) {
        release(base, capacity);
        capacity = std::exchange(other.capacity, 0);
        used = std::exchange(other.used, 0u);
        base = std::exchange(other.base, nullptr);
    }
    return *this;
}

u8* ModelArena::allocate(i32 n)
{
    if (n < 0 || base == nullptr)
        arenaFailure();
    const u64 rounded = (u64(n) + (arenaAlignment - 1)) & ~u64(arenaAlignment - 1);
    const u64 end = u64(used) + rounded;
    if (end > u64(capacity))
        arenaFailure();
    u8* block = base + used;
    used = u32(end);
    return block;
}

u8* ModelArena::allocateBytes(u64 n)
{
    if (n > u64(INT32_MAX))
        arenaFailure();
    return allocate(i32(n));
}

float* zeroedFloats(ModelArena& arena, u64 count)
{
    float* data = arena.allocateArray<float>(count);
    std::memset(data, 0, count * sizeof(float));
    return data;
}

float* zeroedFloatBlocks(ModelArena& arena, u64 count) { return zeroedFloats(arena, (count + 31u) & ~u64(31)); }

} // namespace kestrane
