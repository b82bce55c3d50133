/*
 * Tests ModelArena's bump allocation. Sizes round up to multiples of 32, the first block is
 * 32-aligned and capacity is exact. Any refused request throws std::runtime_error and leaves the
 * used counter where it was.
 */
#include "core/model_arena.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

using namespace kestrane;

TEST(ModelArena, RoundsToThirtyTwoAndAligns)
{
    // Sizes 1, 31 and 32 each take 32 bytes, 33 takes 64 and 0 takes none, so e and f coincide and
    // used is 32+32+32+64 = 160.
    ModelArena arena(1024);
    u8* a = arena.allocate(1);
    u8* b = arena.allocate(31);
    u8* c = arena.allocate(32);
    u8* d = arena.allocate(33);
    u8* e = arena.allocate(0);
    u8* f = arena.allocate(0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 32, 0u);
    EXPECT_EQ(b - a, 32);
    EXPECT_EQ(c - b, 32);
    EXPECT_EQ(d - c, 32);
    EXPECT_EQ(e - d, 64);
    EXPECT_EQ(f, e);
    EXPECT_EQ(arena.used, 160u);
}

TEST(ModelArena, CapacityIsExactAndFailuresLeaveItUnchanged)
{
    ModelArena arena(64);
    arena.allocate(32);
    // The two 32-byte blocks fill all 64 bytes exactly, so even one more byte, which rounds up to
    // 32, must be refused.
    arena.allocate(32);
    try {
        arena.allocate(1);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to alloc memory.");
    }
    EXPECT_EQ(arena.used, 64u);
}

TEST(ModelArena, HostileRequestsFail)
{
    ModelArena arena(4096);
    arena.allocate(32);
    // Negative sizes and sizes near INT_MAX, whose round-up to 32 would pass INT_MAX, must all be
    // refused.
    for (i32 bad : {-1, -32, INT_MIN, INT_MAX, INT_MAX - 30})
        EXPECT_THROW(arena.allocate(bad), std::runtime_error) << bad;
    EXPECT_EQ(arena.used, 32u) << "a failed request never moves the counter";
    // Element counts whose byte total cannot fit the arena's i32 sizes must throw, while a small
    // array still succeeds afterwards.
    EXPECT_THROW(arena.allocateArray<float>(u64(1) << 62), std::runtime_error);
    EXPECT_THROW(arena.allocateArray<double>(u64(INT_MAX)), std::runtime_error);
    EXPECT_NE(arena.allocateArray<float>(16), nullptr);
    EXPECT_THROW(ModelArena(-1), std::runtime_error);
}
