#include "core/model_arena.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace kestrane {
namespace {

[[noreturn]] void arenaFailure() { throw std::runtime_error("Failed to alloc memory."); }

} // namespace

ModelArena::ModelArena(i32 capacityBytes)
{
    if (capacityBytes < 0)
        arenaFailure();
    void* block = nullptr;
    if (posix_memalign(&block, arenaAlignment, capacityBytes == 0 ? arenaAlignment : std::size_t(capacityBytes)) != 0 || block == nullptr)
        arenaFailure();
    base = static_cast<u8*>(block);
    capacity = capacityBytes;
    used = 0;
}

ModelArena::~ModelArena() { std::free(base); }

ModelArena::ModelArena(ModelArena&& other) noexcept
    : capacity(std::exchange(other.capacity, 0)), used(std::exchange(other.used, 0u)), base(std::exchange(other.base, nullptr))
{
}

ModelArena& ModelArena::operator=(ModelArena&& other) noexcept
{
    if (this != &other) {
        std::free(base);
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

} // namespace kestrane
