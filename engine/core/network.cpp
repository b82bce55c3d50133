/*
 * Builds a Network from one model section. It reads sizes from the section's dims object, checks
 * each against networkLimits, and loads every weight tensor into block matrices allocated from the
 * ModelArena. loadNetwork keeps a fixed order because later checks need earlier values: kind,
 * inputs, taps and kernel, conditioning, activations, embedding, input layer, dilations, skip
 * width, conditioning projection, layers, heads, then final projections. buildDelayTables runs
 * last, since it needs layer count, dilations, kernel size and taps. Every out-of-range or missing
 * value throws std::runtime_error prefixed "Network section: ".
 */
#include "core/network.h"

#include "core/json_access.h"
#include "core/model_format.h"

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrane {
namespace {


[[noreturn]] void fail(const std::string& message) { throw std::runtime_error("Network section: " + message); }

// An integer member that must lie in [low, high].
i64 boundedInt(i64 value, i64 low, i64 high, const char* what)
{
    // Both bounds are inclusive. For example, value 0 checked against 1 .. maxHeads fails with a
    // message naming the field, the value and the range.
    if (value < low || value > high)
        fail(std::string(what) + " is " + std::to_string(value) + ", outside " + std::to_string(low) + " .. " + std::to_string(high) + ".");
    return value;
}

i64 intMember(const picojson::object& dims, const KeyDigest& key, i64 low, i64 high, const char* what)
{
    return boundedInt(jsonGetInt(dims, keyText(key)), low, high, what);
}

template <typename T>
T* arenaArray(ModelArena* arena, u64 count)
{
    // Each element is value-initialised after allocation, so types such as NetworkLayer start from
    // their default members. The plain i32 arrays elsewhere in this file are allocated without
    // this step.
    T* array = arena->allocateArray<T>(count);
    for (u64 i = 0; i < count; ++i)
        new (array + i) T();
    return array;
}

// Which candidate the member's string names, exactly; throws for none.
template <typename Kind, std::size_t N>
Kind namedChoice(const picojson::object& dims, const KeyDigest& key, const KeyDigest (&names)[N], const Kind (&kinds)[N], const char* what)
{
    // The comparison is exact and case-sensitive, unlike the vocoder name in the model
    // configuration; the first matching candidate wins.
    const std::string text = jsonGetString(dims, keyText(key));
    for (std::size_t i = 0; i < N; ++i)
        if (text == keyText(names[i]))
            return kinds[i];
    fail(std::string("unknown ") + what + " \"" + text + "\".");
}

std::vector<i32> readDilations(const picojson::value& value)
{
    std::vector<i32> dilations;
    // A string is accepted only when it begins with the int32 tensor tag. Any other string, or a
    // value of another type, gives an empty list, which the layer-count check then refuses.
    if (value.is<std::string>()) {
        const std::string& text = value.get<std::string>();
        if (text.compare(0, 4, tensorTagS32) == 0)
            dilations = typedTensorInt32(text);
    } else if (value.is<picojson::array>()) {
        for (const picojson::value& element : value.get<picojson::array>())
            dilations.push_back(toInt32(asNumber(element)));
    }
    return dilations;
}

const picojson::array& requireElements(const picojson::value& value, u64 count, const char* what)
{
    const picojson::array& array = asArray(value);
    // Elements beyond count are allowed and ignored; only the first count are used by the callers.
    if (array.size() < count)
        fail(std::string(what) + " holds " + std::to_string(array.size()) + " elements, " + std::to_string(count) + " needed.");
    return array;
}

// The conditioning matrix of a layer: 2C x M weights in row-major order
// (value r * M + c is the weight from input c to gate row r).
Lumo::BlockMatrix* loadConditioning(const TensorLoadContext& context, const picojson::object& condObject, u32 rows, u32 cols)
{
    const std::vector<float> weights = floatTensorElements(requireMember(condObject, format::keyLayerWeights));
    // Only the first rows * cols values are read. For example, rows 2C = 8 and cols M = 3 need 24
    // values, and the weight from input 2 to row 5 is at 5 * 3 + 2 = 17.
    if (u64(weights.size()) < u64(rows) * cols)
        fail("conditioning weights hold " + std::to_string(weights.size()) + " values, " + std::to_string(u64(rows) * cols) + " needed.");
    const KernelTable* kernels = context.kernels;
    Lumo::BlockMatrix* matrix = Lumo::makeBlockMatrix(kernels->mode, context.arena);
    matrix->init(rows, cols, context.arena);
    // The loop runs columns outer and rows inner, so the matrix is filled column by column from
    // the row-major list. Each value passes requireBlockWeight before it is stored.
    for (u32 c = 0; c < cols; ++c)
        for (u32 r = 0; r < rows; ++r) {
            const float value = weights[std::size_t(r) * cols + c];
            requireBlockWeight(value);
            matrix->setFloat(kernels, r, c, value);
        }
    return matrix;
}

void buildDelayTables(Network& net, ModelArena* arena)
{
    const u32 L = net.layerCount;
    const i64 K = net.kernelSize, T = net.inputTaps;
    net.stageLookahead = arena->allocateArray<i32>(L + 1);
    net.lookahead = arena->allocateArray<i32>(L + 1);
    net.stageSpan = arena->allocateArray<i32>(L + 1);
    net.spanToEnd = arena->allocateArray<i32>(L + 1);

    // Starting span at 1 makes the last layer's spanToEnd equal to its reach plus one.
    i64 span = 1; // spanToEnd of the entry after the one being filled
    // For example, taps T = 3, K = 2 and dilations 1, 2, 4 give total 3 + 1 + 2 + 4 = 10 frames.
    // The total is bounded before any entry is written, so the later i32 casts cannot overflow.
    i64 total = T;
    for (u32 l = 0; l < L; ++l)
        total += (K - 1) * net.dilations[l];
    boundedInt(total, 1, networkLimits::maxSpan, "span of the network in frames");
    // Filled from the last layer backwards. Entry l + 1 holds layer l's own span (reach + 1) and
    // the span from that layer to the end. With the example above, spanToEnd[3], [2], [1] are 5,
    // 7, 8, and stageSpan[3], [2], [1] are 5, 3, 2.
    for (u32 l = L; l-- > 0;) {
        const i64 reach = (K - 1) * net.dilations[l];
        net.stageSpan[l + 1] = i32(reach + 1);
        net.spanToEnd[l + 1] = i32(reach + (l + 1 < L ? net.spanToEnd[l + 2] : span));
    }
    net.stageSpan[0] = i32(T);
    net.spanToEnd[0] = i32(total);

    const bool centred = net.kind == NetworkKind::centred;
    // Causal networks look ahead 0 frames. A centred network looks ahead half of each stage's
    // reach, rounded down, and lookahead accumulates these values. With the example, T = 3 gives
    // 1, the layers add 0, 1, 2, and lookahead is 1, 1, 2, 4.
    net.stageLookahead[0] = net.lookahead[0] = centred ? i32((T - 1) / 2) : 0;
    for (u32 l = 0; l < L; ++l) {
        net.stageLookahead[l + 1] = centred ? i32((net.dilations[l] * (K - 1)) / 2) : 0;
        net.lookahead[l + 1] = net.lookahead[l] + net.stageLookahead[l + 1];
    }
}

} // namespace

void loadNetwork(Network* netPointer, const picojson::object& section, ModelArena* arena)
{
    namespace lim = networkLimits;
    Network& net = *netPointer;
    // The kernel table is filled first because the load context points at it and every block
    // matrix is created with its mode.
    fillKernelTable(net.kernels);
    const TensorLoadContext context{&net.kernels, arena};
    const picojson::object& dims = asObject(requireMember(section, format::keyNetworkDims));

    net.kind = namedChoice(dims, format::keyNetKind, {format::kindNameCausal, format::kindNameCentred},
                           {NetworkKind::causal, NetworkKind::centred}, "network kind");

    const i64 N = intMember(dims, format::keyInputCount, 1, lim::maxHeads, "input count");
    net.inputCount = i32(N);
    net.inputWidths = arena->allocateArray<i32>(u64(N));
    i64 inputWidthTotal = 0;
    // Widths come from the i-th element of the input-size member. A single width may be 0, but the
    // total must be at least 1.
    for (i64 i = 0; i < N; ++i) {
        net.inputWidths[i] = i32(boundedInt(jsonGetIntAt(dims, keyText(format::keyInputSize), i32(i)), 0, lim::maxWidth, "input width"));
        inputWidthTotal += net.inputWidths[i];
    }
    net.inputWidthTotal = u32(boundedInt(inputWidthTotal, 1, lim::maxWidth, "total input width"));

    net.inputTaps = u32(intMember(dims, format::keyInputTaps, 1, lim::maxTaps, "input tap count"));
    net.kernelSize = u32(intMember(dims, format::keyKernelSize, 1, lim::maxTaps, "kernel size"));
    // A negative conditioning width is treated as 0, meaning no conditioning input, rather than
    // refused.
    const i64 condWidth = jsonGetInt(dims, keyText(format::keyCondWidth));
    net.condWidth = u32(boundedInt(condWidth < 0 ? 0 : condWidth, 0, lim::maxWidth, "conditioning width"));
    net.hasCondProjection = asBool(requireMember(dims, format::keyCondProjectionFlag)) ? 1 : 0;

    net.skipActivation = namedChoice(dims, format::keySkipActivation, {format::actNameTanh, format::actNameLeaky},
                                     {ActivationKind::tanh, ActivationKind::leakyClip}, "skip activation");
    net.headActivation = namedChoice(dims, format::keyHeadActivation, {format::actNameTanh, format::actNameLeaky},
                                     {ActivationKind::tanh, ActivationKind::leakyClip}, "head activation");
    net.outputActivation = namedChoice(dims, format::keyOutputActivation, {format::actNameNone, format::actNameTanh},
                                       {ActivationKind::none, ActivationKind::tanh}, "output activation");

    net.embeddingWidth = u32(intMember(dims, format::keyEmbeddingWidth, 0, lim::maxWidth, "embedding width"));
    const i64 embeddingCount = jsonGetInt(dims, keyText(format::keyEmbeddingCount));
    // The embedding table is loaded only for a non-zero width, which also needs a count of at
    // least 1 and a conditioning width. With width 0, the count is kept as given, a negative one
    // as 0, and no table is read.
    if (net.embeddingWidth != 0) {
        net.embeddingCount = u32(boundedInt(embeddingCount, 1, lim::maxEmbeddings, "embedding count"));
        if (net.condWidth == 0)
            fail("an embedding needs a conditioning width; the layers would never see it.");
        loadDenseTensor(context, requireMember(section, format::keyEmbeddingTable), net.embeddingCount, net.embeddingWidth, net.embedding);
    } else {
        net.embeddingCount = embeddingCount < 0 ? 0 : u32(embeddingCount);
    }

    const picojson::object& input = asObject(requireMember(section, format::keyInputLayer));
    net.channels = u32(intMember(dims, format::keyChannels, 1, lim::maxWidth, "channel count"));
    // The input layer maps the concatenated inputs (inputWidthTotal values per frame) to the
    // channel count over inputTaps taps, with a bias.
    loadBlockMatrixTaps(context, input, net.inputLayer, &net.inputBias, net.inputWidthTotal, net.channels, net.inputTaps);

    const std::vector<i32> dilations = readDilations(requireMember(dims, format::keyDilations));
    // The length of the dilation list sets the layer count; a dilation of 0 is allowed.
    net.layerCount = u32(boundedInt(i64(dilations.size()), 1, lim::maxLayers, "layer count (length of the dilation list)"));
    net.dilations = arena->allocateArray<i32>(net.layerCount);
    for (u32 l = 0; l < net.layerCount; ++l)
        net.dilations[l] = i32(boundedInt(dilations[l], 0, lim::maxSpan, "dilation"));

    net.skipWidth = u32(intMember(dims, format::keySkipWidth, 1, lim::maxWidth, "skip width"));
    const u32 C = net.channels, S = net.skipWidth;
    // Each layer's conditioning input is the conditioning vector followed by the embedding, so M
    // counts both.
    const u32 M = net.condWidth + net.embeddingWidth;
    if (net.hasCondProjection) {
        if (M == 0)
            fail("a conditioning projection needs a conditioning input.");
        loadBlockMatrixTaps(context, asObject(requireMember(section, format::keyCondProjection)), net.condProjection, nullptr, M, S, 1);
    }

    // Each layer needs three parts. The first is a convolution from C channels to 2C rows over
    // kernelSize taps with a bias. The second is conditioning into the same 2C rows when M > 0,
    // and the third a skip projection from C to S that must have no bias.
    const picojson::array& layerArray = requireElements(requireMember(section, format::keyLayers), net.layerCount, "layer list");
    net.layers = arenaArray<NetworkLayer>(arena, net.layerCount);
    for (u32 l = 0; l < net.layerCount; ++l) {
        const picojson::object& element = asObject(layerArray[l]);
        NetworkLayer& layer = net.layers[l];
        loadBlockMatrixTaps(context, asObject(requireMember(element, format::keyLayerConv)), layer.conv, &layer.convBias, C, 2 * C, net.kernelSize);
        if (M > 0)
            layer.cond = loadConditioning(context, asObject(requireMember(element, format::keyLayerCond)), 2 * C, M);
        const picojson::object& out = asObject(requireMember(element, format::keyLayerOut));
        if (hasMember(out, format::keyLayerBias))
            fail("layer " + std::to_string(l) + " has a bias on its skip projection, which the network cannot apply.");
        loadBlockMatrixTaps(context, out, layer.out, nullptr, C, S, 1);
    }

    net.headWidth = u32(intMember(dims, format::keyHeadWidth, 1, lim::maxWidth, "head width"));
    net.headDepth = i32(intMember(dims, format::keyHeadDepth, 1, lim::maxHeads, "head depth"));
    const u32 H = net.headWidth, NH = u32(net.headDepth);
    // There is one head per input, each a stack of headDepth layers with biases. The first layer
    // maps skip width S to H and the rest map H to H. The head-layout member is only checked to be
    // an array.
    const picojson::array& headArray = requireElements(requireMember(section, format::keyHeads), u64(N), "head list");
    asArray(requireMember(dims, format::keyHeadLayout));
    net.heads = arenaArray<HeadLayer*>(arena, u64(N));
    for (i64 i = 0; i < N; ++i) {
        const picojson::array& headLayers = requireElements(headArray[std::size_t(i)], NH, "head");
        net.heads[i] = arenaArray<HeadLayer>(arena, NH);
        for (u32 j = 0; j < NH; ++j) {
            const picojson::object& element = asObject(headLayers[j]);
            HeadLayer& layer = net.heads[i][j];
            loadBlockMatrixTaps(context, asObject(requireMember(element, format::keyHeadLayer)), layer.taps, &layer.bias, j == 0 ? S : H, H, 1);
        }
    }

    const picojson::array& finalArray = requireElements(requireMember(section, format::keyFinalLayers), u64(N), "final layer list");
    net.finalProjections = arenaArray<Lumo::BlockMatrix**>(arena, u64(N));
    net.finalBiases = arenaArray<DenseTensor>(arena, u64(N));
    net.outputWidths = arena->allocateArray<i32>(u64(N));
    net.outputOffsets = arena->allocateArray<i32>(u64(N));
    // Output widths are read under a key built by buildFixedKeyString, not one of the format
    // constants.
    const std::string outputSizeKey = buildFixedKeyString();
    for (i64 i = 0; i < N; ++i) {
        net.outputWidths[i] = i32(boundedInt(jsonGetIntAt(dims, outputSizeKey, i32(i)), 1, lim::maxWidth, "output width"));
        // Offsets are running sums of the widths before them; for example, widths 2, 5, 1 give
        // offsets 0, 2, 7.
        net.outputOffsets[i] = i == 0 ? 0 : net.outputOffsets[i - 1] + net.outputWidths[i - 1];
        loadBlockMatrixTaps(context, asObject(finalArray[std::size_t(i)]), net.finalProjections[i], &net.finalBiases[i], H,
                            u32(net.outputWidths[i]), 1);
    }
    // finalBias mirrors the first output's bias; N is at least 1, so index 0 always exists.
    net.finalBias = net.finalBiases[0];

    buildDelayTables(net, arena);
}

} // namespace kestrane
