#pragma once

#include "Sanitizers.h"

#include <juce_core/juce_core.h>

#include <cstddef>

#if ZM5_SANITIZED_HEAP
// From the sanitizer runtime's allocator interface, whose header gcc does not install.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <unistd.h>

// The process's memory as the editor life-cycle tests measure it.
namespace MemoryUsage
{
// Bytes of heap in use by the whole process: the tests, the framework and a hosted
// bundle, which all share one allocator. The sanitizers' allocator counts its own.
inline std::size_t liveHeapBytes()
{
#if ZM5_SANITIZED_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// The resident set size, for the record: it also holds freed pages that the allocator
// keeps (and, under AddressSanitizer, its quarantine), so it is reported, not judged.
inline std::size_t residentBytes()
{
    const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/self/statm").loadFileAsString(), false);
    return static_cast<std::size_t> (fields[1].getLargeIntValue()) * static_cast<std::size_t> (sysconf (_SC_PAGESIZE));
}

inline juce::String kibibytes (std::ptrdiff_t bytes)
{
    return juce::String (static_cast<double> (bytes) / 1024.0, 1) + " KiB";
}
} // namespace MemoryUsage
