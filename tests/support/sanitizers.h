// sanitizers.h: QZ_UNDER_ASAN is defined when the address sanitizer is built
// in (gcc says so with a macro, clang through __has_feature), for tests that
// watch memory the sanitizer changes on purpose.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QZ_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZ_UNDER_ASAN 1
#endif
#endif
