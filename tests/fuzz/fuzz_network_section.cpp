// Any bytes as a whole network section, and as the size and parameter
// objects of a recurrent section: the first byte chooses a kernel mode, the
// rest is JSON. Every load ends in a network that steps without reading or
// writing outside its buffers, or in an exception; never a crash.

#include "core/model_arena.h"
#include "core/model_container.h"
#include "core/network.h"
#include "core/network_stream.h"
#include "core/recurrent_layers.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

namespace {

using namespace kestrane;

void stepLoaded(const Network& net, ModelArena& arena)
{
    NetworkState state;
    initNetworkState(&net, &state, &arena);
    u32 outputTotal = 0;
    for (i32 i = 0; i < net.inputCount; ++i)
        outputTotal += u32(net.outputWidths[i]);
    std::vector<float> input(net.inputWidthTotal, 0.5f), cond(net.condWidth, -0.25f), skip(net.skipWidth), out(outputTotal);
    for (u32 frame = 0; frame < 3; ++frame) {
        stepNetwork(net, state, input.data(), cond.data(), skip.data(), frame * 7u);
        stepNetworkOutput(net, state, skip.data(), out.data());
    }
}

void runGruLoaded(const GruStack& stack)
{
    const u32 H = u32(stack.gru.hiddenSize);
    std::vector<float> in(2 * std::size_t(stack.gru.inputSize), 0.5f), out(2 * 2 * std::size_t(H)), finalState(2 * std::size_t(H));
    runGru(&stack.gru, in.data(), out.data(), finalState.data(), 2, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    KernelMode mode = KernelMode(data[0] % 4);
    if (!processorRuns(mode))
        mode = KernelMode::portable;
    picojson::value value;
    const char* text = reinterpret_cast<const char*>(data + 1);
    try {
        if (!parseJsonText(value, text, text + (size - 1)).empty() || !value.is<picojson::object>())
            return 0;
    } catch (const std::exception&) {
        return 0;
    }
    const picojson::object& section = value.get<picojson::object>();
    try {
        const ForcedKernelMode forced(mode);
        ModelArena arena(8 << 20);
        Network net;
        loadNetwork(&net, section, &arena);
        stepLoaded(net, arena);
    } catch (const std::exception&) {
    }
    try {
        GruStack stack;
        stack.arena = ModelArena(1 << 20);
        loadGruStack(&stack, section, section);
        runGruLoaded(stack);
    } catch (const std::exception&) {
    }
    return 0;
}
