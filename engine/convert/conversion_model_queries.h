// Read-only lookups in a conversion model's metadata and singer table, with
// the engine's result convention: a size or 0 on success, -1 otherwise.
// Strings are copied with the semantics of C's strncpy (no terminator when
// the text fills the buffer); negative capacities and null buffers give -1.
#pragma once

#include "core/json.h"
#include "core/model_config.h"
#include "core/types.h"

namespace kestrane {

// Element `index` of the array member `name` (matched exactly) of metadata:
// 8 for a number, the byte length of a string; -1 for a null name, an absent
// member, a member that is no array, an index outside it, or an element of
// another type.
i32 metadataElementSize(const picojson::object& metadata, const char* name, i32 index);

// Copies that element into data: a number as its 8 bytes when *length >= 8
// (then *length = 8); a string of L bytes when L <= *length, followed by zero
// bytes up to *length (no terminator when L == *length). Returns 0, or -1
// with nothing written (also for a negative *length or null data).
i32 copyMetadataElement(const picojson::object& metadata, const char* name, i32 index, void* data, i32* length);

// Length of the name of the first singer, in name order, whose id equals
// singerId (ids compared as 32-bit patterns); -1 when there is none.
i32 singerNameLength(const NameTable& singers, u32 singerId);

// Copies that name into dst over capacity bytes with strncpy semantics.
// Returns 0, or -1 when no singer has the id, capacity is negative, or dst is
// null with a positive capacity.
i32 copySingerName(const NameTable& singers, u32 singerId, char* dst, i32 capacity);

} // namespace kestrane
