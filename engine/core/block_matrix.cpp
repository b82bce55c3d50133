/*
 * Holds a weight matrix in column-major blocks of 96 rows, whose last block is 32, 64 or 96 rows
 * wide. Products walk it with row kernels from the KernelTable. setGeometry derives the shape and
 * element count that init and initForRowFill then take from the arena. setFloat and setHalf
 * convert through the table when the value's precision differs from the element type. The F16 or
 * F32 kernels are chosen at compile time from Element, and makeBlockMatrix picks the element type
 * from the kernel mode.
 */
#include "core/block_matrix.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace Lumo {
namespace {

// Every block but the last goes through the 96-row kernel, and the last through the kernel of its
// width. blocks 0 means init never ran, so nothing is written.
template <typename Element, typename Kernel>
KESTRANE_REALTIME void blockWalk(const Element* data, u32 cols, u32 blocks, u32 lastWidth, Kernel r32, Kernel r64, Kernel r96,
                                 const float* x, u32 inCount, float* y) noexcept
{
    if (blocks == 0)
        return; // not initialised
    // n = min(inCount, cols), so the kernels never read past the stored columns.
    const kestrane::i32 n = kestrane::i32(inCount < cols ? inCount : cols); // never past the stored columns
    // Each full block holds 96 × cols elements, and block b writes y from 96b onward.
    const std::size_t blockSize = std::size_t(blockRows) * cols;
    for (u32 b = 0; b + 1 < blocks; ++b)
        r96(data + b * blockSize, x, y + std::size_t(b) * blockRows, n, blockRows);
    const Element* last = data + std::size_t(blocks - 1) * blockSize;
    float* lastY = y + std::size_t(blocks - 1) * blockRows;
    switch (lastWidth) {
    case 32: r32(last, x, lastY, n, 32); break;
    case 64: r64(last, x, lastY, n, 64); break;
    case 96: r96(last, x, lastY, n, 96); break;
    default: break; // not initialised
    }
}

template <typename Element>
constexpr bool isHalf = std::is_same_v<Element, u16>;

template <typename Element>
Element* zeroedStorage(ModelArena* arena, std::size_t count)
{
    Element* storage = arena->allocateArray<Element>(count);
    std::memset(storage, 0, count * sizeof(Element));
    return storage;
}

} // namespace

std::size_t BlockMatrix::setGeometry(u32 rowCount, u32 colCount)
{
    if (rowCount == 0 || colCount == 0)
        throw std::invalid_argument("Block matrix needs at least one row and one column.");
    rows = rowCount;
    cols = colCount;
    // For example, 200 rows give 3 blocks and rest 8, so lastWidth is 32, fullRows is 192 and
    // storage is (192 + 32) × cols elements.
    blocks = rowCount / blockRows + (rowCount % blockRows != 0 ? 1 : 0);
    const u32 rest = rowCount % blockRows;
    // A rest of 0 means the final block is a full 96 rows.
    lastWidth = rest == 0 ? 96 : rest <= 32 ? 32 : rest <= 64 ? 64 : 96;
    fullRows = blocks * blockRows - blockRows;
    return (std::size_t(fullRows) + lastWidth) * colCount;
}

template <typename Element>
void BlockMatrixOf<Element>::init(u32 rowCount, u32 colCount, ModelArena* arena)
{
    data = nullptr;
    // data is null before the allocation, so a throw from the arena leaves no stale storage
    // behind.
    data = zeroedStorage<Element>(arena, setGeometry(rowCount, colCount));
}

template <typename Element>
void BlockMatrixOf<Element>::initForRowFill(u32 rowCount, u32 colCount, ModelArena* arena)
{
    data = nullptr;
    const std::size_t count = setGeometry(rowCount, colCount);
    Element* storage = arena->allocateArray<Element>(count);
    // These are the rows a product writes beyond rows(). For 200 rows this is 224 - 200 = 24.
    const u32 padding = fullRows + lastWidth - rows;
    if (padding != 0) {
        Element* lastBlock = storage + std::size_t(fullRows) * cols;
        for (u32 c = 0; c < cols; ++c)
            std::memset(lastBlock + std::size_t(c) * lastWidth + (lastWidth - padding), 0, padding * sizeof(Element));
    }
    data = storage;
}

template <typename Element>
void BlockMatrixOf<Element>::setFloat(const KernelTable* table, u32 row, u32 col, float value) noexcept
{
    if constexpr (isHalf<Element>)
        data[elementIndex(row, col)] = table->floatToHalf(value);
    else
        data[elementIndex(row, col)] = value;
}

template <typename Element>
void BlockMatrixOf<Element>::setHalf(const KernelTable* table, u32 row, u32 col, u16 value) noexcept
{
    if constexpr (isHalf<Element>)
        data[elementIndex(row, col)] = value;
    else
        data[elementIndex(row, col)] = table->halfToFloat(value);
}

template <typename Element>
void BlockMatrixOf<Element>::multiply(const KernelTable* t, const float* x, u32, u32 inCount, float* y) const noexcept
{
    if constexpr (isHalf<Element>)
        blockWalk(data, cols, blocks, lastWidth, t->multiplyF16Rows32, t->multiplyF16Rows64, t->multiplyF16Rows96, x, inCount, y);
    else
        blockWalk(data, cols, blocks, lastWidth, t->multiplyF32Rows32, t->multiplyF32Rows64, t->multiplyF32Rows96, x, inCount, y);
}

template <typename Element>
void BlockMatrixOf<Element>::multiplyAccumulate(const KernelTable* t, const float* x, u32, u32 inCount, float* y) const noexcept
{
    if constexpr (isHalf<Element>)
        blockWalk(data, cols, blocks, lastWidth, t->accumulateF16Rows32, t->accumulateF16Rows64, t->accumulateF16Rows96, x, inCount, y);
    else
        blockWalk(data, cols, blocks, lastWidth, t->accumulateF32Rows32, t->accumulateF32Rows64, t->accumulateF32Rows96, x, inCount, y);
}

template class BlockMatrixOf<float>;
template class BlockMatrixOf<u16>;

// The matrix is built in arena storage with placement new and is never deleted singly.
BlockMatrix* makeBlockMatrix(kestrane::KernelMode mode, ModelArena* arena)
{
    if (kestrane::usesHalfWeights(mode))
        return new (arena->allocateArray<BlockMatrix16>(1)) BlockMatrix16();
    return new (arena->allocateArray<BlockMatrix32>(1)) BlockMatrix32();
}

} // namespace Lumo
