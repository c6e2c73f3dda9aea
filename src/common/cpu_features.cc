#include "common/cpu_features.h"

namespace tessarn {

bool has_avx2() {
#if TESSARN_AVX2_BUILD
  static const bool yes = [] {
    __builtin_cpu_init();  // may run before the runtime's own initialisation of the CPU model
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
#else
  return false;
#endif
}

}  // namespace tessarn
