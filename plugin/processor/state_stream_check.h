// A check of a saved-state chunk before JUCE's ValueTree reader sees it.
// The reader trusts the stream: a count of two billion properties or
// children, or thousands of nested trees, hang it, exhaust memory or
// overflow the stack; and it searches a tree's property names on every
// insert, so a tree of N properties reads in time N squared. This walk
// follows the reader's own grammar iteratively, in time linear in the
// chunk, and refuses what it could not survive. No JUCE here.
#pragma once

#include <cstddef>

// Trees and value arrays nested deeper than this are refused (a saved state
// is two levels deep: "Parameters" and its "PARAM" children).
inline constexpr int maxStateNesting = 8;

// A saved state holds one property on its root and two on each "PARAM"
// child, a dozen in all: a stream declaring more properties than this, over
// all its trees, is refused.
inline constexpr int maxStateProperties = 256;

// A saved state takes a few hundred bytes; a larger chunk is refused.
inline constexpr std::size_t maxStateChunkBytes = 64 * 1024;

// False when the chunk is larger than maxStateChunkBytes, nests trees or
// arrays beyond maxStateNesting, declares more than maxStateProperties
// properties, or declares a count of properties, children, array elements
// or value bytes larger than the bytes left after it. Every state the
// processor writes passes; a chunk that passes reads in time linear in its
// size, and that size is small (it may still read as an invalid tree).
bool isReadableStateStream(const void* data, std::size_t size) noexcept;
