// loop_set.h: which of a module's builds of a loop runs here, decided once
// when the library is loaded. On 64-bit x86 with GCC or Clang a module may
// carry builds of a loop for AVX2 and for AVX-512 beside the plain one
// (which stays within SSE2 there and runs on any processor elsewhere).
#pragma once

#include <cstdlib>
#include <cstring>

#if (defined(__SSE2__) || defined(_M_X64)) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QZ_WIDE_LOOPS 1
#else
#define QZ_WIDE_LOOPS 0
#endif

namespace qz {

// The builds of a loop, from the narrowest: plain (SSE2, or plain floats),
// AVX2 with FMA, AVX-512 (F and VL).
enum class LoopSet { kBase, kAvx2, kAvx512 };

// The widest builds this processor and its system can run.
inline LoopSet processorLoopSet() {
#if QZ_WIDE_LOOPS
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return LoopSet::kBase;
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512vl")) return LoopSet::kAvx2;
    return LoopSet::kAvx512;
#else
    return LoopSet::kBase;
#endif
}

// The builds the modules run: the widest the processor runs, or at most
// those QZ_FM_LOOPS=base or QZ_FM_LOOPS=avx2 in the environment asks for,
// so that every build can be compared on one machine.
inline LoopSet usableLoopSet() {
    const LoopSet widest = processorLoopSet();
    const char *cap = std::getenv("QZ_FM_LOOPS");
    if (cap != nullptr && std::strcmp(cap, "base") == 0) return LoopSet::kBase;
    if (cap != nullptr && std::strcmp(cap, "avx2") == 0 && widest > LoopSet::kAvx2) return LoopSet::kAvx2;
    return widest;
}
inline const LoopSet kLoopSet = usableLoopSet();

} // namespace qz
