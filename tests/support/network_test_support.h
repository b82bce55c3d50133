// A network loaded from writer-made weights in a chosen kernel mode, with its
// own arena and a fresh streaming state, for tests.
#pragma once

#include "core/json.h"
#include "core/kernel_table.h"
#include "core/model_arena.h"
#include "core/network.h"
#include "core/network_stream.h"
#include "model_writer/network_writer.h"

#include <memory>

namespace kestrane::test {

struct LoadedNetwork {
    ModelArena arena{64 << 20};
    Network net;
    NetworkState state;

    // Loads the section with every fillKernelTable forced to `mode` and
    // initialises one state. Throws what loadNetwork throws.
    LoadedNetwork(const picojson::object& section, KernelMode mode)
    {
        const ForcedKernelMode forced(mode);
        loadNetwork(&net, section, &arena);
        initNetworkState(&net, &state, &arena);
    }
};

inline std::unique_ptr<LoadedNetwork> loadWeights(const writer::NetworkWeights& weights, KernelMode mode,
                                                  writer::TensorEncoding encoding = writer::TensorEncoding::f32)
{
    return std::make_unique<LoadedNetwork>(writer::networkSection(weights, encoding), mode);
}

} // namespace kestrane::test
