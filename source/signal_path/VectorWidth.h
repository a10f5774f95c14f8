#pragma once

#include <vector>

// The vector instructions that the signal path's kernels are compiled for. Each kernel is
// written once; every width runs the same operations in the same order, so every width gives
// the same values bit for bit, and the chain picks the widest that the processor runs.
namespace SignalPath
{
enum class VectorWidth
{
    portable, // what every processor of the platform has (SSE2 on x86-64)
    avx2,     // AVX2 with fused multiply-adds
    avx512    // AVX-512 (F, VL, DQ), preferring 512-bit vectors
};

const char* nameOf (VectorWidth width) noexcept;

// The widths that this processor runs, portable first.
std::vector<VectorWidth> widthsOfThisProcessor();

// The width that the chain runs: the widest that this processor has.
VectorWidth activeWidth() noexcept;

// For tests alone: makes the chain run the given width (one of widthsOfThisProcessor) from
// its next block on, in every processor of the program.
void setActiveWidthForTests (VectorWidth width) noexcept;

// The lengths that the signal path works in, side by side. The chain runs a block in chunks
// of chunkSize samples: a block's first two chunks are detected and its last two filtered
// with no other chunk beside them (see Block in Chain.cpp), which shorter chunks shorten;
// every pass adds the kernels' own start and end, which longer chunks spread. 64 costs least at
// the usual block sizes, and the scratch of four chunks of two channels stays small enough
// for the stack. Within a kernel, the steps that keep scratch of their own work through
// runs of at most kernelRunLength samples, so a chunk is one such run.
inline constexpr int chunkSize = 64;
inline constexpr int kernelRunLength = 64;
} // namespace SignalPath

// A kernel's body is inlined into each width's entry point, so that it is compiled for that
// width's instructions. So are the lambdas that it hands vectors wider than the baseline's
// registers (ZM5_ALWAYS_INLINE_LAMBDA, after the parameters): a call would pass them
// differently in the width's code and in the lambda's own, which unoptimised builds call.
#if defined(__GNUC__)
#define ZM5_ALWAYS_INLINE __attribute__ ((always_inline)) inline
#define ZM5_ALWAYS_INLINE_LAMBDA __attribute__ ((always_inline))
#define ZM5_NEVER_INLINE __attribute__ ((noinline))
#else
#define ZM5_ALWAYS_INLINE inline
#define ZM5_ALWAYS_INLINE_LAMBDA
#define ZM5_NEVER_INLINE
#endif

#if defined(__GNUC__) && defined(__x86_64__)
#define ZM5_HAS_WIDE_VECTORS 1
#define ZM5_TARGET_AVX2 __attribute__ ((target ("avx2,fma")))
#if defined(__clang__)
#define ZM5_TARGET_AVX512 __attribute__ ((target ("avx512f,avx512vl,avx512dq,avx2,fma")))
#else
#define ZM5_TARGET_AVX512 __attribute__ ((target ("avx512f,avx512vl,avx512dq,avx2,fma,prefer-vector-width=512")))
#endif
#else
#define ZM5_HAS_WIDE_VECTORS 0
#endif
