/*
 * Tests how tensors stored in model JSON are read back as floats and loaded into the engine's
 * arena. A tensor is either an array of numbers or a string made of a four-character tag followed
 * by base64 bytes. jsonToFloats reads any tagged string as binary32 words, while
 * floatTensorElements chooses the decoding by the tag. The TensorLoad fixture fills a 1 MiB arena
 * with 0xFF bytes, so padding the loaders fail to clear reads as NaN instead of zero. Tensors
 * written by the model writer are loaded with loadDenseTensor and loadBlockMatrixTaps and compared
 * element by element; a failed load must throw and leave its destination as it was.
 */
#include "core/base64.h"
#include "core/json_access.h"
#include "core/model_format.h"
#include "core/typed_tensor.h"
#include "model_writer/document_writer.h"
#include "model_writer/tensor_writer.h"

#include "kernel_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

namespace kestrane {
namespace {

using writer::Matrix;
using writer::TensorEncoding;

// Joins the tag and the base64 of the bytes with no separator; the tests always pass
// four-character tags, which the readers take as the part before the payload.
picojson::value typed(const char* tag, const std::vector<u8>& bytes)
{
    return picojson::value(std::string(tag) + encodeBase64(bytes.data(), bytes.size()));
}

picojson::value text(const std::string& s) { return picojson::value(s); }

template <typename F>
std::string errorOf(F&& f)
{
    // Returns the message of the std::exception the call throws, or "no error" if it returns
    // normally, so tests can compare exact messages; other exception types propagate.
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST(JsonToFloats, ReadsEveryTypedStringAsBinary32)
{
    // As little-endian binary32, bytes 0,0,0x80,0x3F are 1.0f and 0,0,0,0xC0 are -2.0f; the last
    // two bytes form an incomplete word.
    const std::vector<u8> ten = {0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 1, 2};
    // The four tag characters are not looked at: any tag gives the bytes as
    // binary32 words, 1 to 3 trailing bytes dropped.
    for (const char* tag : {"*F32", "*F16", "*S32", "*X99", "abcd"})
        EXPECT_EQ(jsonToFloats(typed(tag, ten)), (std::vector<float>{1.0f, -2.0f})) << tag;
    // A "*F16" tag is still read as binary32 here: eight bytes give two words, not four halves.
    EXPECT_EQ(jsonToFloats(typed("*F16", {0x00, 0x3C, 0x00, 0xC0, 0x01, 0x00, 0x00, 0x00})).size(), 2u) << "8 bytes: 2 floats";
    // The second word's bytes 01 00 00 00 form the pattern 0x00000001, the smallest binary32
    // subnormal 2^-149, which passes through unchanged.
    EXPECT_EQ(jsonToFloats(typed("*F16", {0x00, 0x3C, 0x00, 0xC0, 0x01, 0x00, 0x00, 0x00}))[1], 0x1p-149f);
    // Fewer than four bytes hold no whole word, so the result is empty rather than an error.
    EXPECT_TRUE(jsonToFloats(typed("*F32", {1, 2, 3})).empty());
    EXPECT_TRUE(jsonToFloats(typed("*F16", {1, 2, 3})).empty());
    // '-' is outside the standard base64 alphabet, so the payload fails even though its tag is
    // unknown.
    EXPECT_THROW(jsonToFloats(text("*X99AA-A")), Base64Error) << "the base64 after any tag is checked";
    EXPECT_EQ(jsonToFloats(writer::tensorNumbers({0.5f, 3.0f})), (std::vector<float>{0.5f, 3.0f}));
    // An empty array, and any value that is neither a string nor an array, reads as no elements
    // without throwing.
    EXPECT_TRUE(jsonToFloats(picojson::value(picojson::array())).empty());
    EXPECT_TRUE(jsonToFloats(picojson::value(2.0)).empty());
    EXPECT_TRUE(jsonToFloats(picojson::value(true)).empty());
    EXPECT_TRUE(jsonToFloats(picojson::value(picojson::object())).empty());
}

TEST(FloatTensorElements, ReadsEachFormByItsTag)
{
    const std::vector<u8> ten = {0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 1, 2};
    EXPECT_EQ(floatTensorElements(typed("*F32", ten)), (std::vector<float>{1.0f, -2.0f}));
    // Three bytes under *F32 hold no whole element and give an empty result.
    EXPECT_TRUE(floatTensorElements(typed("*F32", {1, 2, 3})).empty());
    // binary16 data is decoded as binary16, one float per two bytes.
    EXPECT_EQ(floatTensorElements(typed("*F16", {0x00, 0x3C, 0x00, 0xC0, 0x01, 0x00})), (std::vector<float>{1.0f, -2.0f, 0x1p-24f}));
    EXPECT_EQ(floatTensorElements(writer::tensorNumbers({0.5f, 3.0f})), (std::vector<float>{0.5f, 3.0f}));
    EXPECT_TRUE(floatTensorElements(picojson::value(picojson::array())).empty());
    EXPECT_TRUE(floatTensorElements(picojson::value(2.0)).empty());
    EXPECT_TRUE(floatTensorElements(picojson::value(true)).empty());
    EXPECT_TRUE(floatTensorElements(picojson::value(picojson::object())).empty());
    // Unlike jsonToFloats, a tag that names no float format is an error: both the integer tag and
    // the unknown tag throw.
    EXPECT_THROW(floatTensorElements(typed("*S32", {0, 0, 0, 0})), std::runtime_error);
    EXPECT_THROW(floatTensorElements(typed("*X99", {0, 0, 0, 0})), std::runtime_error);
}

TEST(JsonToFloats, RejectsMalformedTensors)
{
    // The two readers share their framing checks, so every case runs against each of them.
    for (const auto read : {jsonToFloats, floatTensorElements}) {
        // A string shorter than a four-character tag, the empty string included, throws
        // std::length_error rather than a base64 error.
        EXPECT_THROW(read(text("*F3")), std::length_error);
        EXPECT_THROW(read(text("")), std::length_error);
        // The payload must be exact base64: an embedded newline, a length that is not a multiple
        // of four and a character outside the alphabet each throw Base64Error.
        EXPECT_THROW(read(text("*F32AAAA\nAAAA")), Base64Error);
        EXPECT_THROW(read(text("*F32AAA")), Base64Error);
        EXPECT_THROW(read(text("*F32AA-A")), Base64Error);
        picojson::array mixed{picojson::value(1.0), picojson::value("x")};
        // A non-number inside an array fails in picojson's typed access, whose message names the
        // failed is<double>() check.
        EXPECT_NE(errorOf([&] { read(picojson::value(mixed)); }).find("is<double>()"), std::string::npos);
        // 1e300 is finite as a double but beyond the float range, so the reader throws instead of
        // producing infinity.
        picojson::array huge{picojson::value(1e300)};
        EXPECT_THROW(read(picojson::value(huge)), std::runtime_error);
    }
}

class TensorLoad : public ::testing::Test {
protected:
    TensorLoad()
    {
        std::memset(arena.base, 0xFF, std::size_t(arena.capacity)); // what a reused arena may hold
        // Loads default to the portable kernel set; tests that cover every set build their own
        // table and context.
        fillKernelTableForMode(kernels, KernelMode::portable);
    }
    // 1 << 20 is 1048576 bytes; the too-big case below is sized against this.
    ModelArena arena{1 << 20};
    KernelTable kernels{};
    // The context holds pointers to the two members above, which are declared first and so are
    // constructed before it.
    TensorLoadContext context{&kernels, &arena};
};

TEST_F(TensorLoad, DenseTensorIsColumnMajorWithZeroedPadding)
{
    // Eleven values for 2 columns of 5 rows: only the first ten are read, column after column, so
    // the trailing 99 is ignored.
    const std::vector<float> elements = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 99};
    for (TensorEncoding encoding : {TensorEncoding::numbers, TensorEncoding::f32, TensorEncoding::f16}) {
        DenseTensor t;
        // Columns come before rows in the arguments, so this is 2 columns of 5 rows.
        loadDenseTensor(context, writer::encodeTensor(elements, encoding), 2, 5, t);
        ASSERT_EQ(t.rows, 5u);
        ASSERT_EQ(t.cols, 2u);
        // The column stride is the row count rounded up to a multiple of 8, so 5 rows take 8
        // floats per column.
        ASSERT_EQ(t.stride, 8u);
        // Row r of column c holds file value c*5+r; rows 5 to 7 are padding and must read 0 even
        // though the arena held 0xFF bytes.
        for (u32 c = 0; c < 2; ++c)
            for (u32 r = 0; r < 8; ++r)
                EXPECT_EQ(t.data[c * 8 + r], r < 5 ? float(c * 5 + r) : 0.0f) << r << "," << c;
    }
    // 8 rows keep a stride of 8, 9 rows round up to 16, and a single row still takes a full
    // 8-float column.
    const struct {
        u32 rows, stride;
    } strides[] = {{8, 8}, {9, 16}, {1, 8}};
    for (const auto& s : strides) {
        DenseTensor t;
        loadDenseTensor(context, writer::tensorNumbers(std::vector<float>(s.rows, 1.0f)), 1, s.rows, t);
        EXPECT_EQ(t.stride, s.stride);
    }
    // Matrix values are row-major: rows {1,2}, {3,4}, {5,6}. denseTensor writes them by columns,
    // so column 0 holds 1,3,5 and column 1 holds 2,4,6.
    const Matrix m{3, 2, {1, 2, 3, 4, 5, 6}};
    DenseTensor t;
    loadDenseTensor(context, writer::denseTensor(m, TensorEncoding::f32), 2, 3, t);
    // Row 2 of column 0 is 5 and row 0 of column 1 is 2, which confirms the transposition.
    EXPECT_EQ(t.data[0 * 8 + 2], 5.0f);
    EXPECT_EQ(t.data[1 * 8 + 0], 2.0f);
}

TEST_F(TensorLoad, DenseTensorRejectsBadDataAndKeepsItsDestination)
{
    const picojson::value fourFloats = writer::tensorF32({1, 2, 3, 4});
    struct Case {
        const char* name;
        picojson::value value;
        u32 cols, rows;
    };
    // Four values cannot fill 1×5. 0xFFFFFFFF squared overflows 32 bits. 0xFFFFFFFF rows rounded
    // up to a multiple of 8 wraps past 2^32. A number and an object read as no elements and so are
    // short. 300000 rows at 4 bytes need 1.2 million bytes, more than the 1048576-byte arena.
    const Case cases[] = {
        {"short", fourFloats, 1, 5},
        {"short array", writer::tensorNumbers({1, 2}), 3, 1},
        {"wrapping shape", fourFloats, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"wrapping stride", fourFloats, 1, 0xFFFFFFFFu},
        {"integer tag", writer::tensorS32({1, 2, 3, 4}), 1, 4},
        {"unknown tag", text("*Q32AAAAAA=="), 1, 1},
        {"number", picojson::value(1.0), 1, 1},
        {"object", picojson::value(picojson::object()), 1, 1},
        {"too big for the arena", writer::tensorNumbers(std::vector<float>(300000, 0.0f)), 1, 300000},
    };
    for (const Case& c : cases) {
        // The destination starts with a recognisable shape, so the checks after each throw show
        // that nothing was written into it.
        DenseTensor t{7, 7, 8, nullptr};
        EXPECT_ANY_THROW(loadDenseTensor(context, c.value, c.cols, c.rows, t)) << c.name;
        EXPECT_EQ(t.rows, 7u) << c.name;
        EXPECT_EQ(t.data, nullptr) << c.name;
    }
}

TEST_F(TensorLoad, EmptyShapeTakesAnEmptyBlock)
{
    DenseTensor t{7, 7, 8, nullptr};
    // Zero rows with empty data is accepted and still sets the shape; the tap loader, by contrast,
    // rejects zero rows.
    loadDenseTensor(context, writer::tensorNumbers({}), 3, 0, t);
    EXPECT_EQ(t.rows, 0u);
    EXPECT_EQ(t.cols, 3u);
}

// Column c of every tap, read through products with unit vectors.
std::vector<Matrix> readTaps(Lumo::BlockMatrix** taps, u32 count, const KernelTable& kernels)
{
    std::vector<Matrix> result;
    for (u32 t = 0; t < count; ++t) {
        const u32 rows = taps[t]->rowCount(), cols = taps[t]->colCount();
        // Matrix stores values row-major, so entry (r, c) sits at r*cols+c.
        Matrix m{rows, cols, std::vector<float>(std::size_t(rows) * cols)};
        // y is sized to the padded row count because multiply also writes the padding rows past
        // the logical ones.
        test::AlignedBuffer<float> x(cols), y(taps[t]->paddedRows());
        for (u32 c = 0; c < cols; ++c) {
            // Multiplying by the unit vector for column c makes y equal to column c of the tap.
            for (u32 k = 0; k < cols; ++k)
                x[k] = k == c ? 1.0f : 0.0f;
            taps[t]->multiply(&kernels, x.data(), rows, cols, y.data());
            for (u32 r = 0; r < rows; ++r)
                m.values[std::size_t(r) * cols + c] = y[r];
        }
        result.push_back(m);
    }
    return result;
}

TEST_F(TensorLoad, TapWeightsFollowTheFileOrderInEveryModeAndEncoding)
{
    picojson::object single;
    // One weight for each of three 1×1 taps.
    writer::setMember(single, format::keyLayerWeights, writer::tensorNumbers({1, 2, 3}));
    Lumo::BlockMatrix** taps = nullptr;
    loadBlockMatrixTaps(context, single, taps, nullptr, 1, 1, 3);
    const std::vector<Matrix> read = readTaps(taps, 3, kernels);
    // The file lists taps last first: the first weight, 1, lands in tap 2 and the third, 3, in tap
    // 0.
    EXPECT_EQ(read[2].values[0], 1.0f);
    EXPECT_EQ(read[1].values[0], 2.0f);
    EXPECT_EQ(read[0].values[0], 3.0f);

    // 97 is not a multiple of 8, so a padded block layout leaves rows past 97 for the padding
    // check at the end.
    const u32 rows = 97, cols = 5, T = 2;
    std::mt19937 rng(11);
    std::vector<Matrix> written;
    for (u32 t = 0; t < T; ++t) {
        Matrix m{rows, cols, {}};
        // Integers in [-512, 512] over 64 give steps of 1/64 within [-8, 8], so the f16 encoding
        // loses nothing and all three encodings must read back equal.
        for (u32 i = 0; i < rows * cols; ++i)
            m.values.push_back(float(std::uniform_int_distribution<int>(-512, 512)(rng)) / 64.0f); // exact in binary16
        written.push_back(m);
    }
    std::vector<float> bias(rows);
    // bias[r] is r/4, so the last row, 96, expects 24.
    for (u32 r = 0; r < rows; ++r)
        bias[r] = float(r) / 4.0f;
    for (KernelMode mode : test::allKernelModes()) {
        // Kernel sets this processor cannot run are skipped rather than failed.
        if (!processorRuns(mode))
            continue;
        const KernelTable table = test::tableFor(mode);
        const TensorLoadContext modeContext{&table, &arena};
        for (TensorEncoding encoding : {TensorEncoding::numbers, TensorEncoding::f32, TensorEncoding::f16}) {
            SCOPED_TRACE(std::string(test::modeName(mode)) + " encoding " + std::to_string(int(encoding)));
            const picojson::object layer = writer::weightObject(written, encoding, bias);
            Lumo::BlockMatrix** loaded = nullptr;
            DenseTensor biasTensor;
            // Columns come before rows: 5 columns, 97 rows, 2 taps.
            loadBlockMatrixTaps(modeContext, layer, loaded, &biasTensor, cols, rows, T);
            const std::vector<Matrix> back = readTaps(loaded, T, table);
            for (u32 t = 0; t < T; ++t)
                EXPECT_EQ(back[t].values, written[t].values) << "tap " << t;
            ASSERT_EQ(biasTensor.rows, rows);
            EXPECT_EQ(biasTensor.data[96], 24.0f);
            // The padding rows of the last block are zero although the arena held other bytes.
            test::AlignedBuffer<float> x(cols), y(loaded[0]->paddedRows());
            // With an all-ones input each padding output is the sum of its row's weights, which is
            // 0 only if they are all zero; leftover 0xFF bytes would read as NaN.
            for (u32 c = 0; c < cols; ++c)
                x[c] = 1.0f;
            for (u32 t = 0; t < T; ++t) {
                loaded[t]->multiply(&table, x.data(), rows, cols, y.data());
                for (u32 r = rows; r < loaded[t]->paddedRows(); ++r)
                    EXPECT_EQ(y[r], 0.0f) << "tap " << t << " row " << r;
            }
        }
    }
}

TEST_F(TensorLoad, TapWeightsRejectBadLayersAndLeaveTheSlot)
{
    // Wraps a weights value in a layer object that has no bias member.
    auto layerWith = [](picojson::value weights) {
        picojson::object layer;
        writer::setMember(layer, format::keyLayerWeights, std::move(weights));
        return layer;
    };
    struct Case {
        const char* name;
        picojson::object layer;
        u32 cols, rows, taps;
    };
    // Three weights cannot fill 2×2. 0x10000 cubed is 2^48, which is 0 modulo 2^32, so a 32-bit
    // element count would come out 0. Zero rows is refused here even though loadDenseTensor
    // accepts it.
    const Case cases[] = {
        {"no weights", picojson::object(), 1, 1, 1},
        {"short", layerWith(writer::tensorF32({1, 2, 3})), 2, 2, 1},
        {"wrapping count", layerWith(writer::tensorF32({1, 2, 3})), 0x10000, 0x10000, 0x10000},
        {"integer tag", layerWith(writer::tensorS32({1})), 1, 1, 1},
        {"number", layerWith(picojson::value(1.0)), 1, 1, 1},
        {"zero rows", layerWith(writer::tensorF32({})), 4, 0, 1},
        {"non-number element", layerWith(picojson::value(picojson::array{picojson::value("a")})), 1, 1, 1},
    };
    for (const Case& c : cases) {
        Lumo::BlockMatrix** taps = nullptr;
        EXPECT_ANY_THROW(loadBlockMatrixTaps(context, c.layer, taps, nullptr, c.cols, c.rows, c.taps)) << c.name;
        // After a throw the output pointer must still be null, so no partly built tap array is
        // handed out.
        EXPECT_EQ(taps, nullptr) << c.name;
    }
    // No taps: nothing to fill, an empty tap array.
    Lumo::BlockMatrix** none = nullptr;
    // Zero taps need no weights, and the one extra weight is ignored; the call still returns a
    // non-null, empty array.
    loadBlockMatrixTaps(context, layerWith(writer::tensorF32({1})), none, nullptr, 3, 3, 0);
    EXPECT_NE(none, nullptr);
    picojson::object noBias = layerWith(writer::tensorF32({1}));
    DenseTensor bias{3, 3, 8, nullptr};
    Lumo::BlockMatrix** taps = nullptr;
    // The layer has no bias member, so the load succeeds and the bias destination keeps its preset
    // 3 rows.
    loadBlockMatrixTaps(context, noBias, taps, &bias, 1, 1, 1);
    EXPECT_EQ(bias.rows, 3u);
}

// One rule in every kernel set: weights that would not fit the AVX2 set's
// half storage fail everywhere, so a file loads on every processor or none.
TEST_F(TensorLoad, WeightsBeyondHalfRangeFailInEveryMode)
{
    for (const KernelMode mode : test::allKernelModes()) {
        if (!processorRuns(mode))
            continue;
        const KernelTable table = test::tableFor(mode);
        // 65520 is the tie above the largest half, 65504, and rounds to even, which is infinity;
        // the larger magnitudes overflow as well.
        for (const float weight : {65520.0f, -65520.0f, 70000.0f, 3.0e38f}) {
            picojson::object layer;
            writer::setMember(layer, format::keyLayerWeights, writer::tensorF32({weight}));
            Lumo::BlockMatrix** taps = nullptr;
            EXPECT_EQ(errorOf([&] { loadBlockMatrixTaps(TensorLoadContext{&table, &arena}, layer, taps, nullptr, 1, 1, 1); }),
                      "Weight does not fit half precision.")
                << int(mode) << " " << weight;
            EXPECT_EQ(taps, nullptr);
        }
        picojson::object layer;
        // 65504 is the largest finite half, and -65519 rounds in magnitude down to -65504, so both
        // weights load as one row of two columns.
        writer::setMember(layer, format::keyLayerWeights, writer::tensorF32({65504.0f, -65519.0f}));
        Lumo::BlockMatrix** taps = nullptr;
        loadBlockMatrixTaps(TensorLoadContext{&table, &arena}, layer, taps, nullptr, 2, 1, 1);
        EXPECT_NE(taps, nullptr) << int(mode);
    }
}

// The refused weight named is the first in the file's order (row by row),
// whatever order the loader writes the matrix in.
TEST_F(TensorLoad, FirstRefusedWeightInFileOrderNamesTheError)
{
    KESTRANE_REQUIRE_MODE(KernelMode::avx2);
    const KernelTable table = test::tableFor(KernelMode::avx2);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A 2×2 tap is read in file order, row by row. In the first case 70000 comes before the NaN
    // and in the second after it; the message follows whichever comes first.
    const std::pair<std::vector<float>, const char*> cases[] = {
        {{1.0f, 70000.0f, nan, 1.0f}, "Weight does not fit half precision."},
        {{1.0f, nan, 70000.0f, 1.0f}, "Weight is not finite."},
    };
    for (const auto& [weights, message] : cases) {
        picojson::object layer;
        writer::setMember(layer, format::keyLayerWeights, writer::tensorF32(weights));
        Lumo::BlockMatrix** taps = nullptr;
        EXPECT_EQ(errorOf([&] { loadBlockMatrixTaps(TensorLoadContext{&table, &arena}, layer, taps, nullptr, 2, 2, 1); }), message);
        EXPECT_EQ(taps, nullptr);
    }
}

TEST_F(TensorLoad, NonFiniteWeightsFailInEveryMode)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // As little-endian halves, 0x7C00 is infinity and 0x7E00 a quiet NaN, each a single two-byte
    // element.
    std::vector<u8> infBytes(4), nanBytes(4), halfInf{0x00, 0x7C}, halfNan{0x00, 0x7E};
    std::memcpy(infBytes.data(), &inf, 4);
    std::memcpy(nanBytes.data(), &nan, 4);
    for (const KernelMode mode : test::allKernelModes()) {
        if (!processorRuns(mode))
            continue;
        const KernelTable table = test::tableFor(mode);
        // The *F16 cases fail as not finite rather than as short, so the tap loader decodes them
        // by tag at two bytes per element, unlike jsonToFloats.
        for (const auto& weights : {typed("*F32", infBytes), typed("*F32", nanBytes), typed("*F16", halfInf), typed("*F16", halfNan)}) {
            picojson::object layer;
            writer::setMember(layer, format::keyLayerWeights, weights);
            Lumo::BlockMatrix** taps = nullptr;
            EXPECT_EQ(errorOf([&] { loadBlockMatrixTaps(TensorLoadContext{&table, &arena}, layer, taps, nullptr, 1, 1, 1); }),
                      "Weight is not finite.")
                << int(mode) << " " << weights.get<std::string>();
            EXPECT_EQ(taps, nullptr);
        }
    }
}

TEST(JsonAccessors, ReadIntegersAndStrings)
{
    picojson::object o;
    o["seven"] = picojson::value(7.0);
    o["list"] = writer::tensorNumbers({4, 5, 6});
    o["up"] = picojson::value(2.9);
    o["down"] = picojson::value(-2.9);
    o["empty"] = picojson::value(picojson::array());
    o["name"] = picojson::value("causal");
    o["words"] = picojson::value(picojson::array{picojson::value("a")});
    EXPECT_EQ(jsonGetIntAt(o, "seven", 0), 7);
    // A scalar member answers any index with its value, so index 0 and index 5 both give 7.
    EXPECT_EQ(jsonGetIntAt(o, "seven", 5), 7);
    EXPECT_EQ(jsonGetIntAt(o, "list", 2), 6);
    // jsonGetInt on an array reads its first element.
    EXPECT_EQ(jsonGetInt(o, "list"), 4);
    // Non-integers truncate toward zero: 2.9 gives 2 and -2.9 gives -2.
    EXPECT_EQ(jsonGetInt(o, "up"), 2);
    EXPECT_EQ(jsonGetInt(o, "down"), -2);
    EXPECT_EQ(jsonGetString(o, "name"), "causal");
    // Indices outside the array throw, 3 past the end and -1 alike, as does reading the first
    // element of an empty array.
    EXPECT_THROW(jsonGetIntAt(o, "list", 3), std::runtime_error);
    EXPECT_THROW(jsonGetIntAt(o, "list", -1), std::runtime_error);
    EXPECT_THROW(jsonGetInt(o, "empty"), std::runtime_error);
    // A member of the wrong type, whether a scalar or an array of the wrong kind, fails in
    // picojson's is<...>() check.
    EXPECT_NE(errorOf([&] { jsonGetInt(o, "name"); }).find("is<double>()"), std::string::npos);
    EXPECT_NE(errorOf([&] { jsonGetInt(o, "words"); }).find("is<double>()"), std::string::npos);
    EXPECT_NE(errorOf([&] { jsonGetString(o, "seven"); }).find("is<std::string>()"), std::string::npos);
    EXPECT_NE(errorOf([&] { jsonGetString(o, "words"); }).find("is<std::string>()"), std::string::npos);
    // A missing key throws, and the message names the member.
    EXPECT_EQ(errorOf([&] { jsonGetInt(o, "absent"); }), "Missing member absent.");
}

TEST(TensorWriter, HalfConversionRefusesWhatBinary16CannotHold)
{
    // 65519 lies below the midpoint 65520 and rounds down to 0x7BFF, the largest finite half.
    EXPECT_EQ(writer::halfFromFloat(65519.0f), 0x7BFF);
    EXPECT_EQ(writer::halfFromFloat(-0.0f), 0x8000);
    EXPECT_EQ(writer::halfFromFloat(0x1p-25f), 0x0000); // tie to even
    // 3 × 2^-25 is 1.5 steps of the smallest subnormal, 2^-24; the tie goes to the even pattern 2.
    EXPECT_EQ(writer::halfFromFloat(0x1p-25f * 3.0f), 0x0002);
    // Values that would round to infinity, the infinities and NaN all throw instead of being
    // encoded.
    for (float bad : {65520.0f, -65520.0f, INFINITY, -INFINITY, NAN})
        EXPECT_THROW(writer::halfFromFloat(bad), std::invalid_argument) << bad;
    EXPECT_THROW(writer::tensorF16({1.0f, 1e6f}), std::invalid_argument);
    // Raw patterns are checked too: 0x7C00 is infinity and 0xFE00 is a NaN.
    EXPECT_THROW(writer::tensorF16Patterns({0x3C00, 0x7C00}), std::invalid_argument);
    EXPECT_THROW(writer::tensorF16Patterns({0xFE00}), std::invalid_argument);
    EXPECT_EQ(floatTensorElements(writer::tensorF16Patterns({0x3C00, 0x7BFF})), (std::vector<float>{1.0f, 65504.0f}));
    // Tensors read as binary32 whatever their tag: f16 writes "*F32" of the
    // half-rounded values.
    const std::vector<float> values{0.1f, -140.0f, 20.0f};
    // 0.1f rounds to the half 0x1.998p-4, which is stored as an exact binary32; -140 and 20 are
    // already halves.
    const picojson::value rounded = writer::encodeBinary32Tensor(values, TensorEncoding::f16);
    EXPECT_EQ(rounded.get<std::string>().substr(0, 4), "*F32");
    EXPECT_EQ(jsonToFloats(rounded), (std::vector<float>{0x1.998p-4f, -140.0f, 20.0f}));
    EXPECT_EQ(rounded, writer::tensorF32({0x1.998p-4f, -140.0f, 20.0f}));
    // The f32 and numbers encodings hand the values unchanged to their own writers.
    EXPECT_EQ(writer::encodeBinary32Tensor(values, TensorEncoding::f32), writer::tensorF32(values));
    EXPECT_EQ(writer::encodeBinary32Tensor(values, TensorEncoding::numbers), writer::tensorNumbers(values));
    EXPECT_THROW(writer::encodeBinary32Tensor({1e6f}, TensorEncoding::f16), std::invalid_argument);
    // typedTensorInt32 keeps the full signed range of an *S32 tensor, INT32_MIN included, and
    // refuses a float tag.
    EXPECT_EQ(typedTensorInt32(writer::tensorS32({-1, 7, INT32_MIN}).get<std::string>()), (std::vector<i32>{-1, 7, INT32_MIN}));
    EXPECT_THROW(typedTensorInt32(writer::tensorF32({1}).get<std::string>()), std::runtime_error);
    // Taps of different shapes, 1×1 and 1×2, cannot share one weight list.
    EXPECT_THROW(writer::blockMatrixTapElements({Matrix{1, 1, {1}}, Matrix{1, 2, {1, 2}}}), std::invalid_argument);
}

} // namespace
} // namespace kestrane
