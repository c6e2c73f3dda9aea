#pragma once
// What the processor offers beyond the baseline instruction set the library is built for, asked
// once. Loops over blocks of 64 values have a build for such processors beside the portable one.

namespace tessarn {

// Whether the processor runs AVX2 code (always false off x86-64).
bool has_avx2();

}  // namespace tessarn

#if defined(__x86_64__) && defined(__GNUC__)
#define TESSARN_AVX2_BUILD 1
#define TESSARN_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define TESSARN_AVX2_BUILD 0
#define TESSARN_TARGET_AVX2
#endif
