// A check of a saved-state chunk before JUCE's ValueTree reader sees it.
// The reader trusts the stream: a count of two billion properties or
// children, or thousands of nested trees, hang it, exhaust memory or
// overflow the stack. This walk follows the reader's own grammar
// iteratively, in time linear in the chunk, and refuses what it could not
// survive. No JUCE here.
#pragma once

#include <cstddef>

// Trees and value arrays nested deeper than this are refused (a saved state
// is two levels deep: "Parameters" and its "PARAM" children).
inline constexpr int maxStateNesting = 8;

// False when the chunk nests trees or arrays beyond maxStateNesting, or
// declares a count of properties, children, array elements or value bytes
// larger than the bytes left after it. Every stream the writer makes passes;
// a chunk that passes reads in time linear in its size (it may still read
// as an invalid tree).
bool isReadableStateStream(const void* data, std::size_t size) noexcept;
