/*
 * These tests build BlockMatrix objects from a ModelArena through makeBlockMatrix, calling init
 * before any other use. They check how the row count sets block geometry and element indices, and
 * which kind each KernelMode yields. They check that init rejects empty or oversized shapes
 * without taking arena space, and that setFloat and setHalf convert values to the stored kind.
 * multiply and multiplyAccumulate are checked against a double reference, for zeros in padding
 * rows, for reading only stored columns, and for making no allocations.
 */
#include "core/block_matrix.h"

#include "kernel_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

namespace kestrane {
namespace {

using test::AlignedBuffer;

// Rows are split into blocks of 96, and the last block is padded to 32, 64 or 96. For example, 97
// rows give 96 + 32 = 128, 161 rows give 96 + 96 = 192, and 400 rows give 4 × 96 plus 16 padded to
// 32, so 416 rows in 5 blocks.
TEST(BlockMatrix, GeometryFollowsTheRowCount)
{
    const struct {
        u32 rows, blocks, lastWidth, paddedRows;
    } cases[] = {{1, 1, 32, 32}, {32, 1, 32, 32}, {33, 1, 64, 64}, {96, 1, 96, 96}, {97, 2, 32, 128}, {160, 2, 64, 160}, {161, 2, 96, 192}, {400, 5, 32, 416}};
    ModelArena arena(1 << 20);
    const KernelTable table = test::tableFor(KernelMode::portable);
    for (const auto& c : cases) {
        Lumo::BlockMatrix* m = Lumo::makeBlockMatrix(table.mode, &arena);
        m->init(c.rows, 3, &arena);
        EXPECT_EQ(m->blockCount(), c.blocks) << c.rows;
        EXPECT_EQ(m->lastBlockWidth(), c.lastWidth) << c.rows;
        EXPECT_EQ(m->paddedRows(), c.paddedRows) << c.rows;
    }
    Lumo::BlockMatrix* m = Lumo::makeBlockMatrix(table.mode, &arena);
    m->init(100, 10, &arena);
    // With 100 rows, row 5 lies in the first 96-row block and column 3 starts at 3 × 96, which
    // gives 293. Row 97 is row 1 of the second, 32-wide block, which starts after 96 × 10 = 960
    // elements, so its index is 960 + 3 × 32 + 1 = 1057.
    EXPECT_EQ(m->elementIndex(5, 3), 293u);
    EXPECT_EQ(m->elementIndex(97, 3), 1057u);
    // reset keeps the row count that init set.
    m->reset();
    EXPECT_EQ(m->rowCount(), 100u);
}

TEST(BlockMatrix, KindFollowsTheMode)
{
    ModelArena arena(4096);
    // AVX2 and reserved modes get the half kind; SSE2 and portable get the float kind.
    EXPECT_NE(dynamic_cast<Lumo::BlockMatrix16*>(Lumo::makeBlockMatrix(KernelMode::avx2, &arena)), nullptr);
    EXPECT_NE(dynamic_cast<Lumo::BlockMatrix16*>(Lumo::makeBlockMatrix(KernelMode::reserved, &arena)), nullptr);
    EXPECT_NE(dynamic_cast<Lumo::BlockMatrix32*>(Lumo::makeBlockMatrix(KernelMode::sse2, &arena)), nullptr);
    EXPECT_NE(dynamic_cast<Lumo::BlockMatrix32*>(Lumo::makeBlockMatrix(KernelMode::portable, &arena)), nullptr);
}

TEST(BlockMatrix, InitRejectsEmptyAndOversizedShapes)
{
    ModelArena arena(1 << 16);
    Lumo::BlockMatrix* m = Lumo::makeBlockMatrix(KernelMode::portable, &arena);
    EXPECT_THROW(m->init(0, 4, &arena), std::invalid_argument);
    EXPECT_THROW(m->init(4, 0, &arena), std::invalid_argument);
    // Both oversized shapes must throw before taking any arena space, so arena.used is recorded
    // here and compared afterwards.
    const u32 used = arena.used;
    // 2^32 - 1 rows by 2^32 - 1 columns wraps in 32 bits; it must fail cleanly.
    EXPECT_THROW(m->init(0xFFFFFFFFu, 0xFFFFFFFFu, &arena), std::runtime_error);
    // 4096 × 4096 floats is far more than the 64 KiB arena.
    EXPECT_THROW(m->init(4096, 4096, &arena), std::runtime_error);
    EXPECT_EQ(arena.used, used);
    Lumo::BlockMatrix* h = Lumo::makeBlockMatrix(KernelMode::avx2, &arena);
    EXPECT_THROW(h->init(0x10000, 0x10000, &arena), std::runtime_error);
}

TEST(BlockMatrix, ConvertsWeightsByItsKind)
{
    ModelArena arena(1 << 16);
    const KernelTable portable = test::tableFor(KernelMode::portable);
    auto* single = static_cast<Lumo::BlockMatrix32*>(Lumo::makeBlockMatrix(KernelMode::portable, &arena));
    single->init(2, 2, &arena);
    single->setHalf(&portable, 1, 1, 0x3C00);
    EXPECT_EQ(single->elements()[single->elementIndex(1, 1)], 1.0f);
    if (processorRuns(KernelMode::avx2)) {
        const KernelTable avx2 = test::tableFor(KernelMode::avx2);
        auto* half = static_cast<Lumo::BlockMatrix16*>(Lumo::makeBlockMatrix(KernelMode::avx2, &arena));
        half->init(2, 2, &arena);
        // 1 + 2^-11 lies exactly halfway between 1 and the next half value, 1 + 2^-10.
        // Round-half-to-even gives 1.0 (0x3C00).
        half->setFloat(&avx2, 0, 1, 1.0f + 0x1p-11f);
        EXPECT_EQ(half->elements()[half->elementIndex(0, 1)], 0x3C00);
    }
}

// y = W x against a double-precision reference, in every mode, with weights
// that binary16 holds exactly (the half kind rounds weights to half).
TEST(BlockMatrix, ProductsMatchADoubleReferenceInEveryMode)
{
    const u32 shapes[][2] = {{1, 1}, {5, 3}, {96, 8}, {97, 37}, {160, 9}, {161, 20}, {200, 65}, {384, 16}};
    for (KernelMode mode : test::allKernelModes()) {
        if (!processorRuns(mode))
            continue;
        const KernelTable table = test::tableFor(mode);
        for (const auto& shape : shapes) {
            const u32 rows = shape[0], cols = shape[1];
            SCOPED_TRACE(std::string(test::modeName(mode)) + " " + std::to_string(rows) + "x" + std::to_string(cols));
            ModelArena arena(1 << 20);
            Lumo::BlockMatrix* m = Lumo::makeBlockMatrix(mode, &arena);
            m->init(rows, cols, &arena);
            std::mt19937 rng(rows * 1000 + cols);
            std::vector<double> w(std::size_t(rows) * cols);
            for (u32 r = 0; r < rows; ++r)
                for (u32 c = 0; c < cols; ++c) {
                    // Each weight is an integer from -64 to 64 divided by 32. Binary16 holds these
                    // exactly, so both kinds store the same weights.
                    const float value = float(std::uniform_int_distribution<int>(-64, 64)(rng)) / 32.0f;
                    w[std::size_t(r) * cols + c] = value;
                    m->setFloat(&table, r, c, value);
                }
            AlignedBuffer<float> x(cols);
            for (u32 c = 0; c < cols; ++c)
                x[c] = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
            // Passing half the columns (0 for a 1-column shape) checks that the later columns are
            // left out of the product.
            for (u32 inCount : {cols, cols / 2}) {
                const u32 padded = m->paddedRows();
                AlignedBuffer<float> y(padded + 8);
                for (std::size_t i = 0; i < y.size(); ++i)
                    y[i] = std::nanf("");
                y[padded] = 9.0f;
                m->multiply(&table, x.data(), rows, inCount, y.data());
                // before keeps the multiply result. multiplyAccumulate then adds the same product
                // again, so y should be twice it.
                std::vector<float> before(y.data(), y.data() + padded);
                m->multiplyAccumulate(&table, x.data(), rows, inCount, y.data());
                for (u32 r = 0; r < padded; ++r) {
                    double expected = 0.0, magnitude = 0.0;
                    // The `r < rows` test gives padding rows an expected value of 0. Their
                    // magnitude is also 0, so their tolerance is 0 and they must be exactly zero.
                    for (u32 c = 0; r < rows && c < inCount; ++c) {
                        expected += w[std::size_t(r) * cols + c] * x[c];
                        magnitude += std::fabs(w[std::size_t(r) * cols + c] * x[c]);
                    }
                    // Each float add may round by 2^-24 of the running magnitude. For example,
                    // inCount 8 and magnitude 4 allow 9 × 2^-24 × 4.
                    const double tolerance = (inCount + 1) * 0x1p-24 * magnitude;
                    ASSERT_NEAR(before[r], expected, tolerance) << "row " << r;
                    ASSERT_NEAR(y[r], 2.0 * expected, 2.0 * tolerance) << "row " << r;
                    if (r >= rows) {
                        ASSERT_EQ(before[r], 0.0f);
                    }
                }
                EXPECT_EQ(y[padded], 9.0f);
            }
        }
    }
}

// The arena beyond the matrix holds non-zero bytes, so a product that read
// past the stored columns would change the result.
TEST(BlockMatrix, InputCountBeyondTheColumnsReadsOnlyStoredColumns)
{
    for (const KernelMode mode : test::allKernelModes()) {
        if (!processorRuns(mode))
            continue;
        ModelArena arena(1 << 16);
        // Row 1 is never set, yet y[1] must be 0. So after init the stored weights must read as
        // zero even though the arena bytes underneath were filled with non-zero bytes.
        std::memset(arena.base, 0x3C, std::size_t(arena.capacity));
        const KernelTable table = test::tableFor(mode);
        Lumo::BlockMatrix* m = Lumo::makeBlockMatrix(table.mode, &arena);
        m->init(3, 2, &arena);
        m->setFloat(&table, 0, 0, 1.0f);
        m->setFloat(&table, 0, 1, 2.0f);
        AlignedBuffer<float> x(256), y(32);
        for (int i = 0; i < 256; ++i)
            x[i] = 1.0f;
        // With 256 inputs against 2 stored columns, row 0 must be 1 + 2 = 3. Adding it to y[0] = 1
        // gives 4.
        m->multiply(&table, x.data(), 3, 256, y.data());
        EXPECT_EQ(y[0], 3.0f) << int(mode);
        EXPECT_EQ(y[1], 0.0f) << int(mode);
        y[0] = 1.0f;
        m->multiplyAccumulate(&table, x.data(), 3, 256, y.data());
        EXPECT_EQ(y[0], 4.0f) << int(mode);
    }
}

TEST(BlockMatrix, ProductsAllocateNothing)
{
    ModelArena arena(1 << 16);
    KernelTable table;
    fillKernelTable(table);
    Lumo::BlockMatrix* m = Lumo::makeBlockMatrix(table.mode, &arena);
    m->init(161, 7, &arena);
    // y has 192 floats, the padded row count for 161 rows.
    AlignedBuffer<float> x(7), y(192);
    test::AllocationCounter counter;
    m->multiply(&table, x.data(), 161, 7, y.data());
    m->multiplyAccumulate(&table, x.data(), 161, 7, y.data());
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
} // namespace kestrane
