// Weight matrices stored in blocks of 96 rows for the block product kernels:
// binary16 elements where the AVX2 set runs, binary32 elsewhere. Objects and
// storage live in the owning model's arena and are never freed singly.
#pragma once

#include "core/kernel_table.h"
#include "core/model_arena.h"
#include "core/types.h"

namespace Lumo {

using kestrane::KernelTable;
using kestrane::ModelArena;
using kestrane::u16;
using kestrane::u32;

inline constexpr u32 blockRows = 96;

class BlockMatrix {
public:
    virtual ~BlockMatrix() = default;
    // data = null; the storage stays in the arena.
    virtual void reset() noexcept = 0;
    // Sets the geometry and takes zeroed storage from the arena. Throws
    // std::invalid_argument for 0 rows or columns and "Failed to alloc
    // memory." when the storage does not fit the arena.
    virtual void init(u32 rows, u32 cols, ModelArena* arena) = 0;
    // One weight; row < rows and col < cols are the caller's duty. The half
    // kind stores table->floatToHalf(value), the single kind stores
    // table->halfToFloat(value) for setHalf.
    virtual void setFloat(const KernelTable* table, u32 row, u32 col, float value) noexcept = 0;
    virtual void setHalf(const KernelTable* table, u32 row, u32 col, u16 value) noexcept = 0;
    // y = W x (multiplyAccumulate: y += W x) over the first inCount columns
    // (at most cols are read). y must hold paddedRows() floats at a 32-byte boundary; rows
    // beyond rows() come out 0 (multiply) or unchanged. outCount is not read.
    KESTRANE_REALTIME virtual void multiply(const KernelTable* table, const float* x, u32 outCount, u32 inCount, float* y) const noexcept = 0;
    KESTRANE_REALTIME virtual void multiplyAccumulate(const KernelTable* table, const float* x, u32 outCount, u32 inCount, float* y) const noexcept = 0;

    u32 rowCount() const noexcept { return rows; }
    u32 colCount() const noexcept { return cols; }
    u32 blockCount() const noexcept { return blocks; }
    u32 lastBlockWidth() const noexcept { return lastWidth; }
    // Rows rounded up to a multiple of 32: the outputs a product writes.
    u32 paddedRows() const noexcept { return fullRows + lastWidth; }
    // Distance between the elements of one row in neighbouring columns.
    u32 columnDistance(u32 row) const noexcept { return row < fullRows ? blockRows : lastWidth; }
    // Position of (row, col) in the storage.
    std::size_t elementIndex(u32 row, u32 col) const noexcept
    {
        const std::size_t width = row < fullRows ? blockRows : lastWidth;
        return width * col + row + std::size_t(row / blockRows) * (cols - 1) * blockRows;
    }

protected:
    BlockMatrix() = default;
    // Geometry for init; returns the element count of the storage.
    std::size_t setGeometry(u32 rowCount, u32 colCount);

    u32 rows = 0;
    u32 cols = 0;
    u32 blocks = 0;
    u32 fullRows = 0;
    u32 lastWidth = 0;
};

// The two kinds: Element float (binary32) or u16 (binary16 patterns).
template <typename Element>
class BlockMatrixOf final : public BlockMatrix {
public:
    void reset() noexcept override { data = nullptr; }
    void init(u32 rows, u32 cols, ModelArena* arena) override;
    void setFloat(const KernelTable* table, u32 row, u32 col, float value) noexcept override;
    void setHalf(const KernelTable* table, u32 row, u32 col, u16 value) noexcept override;
    KESTRANE_REALTIME void multiply(const KernelTable* table, const float* x, u32 outCount, u32 inCount, float* y) const noexcept override;
    KESTRANE_REALTIME void multiplyAccumulate(const KernelTable* table, const float* x, u32 outCount, u32 inCount, float* y) const noexcept override;
    const Element* elements() const noexcept { return data; }
    // init for a loader that then writes every element of rows 0 .. rows - 1
    // through rowStart: only the padding rows beyond them are cleared, so the
    // weights are written once.
    void initForRowFill(u32 rows, u32 cols, ModelArena* arena);
    // Where row `row` starts (its column 0), for a loader that fills whole
    // rows: column c of the row is at rowStart(row)[c * columnDistance(row)].
    Element* rowStart(u32 row) noexcept { return data + elementIndex(row, 0); }

private:
    Element* data = nullptr;
};

using BlockMatrix32 = BlockMatrixOf<float>;
using BlockMatrix16 = BlockMatrixOf<u16>;

extern template class BlockMatrixOf<float>;
extern template class BlockMatrixOf<u16>;

// A new matrix in the arena, not yet initialised: the half kind for modes 0
// and 2, the single kind for 1 and 3. Throws "Failed to alloc memory.".
BlockMatrix* makeBlockMatrix(kestrane::KernelMode mode, ModelArena* arena);

} // namespace Lumo
