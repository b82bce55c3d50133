# Compiler settings shared by every target.
#
# The engine is built for the base x86-64 target with contraction of a*b+c
# into fused operations disabled, so the portable and SSE2 kernel sets round
# every operation separately and stay bit-exact. SIMD code lives in its own
# files (named *_avx2.cpp) and is compiled for its instruction set there.

set(KESTRANE_WARNINGS -Wall -Wextra -Wno-unused-parameter)
set(KESTRANE_ENGINE_FLAGS -ffp-contract=off -fno-fast-math -fno-strict-aliasing)
set(KESTRANE_AVX2_FLAGS -mavx2 -mfma -mf16c)

if(KESTRANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KESTRANE_FUZZ)
  # Coverage for libFuzzer in every library the fuzz targets reach, not only
  # in the targets themselves.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(KESTRANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Marks every *_avx2.cpp among the given sources for its instruction set.
function(kestrane_simd_sources)
  foreach(src ${ARGN})
    if(src MATCHES "_avx2\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "${KESTRANE_AVX2_FLAGS}")
    endif()
  endforeach()
endfunction()
