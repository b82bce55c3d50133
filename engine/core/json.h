// The JSON library as the engine uses it: numbers are doubles (no 64-bit
// integer values), and type mismatches throw std::runtime_error.
#pragma once

#include <picojson.h>
