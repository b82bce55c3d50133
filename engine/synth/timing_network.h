// The timing network: per label row, two tanh projections, three gated
// convolution blocks over neighbouring rows with the score's condition row,
// and a linear projection to three timing values.
#pragma once

#include "core/types.h"
#include "synth/timing_model.h"

#include <vector>

namespace kestrane {

inline constexpr i32 timingOutputWidth = 3;

// Runs the network over rowCount feature rows (stride model.inputWidth, which
// the caller has checked with timingModelRuns) with condition row
// conditionIndex (< model.conditionCount). Returns timingOutputWidth values
// per row; rows outside paddingLabels .. rowCount - 1 - paddingLabels hold
// zeros. Throws only when memory runs out (std::bad_alloc, or
// std::runtime_error "malloc failed." from the row blocks).
std::vector<f32> runTimingNetwork(const TimingModel& model, const f32* features, i32 rowCount, u32 conditionIndex);

} // namespace kestrane
