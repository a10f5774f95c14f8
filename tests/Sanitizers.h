#pragma once

// ZM5_SANITIZED_HEAP is 1 when AddressSanitizer or ThreadSanitizer owns the heap: gcc
// says so with its own macros, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZM5_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZM5_SANITIZED_HEAP 1
#endif
#endif

#ifndef ZM5_SANITIZED_HEAP
#define ZM5_SANITIZED_HEAP 0
#endif
